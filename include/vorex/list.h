/*
 * Circular doubly linked lists (list_head) and hash-bucket lists (hlist).
 *
 * Every insertion and removal first checks that the neighbours still point
 * at each other; a broken link is reported by lib/list_debug.cpp and the
 * operation is skipped, so a corrupted list is not made worse.
 *
 * Typed access takes a member pointer instead of a member name:
 *   list_entry(ptr, &foo::link), list_first_entry(head, &foo::link),
 *   for (foo *f : list_entries(head, &foo::link)) ...
 * The classic list_for_each_entry(pos, head, member) forms are kept; they
 * derive the entry type from pos, so the member is still type-checked.
 */
#pragma once

#include <type_traits>
#include <vorex/atomic.h>
#include <vorex/compiler.h>
#include <vorex/container_of.h>
#include <vorex/types.h>

/* Written into removed entries; both are non-canonical addresses. */
#ifndef LIST_POISON1
#define POISON_POINTER_DELTA 0UL
#define LIST_POISON1 ((struct list_head *)(0xdead000000000100UL + POISON_POINTER_DELTA))
#define LIST_POISON2 ((struct list_head *)(0xdead000000000122UL + POISON_POINTER_DELTA))
#endif

extern "C" {
bool __list_add_valid_or_report(struct list_head *new_, struct list_head *prev, struct list_head *next);
bool __list_del_entry_valid_or_report(struct list_head *entry);
}

#define LIST_HEAD_INIT(name) {&(name), &(name)}
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)

static inline void INIT_LIST_HEAD(struct list_head *list)
{
	WRITE_ONCE(list->next, list);
	WRITE_ONCE(list->prev, list);
}

/*
 * The inline half of the corruption checks. Null and poison links are caught
 * by pointer comparisons before anything is dereferenced, so a second removal
 * is reported instead of faulting.
 */
static __always_inline bool __list_add_valid(struct list_head *new_, struct list_head *prev,
					     struct list_head *next)
{
	if (likely(prev != nullptr && next != nullptr && next->prev == prev && prev->next == next &&
		   new_ != prev && new_ != next))
		return true;
	__list_add_valid_or_report(new_, prev, next);
	return false;
}

static __always_inline bool __list_del_entry_valid(struct list_head *entry)
{
	struct list_head *prev = entry->prev;
	struct list_head *next = entry->next;

	/* Poisoned or null links fail these comparisons without a dereference. */
	if (likely(prev != nullptr && next != nullptr && prev != LIST_POISON2 && next != LIST_POISON1 &&
		   prev->next == entry && next->prev == entry))
		return true;
	__list_del_entry_valid_or_report(entry);
	return false;
}

static inline void __list_add(struct list_head *new_, struct list_head *prev, struct list_head *next)
{
	if (!__list_add_valid(new_, prev, next))
		return;
	next->prev = new_;
	new_->next = next;
	new_->prev = prev;
	WRITE_ONCE(prev->next, new_);
}

/* Insert after head (stack order). */
static inline void list_add(struct list_head *new_, struct list_head *head)
{
	__list_add(new_, head, head->next);
}

/* Insert before head (queue order). */
static inline void list_add_tail(struct list_head *new_, struct list_head *head)
{
	__list_add(new_, head->prev, head);
}

static inline void __list_del(struct list_head *prev, struct list_head *next)
{
	next->prev = prev;
	WRITE_ONCE(prev->next, next);
}

static inline void __list_del_clearprev(struct list_head *entry)
{
	__list_del(entry->prev, entry->next);
	entry->prev = nullptr;
}

/* Unlinks entry if its neighbours agree; returns whether it did. */
static inline bool __list_del_entry(struct list_head *entry)
{
	if (!__list_del_entry_valid(entry))
		return false;
	__list_del(entry->prev, entry->next);
	return true;
}

/* Unlink and poison: a later use of the entry faults, a second removal is reported. */
static inline void list_del(struct list_head *entry)
{
	__list_del_entry(entry);
	entry->next = LIST_POISON1;
	entry->prev = LIST_POISON2;
}

static inline void list_del_init(struct list_head *entry)
{
	__list_del_entry(entry);
	INIT_LIST_HEAD(entry);
}

/* Old must be linked; new takes its place. */
static inline void list_replace(struct list_head *old, struct list_head *new_)
{
	new_->next = old->next;
	new_->next->prev = new_;
	new_->prev = old->prev;
	new_->prev->next = new_;
}

