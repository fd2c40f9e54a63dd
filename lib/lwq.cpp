/* Consumers of the light-weight queue. */
#include <vorex/lwq.h>

/* Marks ready as "being refilled" while the lock is held. */
static struct llist_node *const LWQ_REFILLING = reinterpret_cast<struct llist_node *>(1);

extern "C" struct llist_node *__lwq_dequeue(struct lwq *q)
{
	struct llist_node *this_;

	if (lwq_empty(q))
		return nullptr;

	spin_lock(&q->lock);
	this_ = q->ready;
	if (!this_ && !llist_empty(&q->new_)) {
		/* The queue must not look empty while we move new_ over. */
		smp_store_release(&q->ready, LWQ_REFILLING);
		this_ = llist_reverse_order(llist_del_all(&q->new_));
		if (!this_)
			q->ready = nullptr;
	}
	if (this_)
		q->ready = llist_next(this_);
	spin_unlock(&q->lock);
	return this_;
}

/* Everything in the queue, oldest first. */
extern "C" struct llist_node *lwq_dequeue_all(struct lwq *q)
{
	struct llist_node *r, *t, **ep;

	if (lwq_empty(q))
		return nullptr;

	spin_lock(&q->lock);
	r = q->ready;
	q->ready = nullptr;
	t = llist_del_all(&q->new_);
	spin_unlock(&q->lock);

	ep = &r;
	while (*ep)
		ep = &(*ep)->next;
	*ep = llist_reverse_order(t);
	return r;
}
