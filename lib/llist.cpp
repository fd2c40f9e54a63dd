/* Element-wise removal and reversal for lock-less lists. */
#include <vorex/llist.h>

/*
 * Pops the newest element. Safe against concurrent pushes; concurrent
 * deleters must be serialised by the caller (an element removed and pushed
 * again between the read of next and the swap would corrupt the list).
 */
extern "C" struct llist_node *llist_del_first(struct llist_head *head)
{
	struct llist_node *entry = READ_ONCE(head->first), *next;

	do {
		if (entry == nullptr)
			return nullptr;
		next = READ_ONCE(entry->next);
	} while (!__atomic_compare_exchange_n(&head->first, &entry, next, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	return entry;
}

/* Pops this_ only if it is the first element. */
extern "C" bool llist_del_first_this(struct llist_head *head, struct llist_node *this_)
{
	struct llist_node *entry = READ_ONCE(head->first), *next;

	do {
		if (entry != this_)
			return false;
		next = READ_ONCE(entry->next);
	} while (!__atomic_compare_exchange_n(&head->first, &entry, next, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	return true;
}

/* Reverses a chain nobody else can reach (newest-first <-> oldest-first). */
extern "C" struct llist_node *llist_reverse_order(struct llist_node *head)
{
	struct llist_node *new_head = nullptr;

	while (head) {
		struct llist_node *tmp = head;
		head = head->next;
		tmp->next = new_head;
		new_head = tmp;
	}
	return new_head;
}