static inline void list_replace_init(struct list_head *old, struct list_head *new_)
{
	list_replace(old, new_);
	INIT_LIST_HEAD(old);
}

static inline void list_swap(struct list_head *entry1, struct list_head *entry2)
{
	struct list_head *pos = entry2->prev;

	list_del(entry2);
	list_replace(entry1, entry2);
	if (pos == entry1)
		pos = entry2;
	list_add(entry1, pos);
}

static inline void list_move(struct list_head *list, struct list_head *head)
{
	if (__list_del_entry(list))
		list_add(list, head);
}

static inline void list_move_tail(struct list_head *list, struct list_head *head)
{
	if (__list_del_entry(list))
		list_add_tail(list, head);
}

/* Moves first..last (a sublist of one list) to the tail of head. */
static inline void list_bulk_move_tail(struct list_head *head, struct list_head *first, struct list_head *last)
{
	first->prev->next = last->next;
	last->next->prev = first->prev;

	head->prev->next = first;
	first->prev = head->prev;

	last->next = head;
	head->prev = last;
}

static inline bool list_is_first(const struct list_head *list, const struct list_head *head)
{
	return list->prev == head;
}

static inline bool list_is_last(const struct list_head *list, const struct list_head *head)
{
	return list->next == head;
}

static inline bool list_is_head(const struct list_head *list, const struct list_head *head)
{
	return list == head;
}

static inline bool list_empty(const struct list_head *head)
{
	return READ_ONCE(head->next) == head;
}

/* Empty and not being changed by another CPU half-way. */
static inline bool list_empty_careful(const struct list_head *head)
{
	struct list_head *next = smp_load_acquire(&head->next);
	return list_is_head(next, head) && next == READ_ONCE(head->prev);
}

static inline void list_rotate_left(struct list_head *head)
{
	if (!list_empty(head))
		list_move_tail(head->next, head);
}

/* Rotates so that list becomes the first entry. */
static inline void list_rotate_to_front(struct list_head *list, struct list_head *head)
{
	list_move_tail(head, list);
}

static inline bool list_is_singular(const struct list_head *head)
{
	return !list_empty(head) && head->next == head->prev;
}

static inline void __list_cut_position(struct list_head *list, struct list_head *head, struct list_head *entry)
{
	struct list_head *new_first = entry->next;
	list->next = head->next;
	list->next->prev = list;
	list->prev = entry;
	entry->next = list;
	head->next = new_first;
	new_first->prev = head;
}

/* Moves head's entries up to and including entry to list (which is overwritten). */
static inline void list_cut_position(struct list_head *list, struct list_head *head, struct list_head *entry)
{
	if (list_empty(head))
		return;
	if (list_is_singular(head) && !list_is_head(entry, head) && entry != head->next)
		return;
	if (list_is_head(entry, head))
		INIT_LIST_HEAD(list);
	else
		__list_cut_position(list, head, entry);
}

/* Moves head's entries before entry to list (which is overwritten). */
static inline void list_cut_before(struct list_head *list, struct list_head *head, struct list_head *entry)
{
	if (head->next == entry) {
		INIT_LIST_HEAD(list);
		return;
	}
	list->next = head->next;
	list->next->prev = list;
	list->prev = entry->prev;
	list->prev->next = list;
	head->next = entry;
	entry->prev = head;
}

static inline void __list_splice(const struct list_head *list, struct list_head *prev, struct list_head *next)
{
	struct list_head *first = list->next;
	struct list_head *last = list->prev;

	first->prev = prev;
	prev->next = first;
	last->next = next;
	next->prev = last;
}

/* Joins list at the front of head; list itself is left stale. */
static inline void list_splice(const struct list_head *list, struct list_head *head)
{
	if (!list_empty(list))
		__list_splice(list, head, head->next);
}

static inline void list_splice_tail(struct list_head *list, struct list_head *head)
{
	if (!list_empty(list))
		__list_splice(list, head->prev, head);
}

static inline void list_splice_init(struct list_head *list, struct list_head *head)
{
	if (!list_empty(list)) {
		__list_splice(list, head, head->next);
		INIT_LIST_HEAD(list);
	}
}

static inline void list_splice_tail_init(struct list_head *list, struct list_head *head)
{
	if (!list_empty(list)) {
		__list_splice(list, head->prev, head);
		INIT_LIST_HEAD(list);
	}
}

static inline size_t list_count_nodes(const struct list_head *head)
{
	size_t count = 0;
	for (const struct list_head *pos = head->next; pos != head; pos = pos->next)
		count++;
	return count;
}

