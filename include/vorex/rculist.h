/* Lists walked by RCU readers while writers, under their own lock, change them. */
#pragma once

#include <vorex/list.h>
#include <vorex/rcupdate.h>

/* The new entry is complete before a reader can reach it. */
static inline void list_add_rcu(struct list_head *new_, struct list_head *head)
{
	struct list_head *next = head->next;

	new_->next = next;
	new_->prev = head;
	rcu_assign_pointer(head->next, new_);
	next->prev = new_;
}

/* The new entry is complete before a reader can reach it. */
static inline void list_add_tail_rcu(struct list_head *new_, struct list_head *head)
{
	struct list_head *prev = head->prev;

	new_->next = head;
	new_->prev = prev;
	rcu_assign_pointer(prev->next, new_);
	head->prev = new_;
}

/* Readers already on the entry may still follow its next link: it is kept,
 * only prev is poisoned. The entry is freed after a grace period. */
static inline void list_del_rcu(struct list_head *entry)
{
	struct list_head *prev = entry->prev, *next = entry->next;

	next->prev = prev;
	WRITE_ONCE(prev->next, next);
	entry->prev = LIST_POISON2;
}

/* Readers walk forward only, each step after the store that published it. */
#define list_for_each_entry_rcu(pos, head, member)                                        \
	for (pos = list_entry(rcu_dereference((head)->next), &__list_entry_t(pos)::member); \
	     !list_entry_is_head(pos, head, &__list_entry_t(pos)::member);                 \
	     pos = list_entry(rcu_dereference(pos->member.next), &__list_entry_t(pos)::member))
