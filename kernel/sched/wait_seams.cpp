// Waking wait queues, until the scheduler can put tasks to sleep.
//
// Seam: no task ever sleeps, so a queue only holds entries that code put
// there itself; waking calls each entry's wake function in queue order,
// under the queue lock, ignoring the exclusive count.
#include <vorex/wait.h>

void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&wq_head->lock, flags);
	for (struct wait_queue_entry *e : list_entries_safe(&wq_head->head, &wait_queue_entry::entry))
		e->func(e, mode, 0, key);
	raw_spin_unlock_irqrestore(&wq_head->lock, flags);
}
