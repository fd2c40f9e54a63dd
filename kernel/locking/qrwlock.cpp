/*
 * Queued reader-writer lock slow paths. Waiters line up on the inner queued
 * spin lock, so readers and writers are served in arrival order, except
 * that a reader in interrupt context never waits behind a queued writer
 * (it could be interrupting the holder of a read lock on this CPU).
 */
#include <asm/processor.h>
#include <asm/qrwlock.h>
#include <trace/events/lock.h>
#include <vorex/atomic.h>
#include <vorex/preempt.h>

static __always_inline void wait_writer_gone(struct qrwlock *lock)
{
	while (__atomic_load_n(&lock->cnts.counter, __ATOMIC_ACQUIRE) & _QW_LOCKED)
		cpu_relax();
}

extern "C" void queued_read_lock_slowpath(struct qrwlock *lock)
{
	/* Interrupt context: keep the reader bias, wait only for a holding writer. */
	if (unlikely(in_interrupt())) {
		wait_writer_gone(lock);
		return;
	}

	atomic_sub(_QR_BIAS, &lock->cnts);

	trace_contention_begin(lock, LCB_F_SPIN | LCB_F_READ);

	arch_spin_lock(&lock->wait_lock);
	atomic_add(_QR_BIAS, &lock->cnts);

	wait_writer_gone(lock);

	/* The next waiter may go once this reader holds its bias. */
	arch_spin_unlock(&lock->wait_lock);

	trace_contention_end(lock, 0);
}

extern "C" void queued_write_lock_slowpath(struct qrwlock *lock)
{
	int cnts;

	trace_contention_begin(lock, LCB_F_SPIN | LCB_F_WRITE);

	arch_spin_lock(&lock->wait_lock);

	cnts = atomic_read(&lock->cnts);
	if (!cnts && __atomic_compare_exchange_n(&lock->cnts.counter, &cnts, (int)_QW_LOCKED, false,
						 __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
		goto unlock;

	/* Announce the writer: new readers outside interrupts now queue. */
	__atomic_fetch_or(&lock->cnts.counter, (int)_QW_WAITING, __ATOMIC_RELAXED);

	/* Wait until every reader has left and only the waiting bit remains. */
	do {
		while ((cnts = atomic_read(&lock->cnts)) != (int)_QW_WAITING)
			cpu_relax();
	} while (!__atomic_compare_exchange_n(&lock->cnts.counter, &cnts, (int)_QW_LOCKED, false,
					      __ATOMIC_ACQUIRE, __ATOMIC_RELAXED));
unlock:
	arch_spin_unlock(&lock->wait_lock);

	trace_contention_end(lock, 0);
}
