// Completions, until the scheduler can put a waiter to sleep.
//
// Seam: the count lives under the queue lock and a waiter spins until it is
// non-zero. On one CPU without preemption only work the waiter itself
// started before waiting can complete it, which is all the callers need;
// host tests complete from other threads.
#include <climits>

#include <asm/special_insns.h>
#include <vorex/completion.h>

void init_completion(struct completion *x)
{
	x->done = 0;
	raw_spin_lock_init(&x->wait.lock);
	INIT_LIST_HEAD(&x->wait.head);
}

void complete(struct completion *x)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&x->wait.lock, flags);
	if (x->done != UINT_MAX)
		x->done++;
	raw_spin_unlock_irqrestore(&x->wait.lock, flags);
}

void complete_all(struct completion *x)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&x->wait.lock, flags);
	x->done = UINT_MAX;
	raw_spin_unlock_irqrestore(&x->wait.lock, flags);
}

bool try_wait_for_completion(struct completion *x)
{
	unsigned long flags;
	bool ret = false;

	if (!READ_ONCE(x->done))
		return false;
	raw_spin_lock_irqsave(&x->wait.lock, flags);
	if (x->done) {
		if (x->done != UINT_MAX)
			x->done--;
		ret = true;
	}
	raw_spin_unlock_irqrestore(&x->wait.lock, flags);
	return ret;
}

void wait_for_completion(struct completion *x)
{
	while (!try_wait_for_completion(x))
		cpu_relax();
}

bool completion_done(struct completion *x)
{
	unsigned long flags;

	if (!READ_ONCE(x->done))
		return false;
	raw_spin_lock_irqsave(&x->wait.lock, flags);
	raw_spin_unlock_irqrestore(&x->wait.lock, flags);
	return true;
}