/* Raw node iteration (no entry types involved). */
#define list_for_each(pos, head) for (pos = (head)->next; !list_is_head(pos, (head)); pos = pos->next)
#define list_for_each_reverse(pos, head) for (pos = (head)->prev; pos != (head); pos = pos->prev)
#define list_for_each_prev(pos, head) list_for_each_reverse(pos, head)
#define list_for_each_safe(pos, n, head) \
	for (pos = (head)->next, n = pos->next; !list_is_head(pos, (head)); pos = n, n = pos->next)
#define list_for_each_prev_safe(pos, n, head) \
	for (pos = (head)->prev, n = pos->prev; !list_is_head(pos, (head)); pos = n, n = pos->prev)

/* ---- typed entries ---- */

template <typename T>
static inline T *list_entry(struct list_head *ptr, struct list_head T::*member)
{
	return container_of(ptr, member);
}

template <typename T>
static inline const T *list_entry(const struct list_head *ptr, struct list_head T::*member)
{
	return container_of(ptr, member);
}

template <typename T>
static inline T *list_first_entry(const struct list_head *head, struct list_head T::*member)
{
	return container_of(head->next, member);
}

template <typename T>
static inline T *list_last_entry(const struct list_head *head, struct list_head T::*member)
{
	return container_of(head->prev, member);
}

template <typename T>
static inline T *list_first_entry_or_null(const struct list_head *head, struct list_head T::*member)
{
	struct list_head *pos = READ_ONCE(head->next);
	return pos != head ? container_of(pos, member) : nullptr;
}

template <typename T>
static inline T *list_last_entry_or_null(const struct list_head *head, struct list_head T::*member)
{
	struct list_head *pos = READ_ONCE(head->prev);
	return pos != head ? container_of(pos, member) : nullptr;
}

template <typename T>
static inline T *list_next_entry(const T *pos, struct list_head T::*member)
{
	return container_of((pos->*member).next, member);
}

template <typename T>
static inline T *list_prev_entry(const T *pos, struct list_head T::*member)
{
	return container_of((pos->*member).prev, member);
}

/* Next entry, wrapping past the head to the first one. */
template <typename T>
static inline T *list_next_entry_circular(const T *pos, const struct list_head *head, struct list_head T::*member)
{
	return list_is_last(&(pos->*member), head) ? list_first_entry(head, member) : list_next_entry(pos, member);
}

template <typename T>
static inline T *list_prev_entry_circular(const T *pos, const struct list_head *head, struct list_head T::*member)
{
	return list_is_first(&(pos->*member), head) ? list_last_entry(head, member) : list_prev_entry(pos, member);
}

template <typename T>
static inline bool list_entry_is_head(const T *pos, const struct list_head *head, struct list_head T::*member)
{
	return &(pos->*member) == head;
}

/*
 * Range over the entries of a list:  for (T *e : list_entries(head, &T::m)).
 * The safe form reads the next link before handing out an entry, so the
 * loop body may remove (and free) that entry.
 */
template <typename T, bool Reverse, bool Safe>
class list_entry_range {
public:
	class iterator {
	public:
		iterator(struct list_head *pos, struct list_head T::*member)
			: pos_(pos), next_(pos ? step(pos) : nullptr), member_(member) {}
		T *operator*() const { return container_of(pos_, member_); }
		iterator &operator++()
		{
			if constexpr (Safe) {
				pos_ = next_;
				next_ = step(pos_);
			} else {
				pos_ = step(pos_);
			}
			return *this;
		}
		bool operator!=(const iterator &o) const { return pos_ != o.pos_; }

	private:
		static struct list_head *step(struct list_head *p) { return Reverse ? p->prev : p->next; }
		struct list_head *pos_;
		struct list_head *next_;
		struct list_head T::*member_;
	};

	list_entry_range(struct list_head *head, struct list_head T::*member) : head_(head), member_(member) {}
	iterator begin() const { return iterator(Reverse ? head_->prev : head_->next, member_); }
	iterator end() const { return iterator(head_, member_); }

private:
	struct list_head *head_;
	struct list_head T::*member_;
};

template <typename T>
static inline auto list_entries(struct list_head *head, struct list_head T::*member)
{
	return list_entry_range<T, false, false>(head, member);
}

template <typename T>
static inline auto list_entries_reverse(struct list_head *head, struct list_head T::*member)
{
	return list_entry_range<T, true, false>(head, member);
}

template <typename T>
static inline auto list_entries_safe(struct list_head *head, struct list_head T::*member)
{
	return list_entry_range<T, false, true>(head, member);
}

