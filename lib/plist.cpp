/* Priority-sorted lists with an index of distinct priorities. */
#include <vorex/bug.h>
#include <vorex/plist.h>

static inline struct plist_node *prio_entry(struct list_head *l)
{
	return list_entry(l, &plist_node::prio_list);
}

/* Inserts node after all nodes of the same or lower priority. */
extern "C" void plist_add(struct plist_node *node, struct plist_head *head)
{
	struct plist_node *first, *iter, *prev = nullptr, *last, *reverse_iter;
	struct list_head *node_next = &head->node_list;

	WARN_ON(!plist_node_empty(node));
	WARN_ON(!list_empty(&node->prio_list));

	if (plist_head_empty(head))
		goto ins_node;

	/* Walk the index from both ends at once. */
	first = iter = plist_first(head);
	last = reverse_iter = prio_entry(first->prio_list.prev);

	do {
		if (node->prio < iter->prio) {
			node_next = &iter->node_list;
			break;
		} else if (node->prio >= reverse_iter->prio) {
			prev = reverse_iter;
			iter = prio_entry(reverse_iter->prio_list.next);
			if (likely(reverse_iter != last))
				node_next = &iter->node_list;
			break;
		}

		prev = iter;
		iter = prio_entry(iter->prio_list.next);
		reverse_iter = prio_entry(reverse_iter->prio_list.prev);
	} while (iter != first);

	/* Indexed only when it is the first node of its priority. */
	if (!prev || prev->prio != node->prio)
		list_add_tail(&node->prio_list, &iter->prio_list);
ins_node:
	list_add_tail(&node->node_list, node_next);
}

extern "C" void plist_del(struct plist_node *node, struct plist_head *head)
{
	if (!list_empty(&node->prio_list)) {
		if (node->node_list.next != &head->node_list) {
			struct plist_node *next = list_entry(node->node_list.next, &plist_node::node_list);

			/* The next node of the same priority takes node's place on the index. */
			if (list_empty(&next->prio_list))
				list_add(&next->prio_list, &node->prio_list);
		}
		list_del_init(&node->prio_list);
	}

	list_del_init(&node->node_list);
}

/* Moves node behind the other nodes of its priority. */
extern "C" void plist_requeue(struct plist_node *node, struct plist_head *head)
{
	struct plist_node *iter;
	struct list_head *node_next = &head->node_list;

	BUG_ON(plist_head_empty(head));
	BUG_ON(plist_node_empty(node));

	if (node == plist_last(head))
		return;

	iter = plist_next(node);
	if (node->prio != iter->prio)
		return;

	plist_del(node, head);

	/* The first node after node's group, or the end of the list. */
	if (!list_empty(&iter->prio_list)) {
		/* iter now heads the group on the index: the next index entry starts the next group. */
		struct plist_node *next_group = prio_entry(iter->prio_list.next);

		if (next_group->prio > iter->prio)
			node_next = &next_group->node_list;
	} else {
		plist_for_each_continue(iter, head) {
			if (node->prio != iter->prio) {
				node_next = &iter->node_list;
				break;
			}
		}
	}

	list_add_tail(&node->node_list, node_next);
}
