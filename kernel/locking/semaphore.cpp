/*
 * Counting semaphores. Every operation runs under the semaphore's raw spin
 * lock with interrupts saved and disabled. A sleeper queues at the tail and
 * is granted by up(), which hands it the unit without touching the count.
 */
#include <trace/events/lock.h>
#include <vorex/errno.h>
#include <vorex/list.h>
#include <vorex/sched.h>
#include <vorex/sched/signal.h>
#include <vorex/semaphore.h>

struct semaphore_waiter {
	struct list_head list;
	struct task_struct *task;
	bool up;
};

/*
 * Sleeps until up() grants the unit, a signal for the sleep state arrives,
 * or the timeout (ticks) runs out. Called and returns with sem->lock held.
 */
static __always_inline int ___down_common(struct semaphore *sem, unsigned int state, long timeout)
{
	struct semaphore_waiter waiter;

	list_add_tail(&waiter.list, &sem->wait_list);
	waiter.task = current;
	waiter.up = false;

	for (;;) {
		if (signal_pending_state(state, current))
			goto interrupted;
		if (unlikely(timeout <= 0))
			goto timed_out;
		__set_current_state(state);
		raw_spin_unlock_irq(&sem->lock);
		timeout = schedule_timeout(timeout);
		raw_spin_lock_irq(&sem->lock);
		if (READ_ONCE(waiter.up))
			return 0;
	}

timed_out:
	list_del(&waiter.list);
	return -ETIME;

interrupted:
	list_del(&waiter.list);
	return -EINTR;
}

static __always_inline int __down_common(struct semaphore *sem, unsigned int state, long timeout)
{
	int ret;

	trace_contention_begin(sem, 0);
	ret = ___down_common(sem, state, timeout);
	trace_contention_end(sem, ret);
	return ret;
}

/* Takes a unit if one is free, otherwise sleeps in the given state. */
static __always_inline int __down_state(struct semaphore *sem, unsigned int state, long timeout)
{
	unsigned long flags;
	int result = 0;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else
		result = __down_common(sem, state, timeout);
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return result;
}

extern "C" {

void down(struct semaphore *sem)
{
	__down_state(sem, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

int down_interruptible(struct semaphore *sem)
{
	return __down_state(sem, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}

int down_killable(struct semaphore *sem)
{
	return __down_state(sem, TASK_KILLABLE, MAX_SCHEDULE_TIMEOUT);
}

int down_trylock(struct semaphore *sem)
{
	unsigned long flags;
	int count;

	raw_spin_lock_irqsave(&sem->lock, flags);
	count = (int)sem->count - 1;
	if (likely(count >= 0))
		sem->count = (unsigned int)count;
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return count < 0;
}

int down_timeout(struct semaphore *sem, long timeout)
{
	return __down_state(sem, TASK_UNINTERRUPTIBLE, timeout);
}

void up(struct semaphore *sem)
{
	struct task_struct *wake = nullptr;
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(list_empty(&sem->wait_list))) {
		sem->count++;
	} else {
		struct semaphore_waiter *waiter = list_first_entry(&sem->wait_list, &semaphore_waiter::list);

		list_del(&waiter->list);
		wake = waiter->task;
		/* The waiter may return and drop its frame once this is seen. */
		WRITE_ONCE(waiter->up, true);
	}
	raw_spin_unlock_irqrestore(&sem->lock, flags);

	if (wake)
		wake_up_process(wake);
}

unsigned long sem_last_holder(struct semaphore *sem)
{
	return 0;
}

} /* extern "C" */