template <typename T>
static inline auto list_entries_safe_reverse(struct list_head *head, struct list_head T::*member)
{
	return list_entry_range<T, true, true>(head, member);
}

/* Entry type of a cursor variable, for the classic iteration forms. */
#define __list_entry_t(pos) std::remove_cv_t<std::remove_pointer_t<decltype(pos)>>

#define list_for_each_entry(pos, head, member)                                          \
	for (pos = list_first_entry(head, &__list_entry_t(pos)::member);                \
	     !list_entry_is_head(pos, head, &__list_entry_t(pos)::member);              \
	     pos = list_next_entry(pos, &__list_entry_t(pos)::member))

#define list_for_each_entry_reverse(pos, head, member)                                  \
	for (pos = list_last_entry(head, &__list_entry_t(pos)::member);                 \
	     !list_entry_is_head(pos, head, &__list_entry_t(pos)::member);              \
	     pos = list_prev_entry(pos, &__list_entry_t(pos)::member))

#define list_for_each_entry_continue(pos, head, member)                                 \
	for (pos = list_next_entry(pos, &__list_entry_t(pos)::member);                  \
	     !list_entry_is_head(pos, head, &__list_entry_t(pos)::member);              \
	     pos = list_next_entry(pos, &__list_entry_t(pos)::member))

#define list_for_each_entry_from(pos, head, member)                                     \
	for (; !list_entry_is_head(pos, head, &__list_entry_t(pos)::member);            \
	     pos = list_next_entry(pos, &__list_entry_t(pos)::member))

#define list_for_each_entry_safe(pos, n, head, member)                                  \
	for (pos = list_first_entry(head, &__list_entry_t(pos)::member),                \
	    n = list_next_entry(pos, &__list_entry_t(pos)::member);                     \
	     !list_entry_is_head(pos, head, &__list_entry_t(pos)::member);              \
	     pos = n, n = list_next_entry(n, &__list_entry_t(pos)::member))

#define list_for_each_entry_safe_reverse(pos, n, head, member)                          \
	for (pos = list_last_entry(head, &__list_entry_t(pos)::member),                 \
	    n = list_prev_entry(pos, &__list_entry_t(pos)::member);                     \
	     !list_entry_is_head(pos, head, &__list_entry_t(pos)::member);              \
	     pos = n, n = list_prev_entry(n, &__list_entry_t(pos)::member))

/* ---- hash lists: a single-pointer head, nodes with a back-pointer to the link ---- */

#define HLIST_HEAD_INIT {nullptr}
#define HLIST_HEAD(name) struct hlist_head name = {nullptr}
#define INIT_HLIST_HEAD(ptr) ((ptr)->first = nullptr)

static inline void INIT_HLIST_NODE(struct hlist_node *h)
{
	h->next = nullptr;
	h->pprev = nullptr;
}

static inline bool hlist_unhashed(const struct hlist_node *h)
{
	return !h->pprev;
}

static inline bool hlist_unhashed_lockless(const struct hlist_node *h)
{
	return !READ_ONCE(h->pprev);
}

static inline bool hlist_empty(const struct hlist_head *h)
{
	return !READ_ONCE(h->first);
}

static inline void __hlist_del(struct hlist_node *n)
{
	struct hlist_node *next = n->next;
	struct hlist_node **pprev = n->pprev;

	WRITE_ONCE(*pprev, next);
	if (next)
		WRITE_ONCE(next->pprev, pprev);
}

static inline void hlist_del(struct hlist_node *n)
{
	__hlist_del(n);
	n->next = reinterpret_cast<struct hlist_node *>(LIST_POISON1);
	n->pprev = reinterpret_cast<struct hlist_node **>(LIST_POISON2);
}

static inline void hlist_del_init(struct hlist_node *n)
{
	if (!hlist_unhashed(n)) {
		__hlist_del(n);
		INIT_HLIST_NODE(n);
	}
}

static inline void hlist_add_head(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node *first = h->first;
	WRITE_ONCE(n->next, first);
	if (first)
		WRITE_ONCE(first->pprev, &n->next);
	WRITE_ONCE(h->first, n);
	WRITE_ONCE(n->pprev, &h->first);
}

/* next must be linked. */
static inline void hlist_add_before(struct hlist_node *n, struct hlist_node *next)
{
	WRITE_ONCE(n->pprev, next->pprev);
	WRITE_ONCE(n->next, next);
	WRITE_ONCE(next->pprev, &n->next);
	WRITE_ONCE(*(n->pprev), n);
}

