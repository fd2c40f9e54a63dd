/*
 * Light-weight FIFO queues on a lock-less list: producers push without a
 * lock, one spin lock serialises consumers, and a private ready list keeps
 * the order. While a consumer refills ready from new_, ready holds 1 so the
 * queue never looks empty in between.
 */
#pragma once

#include <vorex/llist.h>
#include <vorex/spinlock.h>

struct lwq_node {
	struct llist_node node;
};

struct lwq {
	spinlock_t lock;
	struct llist_node *ready; /* next elements to hand out, oldest first */
	struct llist_head new_;   /* recently pushed, newest first */
};

static inline void lwq_init(struct lwq *q)
{
	spin_lock_init(&q->lock);
	q->ready = nullptr;
	init_llist_head(&q->new_);
}

static inline bool lwq_empty(struct lwq *q)
{
	/* Acquire: ordered against the release in __lwq_dequeue(). */
	return smp_load_acquire(&q->ready) == nullptr && llist_empty(&q->new_);
}

extern "C" {
struct llist_node *__lwq_dequeue(struct lwq *q);
struct llist_node *lwq_dequeue_all(struct lwq *q);
}

/* Takes the oldest element as a T, or null. */
template <typename T>
static inline T *lwq_dequeue(struct lwq *q, struct lwq_node T::*member)
{
	struct llist_node *n = __lwq_dequeue(q);
	return n ? container_of(container_of(n, &lwq_node::node), member) : nullptr;
}

/* Entries of a chain returned by lwq_dequeue_all(). */
template <typename T>
static inline T *lwq_entry(struct llist_node *n, struct lwq_node T::*member)
{
	return container_of(container_of(n, &lwq_node::node), member);
}

/* Adds n; true when the queue was empty before (the consumer may need waking). */
static inline bool lwq_enqueue(struct lwq_node *n, struct lwq *q)
{
	return llist_add(&n->node, &q->new_) && smp_load_acquire(&q->ready) == nullptr;
}

/* Adds a chain given oldest first. */
static inline bool lwq_enqueue_batch(struct llist_node *n, struct lwq *q)
{
	struct llist_node *e = n;

	if (!n)
		return false;
	return llist_add_batch(llist_reverse_order(n), e, &q->new_) && smp_load_acquire(&q->ready) == nullptr;
}
