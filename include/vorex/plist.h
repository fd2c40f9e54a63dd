/*
 * Priority-sorted lists: nodes in ascending priority (lower value first),
 * FIFO among equal priorities. Besides the full list, an index links only
 * the first node of each distinct priority, so insertion walks distinct
 * priorities rather than every node. The owner's lock protects the list.
 */
#pragma once

#include <vorex/list.h>

struct plist_head {
	struct list_head node_list;
};

struct plist_node {
	int prio;
	struct list_head prio_list; /* on the index only when first of its priority */
	struct list_head node_list;
};

#define PLIST_HEAD_INIT(head) {LIST_HEAD_INIT((head).node_list)}
#define PLIST_HEAD(head) struct plist_head head = PLIST_HEAD_INIT(head)
#define PLIST_NODE_INIT(node, __prio) {(__prio), LIST_HEAD_INIT((node).prio_list), LIST_HEAD_INIT((node).node_list)}

static inline void plist_head_init(struct plist_head *head)
{
	INIT_LIST_HEAD(&head->node_list);
}

static inline void plist_node_init(struct plist_node *node, int prio)
{
	node->prio = prio;
	INIT_LIST_HEAD(&node->prio_list);
	INIT_LIST_HEAD(&node->node_list);
}

extern "C" {
void plist_add(struct plist_node *node, struct plist_head *head);
void plist_del(struct plist_node *node, struct plist_head *head);
void plist_requeue(struct plist_node *node, struct plist_head *head);
}

static inline bool plist_head_empty(const struct plist_head *head)
{
	return list_empty(&head->node_list);
}

/* Not on any list. */
static inline bool plist_node_empty(const struct plist_node *node)
{
	return list_empty(&node->node_list);
}

static inline struct plist_node *plist_first(const struct plist_head *head)
{
	return list_entry(head->node_list.next, &plist_node::node_list);
}

static inline struct plist_node *plist_last(const struct plist_head *head)
{
	return list_entry(head->node_list.prev, &plist_node::node_list);
}

static inline struct plist_node *plist_next(const struct plist_node *pos)
{
	return list_next_entry(pos, &plist_node::node_list);
}

static inline struct plist_node *plist_prev(const struct plist_node *pos)
{
	return list_prev_entry(pos, &plist_node::node_list);
}

template <typename T>
static inline T *plist_first_entry(const struct plist_head *head, struct plist_node T::*member)
{
	return container_of(plist_first(head), member);
}

template <typename T>
static inline T *plist_last_entry(const struct plist_head *head, struct plist_node T::*member)
{
	return container_of(plist_last(head), member);
}

/* Nodes in priority order; the safe form allows removing the current one. */
static inline auto plist_nodes(struct plist_head *head)
{
	return list_entries(&head->node_list, &plist_node::node_list);
}

static inline auto plist_nodes_safe(struct plist_head *head)
{
	return list_entries_safe(&head->node_list, &plist_node::node_list);
}

#define plist_for_each(pos, head) list_for_each_entry(pos, &(head)->node_list, node_list)
#define plist_for_each_continue(pos, head) list_for_each_entry_continue(pos, &(head)->node_list, node_list)
#define plist_for_each_safe(pos, n, head) list_for_each_entry_safe(pos, n, &(head)->node_list, node_list)