/* prev must be linked. */
static inline void hlist_add_behind(struct hlist_node *n, struct hlist_node *prev)
{
	WRITE_ONCE(n->next, prev->next);
	WRITE_ONCE(prev->next, n);
	WRITE_ONCE(n->pprev, &prev->next);
	if (n->next)
		WRITE_ONCE(n->next->pprev, &n->next);
}

/* A node that hlist_del() may be called on without being on any list. */
static inline void hlist_add_fake(struct hlist_node *n)
{
	n->pprev = &n->next;
}

static inline bool hlist_fake(struct hlist_node *h)
{
	return h->pprev == &h->next;
}

static inline bool hlist_is_singular_node(struct hlist_node *n, struct hlist_head *h)
{
	return !n->next && n->pprev == &h->first;
}

static inline void hlist_move_list(struct hlist_head *old, struct hlist_head *new_)
{
	new_->first = old->first;
	if (new_->first)
		new_->first->pprev = &new_->first;
	old->first = nullptr;
}

static inline void hlist_splice_init(struct hlist_head *from, struct hlist_node *last, struct hlist_head *to)
{
	if (to->first)
		to->first->pprev = &last->next;
	last->next = to->first;
	to->first = from->first;
	from->first->pprev = &to->first;
	from->first = nullptr;
}

static inline size_t hlist_count_nodes(struct hlist_head *head)
{
	size_t count = 0;
	for (struct hlist_node *pos = head->first; pos; pos = pos->next)
		count++;
	return count;
}

#define hlist_for_each(pos, head) for (pos = (head)->first; pos; pos = pos->next)
#define hlist_for_each_safe(pos, n, head) \
	for (pos = (head)->first; pos && ({ n = pos->next; 1; }); pos = n)

template <typename T>
static inline T *hlist_entry(struct hlist_node *ptr, struct hlist_node T::*member)
{
	return container_of(ptr, member);
}

template <typename T>
static inline T *hlist_entry_safe(struct hlist_node *ptr, struct hlist_node T::*member)
{
	return ptr ? container_of(ptr, member) : nullptr;
}

/* Range over the entries of a hash list; the safe form allows removing the current one. */
template <typename T, bool Safe>
class hlist_entry_range {
public:
	class iterator {
	public:
		iterator(struct hlist_node *pos, struct hlist_node T::*member)
			: pos_(pos), next_(pos ? pos->next : nullptr), member_(member) {}
		T *operator*() const { return container_of(pos_, member_); }
		iterator &operator++()
		{
			pos_ = Safe ? next_ : pos_->next;
			next_ = pos_ ? pos_->next : nullptr;
			return *this;
		}
		bool operator!=(const iterator &o) const { return pos_ != o.pos_; }

	private:
		struct hlist_node *pos_;
		struct hlist_node *next_;
		struct hlist_node T::*member_;
	};

	hlist_entry_range(struct hlist_head *head, struct hlist_node T::*member) : head_(head), member_(member) {}
	iterator begin() const { return iterator(head_->first, member_); }
	iterator end() const { return iterator(nullptr, member_); }

private:
	struct hlist_head *head_;
	struct hlist_node T::*member_;
};

template <typename T>
static inline auto hlist_entries(struct hlist_head *head, struct hlist_node T::*member)
{
	return hlist_entry_range<T, false>(head, member);
}

template <typename T>
static inline auto hlist_entries_safe(struct hlist_head *head, struct hlist_node T::*member)
{
	return hlist_entry_range<T, true>(head, member);
}

#define hlist_for_each_entry(pos, head, member)                                               \
	for (pos = hlist_entry_safe((head)->first, &__list_entry_t(pos)::member); pos;        \
	     pos = hlist_entry_safe(pos->member.next, &__list_entry_t(pos)::member))

#define hlist_for_each_entry_continue(pos, member)                                            \
	for (pos = hlist_entry_safe(pos->member.next, &__list_entry_t(pos)::member); pos;     \
	     pos = hlist_entry_safe(pos->member.next, &__list_entry_t(pos)::member))

#define hlist_for_each_entry_from(pos, member) \
	for (; pos; pos = hlist_entry_safe(pos->member.next, &__list_entry_t(pos)::member))

#define hlist_for_each_entry_safe(pos, n, head, member)                                       \
	for (pos = hlist_entry_safe((head)->first, &__list_entry_t(pos)::member);             \
	     pos && ({ n = pos->member.next; 1; });                                           \
	     pos = hlist_entry_safe(n, &__list_entry_t(pos)::member))
