/*
 * Stable bottom-up merge sort of a linked list, without allocation.
 *
 * While sorting, the list is null-terminated and singly linked through
 * next; the prev pointers chain a stack of pending sorted sublists whose
 * sizes are powers of two, at most two of each size, newest and smallest
 * first. Every merge is at worst 2:1 unbalanced.
 */
#include <vorex/list_sort.h>

/* Merges two null-terminated lists; a's elements go first among equals. */
static struct list_head *merge(void *priv, list_cmp_func_t cmp, struct list_head *a, struct list_head *b)
{
	struct list_head *head, **tail = &head;

	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			*tail = a;
			tail = &a->next;
			a = a->next;
			if (!a) {
				*tail = b;
				break;
			}
		} else {
			*tail = b;
			tail = &b->next;
			b = b->next;
			if (!b) {
				*tail = a;
				break;
			}
		}
	}
	return head;
}

/* The last merge, rebuilding the prev links and closing the circle through head. */
static void merge_final(void *priv, list_cmp_func_t cmp, struct list_head *head, struct list_head *a,
			struct list_head *b)
{
	struct list_head *tail = head;
	u8 count = 0;

	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			tail->next = a;
			a->prev = tail;
			tail = a;
			a = a->next;
			if (!a)
				break;
		} else {
			tail->next = b;
			b->prev = tail;
			tail = b;
			b = b->next;
			if (!b) {
				b = a;
				break;
			}
		}
	}

	/*
	 * Link in the rest of b without comparing. A comparison that yields
	 * the processor is still called once every 256 elements, so a long
	 * already-sorted list does not hold the processor.
	 */
	tail->next = b;
	do {
		if (unlikely(!++count))
			cmp(priv, b, b);
		b->prev = tail;
		tail = b;
		b = b->next;
	} while (b);

	tail->next = head;
	head->prev = tail;
}

extern "C" void list_sort(void *priv, struct list_head *head, list_cmp_func_t cmp)
{
	struct list_head *list = head->next, *pending = nullptr;
	size_t count = 0; /* elements in pending */

	if (list == head->prev) /* zero or one element */
		return;

	head->prev->next = nullptr;

	do {
		size_t bits;
		struct list_head **tail = &pending;

		/* One pending sublist down the stack per trailing 1 bit of count. */
		for (bits = count; bits & 1; bits >>= 1)
			tail = &(*tail)->prev;
		/* Merge the two sublists there, unless count + 1 is a power of two. */
		if (likely(bits)) {
			struct list_head *a = *tail, *b = a->prev;

			a = merge(priv, cmp, b, a);
			a->prev = b->prev;
			*tail = a;
		}

		/* Push the next element as a sublist of one. */
		list->prev = pending;
		pending = list;
		list = list->next;
		pending->next = nullptr;
		count++;
	} while (list);

	/* Merge the pending sublists, newest to oldest. */
	list = pending;
	pending = pending->prev;
	for (;;) {
		struct list_head *next = pending->prev;

		if (!next)
			break;
		list = merge(priv, cmp, pending, list);
		pending = next;
	}
	merge_final(priv, cmp, head, pending, list);
}
