/*
 * Lock-less singly linked lists (stacks). Any number of producers push with
 * compare-and-swap; consumers take the whole list with one exchange, or, if
 * serialised among themselves, one element at a time.
 */
#pragma once

#include <vorex/atomic.h>
#include <vorex/compiler.h>
#include <vorex/container_of.h>

struct llist_node {
	struct llist_node *next;
};

struct llist_head {
	struct llist_node *first;
};

#define LLIST_HEAD_INIT(name) {nullptr}
#define LLIST_HEAD(name) struct llist_head name = LLIST_HEAD_INIT(name)

static inline void init_llist_head(struct llist_head *list)
{
	list->first = nullptr;
}

/* A node marked as on no list points at itself. */
static inline void init_llist_node(struct llist_node *node)
{
	WRITE_ONCE(node->next, node);
}

static inline bool llist_on_list(const struct llist_node *node)
{
	return READ_ONCE(node->next) != node;
}

template <typename T>
static inline T *llist_entry(struct llist_node *ptr, struct llist_node T::*member)
{
	return container_of(ptr, member);
}

template <typename T>
static inline T *llist_entry_safe(struct llist_node *ptr, struct llist_node T::*member)
{
	return ptr ? container_of(ptr, member) : nullptr;
}

static inline bool llist_empty(const struct llist_head *head)
{
	return READ_ONCE(head->first) == nullptr;
}

static inline struct llist_node *llist_next(struct llist_node *node)
{
	return node->next;
}

/* Pushes new_first .. new_last (already linked); returns whether the list was empty. */
static inline bool llist_add_batch(struct llist_node *new_first, struct llist_node *new_last,
				   struct llist_head *head)
{
	struct llist_node *first = READ_ONCE(head->first);

	do {
		new_last->next = first;
	} while (!__atomic_compare_exchange_n(&head->first, &first, new_first, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	return !first;
}

/* Non-atomic forms, for a list nobody else can reach. */
static inline bool __llist_add_batch(struct llist_node *new_first, struct llist_node *new_last,
				     struct llist_head *head)
{
	new_last->next = head->first;
	head->first = new_first;
	return new_last->next == nullptr;
}

static inline bool llist_add(struct llist_node *new_, struct llist_head *head)
{
	return llist_add_batch(new_, new_, head);
}

static inline bool __llist_add(struct llist_node *new_, struct llist_head *head)
{
	return __llist_add_batch(new_, new_, head);
}

/* Takes the whole list, newest first. */
static inline struct llist_node *llist_del_all(struct llist_head *head)
{
	return __atomic_exchange_n(&head->first, nullptr, __ATOMIC_SEQ_CST);
}

static inline struct llist_node *__llist_del_all(struct llist_head *head)
{
	struct llist_node *first = head->first;

	head->first = nullptr;
	return first;
}

extern "C" {
struct llist_node *llist_del_first(struct llist_head *head);
bool llist_del_first_this(struct llist_head *head, struct llist_node *this_);
struct llist_node *llist_reverse_order(struct llist_node *head);
}

static inline struct llist_node *llist_del_first_init(struct llist_head *head)
{
	struct llist_node *n = llist_del_first(head);

	if (n)
		init_llist_node(n);
	return n;
}

/* Raw node iteration over a detached chain. */
#define llist_for_each(pos, node) for ((pos) = (node); pos; (pos) = (pos)->next)
#define llist_for_each_safe(pos, n, node) \
	for ((pos) = (node); (pos) && ((n) = (pos)->next, true); (pos) = (n))

/*
 * Entries of a detached chain; the body may free the entry it is given:
 *   for (T *e : llist_entries(llist_del_all(&head), &T::node)) ...
 */
template <typename T>
class llist_entry_range {
public:
	class iterator {
	public:
		iterator(struct llist_node *pos, struct llist_node T::*member)
			: pos_(pos), next_(pos ? pos->next : nullptr), member_(member) {}
		T *operator*() const { return container_of(pos_, member_); }
		iterator &operator++()
		{
			pos_ = next_;
			next_ = pos_ ? pos_->next : nullptr;
			return *this;
		}
		bool operator!=(const iterator &o) const { return pos_ != o.pos_; }

	private:
		struct llist_node *pos_;
		struct llist_node *next_;
		struct llist_node T::*member_;
	};

	llist_entry_range(struct llist_node *first, struct llist_node T::*member) : first_(first), member_(member) {}
	iterator begin() const { return iterator(first_, member_); }
	iterator end() const { return iterator(nullptr, member_); }

private:
	struct llist_node *first_;
	struct llist_node T::*member_;
};

template <typename T>
static inline auto llist_entries(struct llist_node *first, struct llist_node T::*member)
{
	return llist_entry_range<T>(first, member);
}
