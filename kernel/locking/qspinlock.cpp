/*
 * Queued spin lock, native slow path.
 *
 * A second waiter on a held lock with no queue sets the pending bit and
 * spins on the lock word; further waiters queue on per-CPU nodes, each
 * spinning on its own node until its predecessor makes it the queue head.
 * Only the pending waiter and the queue head touch the lock word.
 */
#include <asm/paravirt.h>
#include <trace/events/lock.h>
#include <vorex/compiler.h>

#include "qspinlock.h"

DEFINE_PER_CPU_ALIGNED(struct qnode, qnodes[MAX_NODES]);

static_assert(sizeof(qnodes) == 128, "four queue nodes fill two cache lines");

/* Test-and-set mode: no queueing, no fairness; better when vCPUs are preempted. */
static __always_inline bool virt_spin_lock(struct qspinlock *lock)
{
	if (!static_branch_unlikely(&virt_tas_lock_key))
		return false;

	for (;;) {
		int val = atomic_read(&lock->val);

		if (!val && __atomic_compare_exchange_n(&lock->val.counter, &val, (int)_Q_LOCKED_VAL, false,
							__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return true;
		cpu_relax();
	}
}

extern "C" void native_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	struct mcs_spinlock *prev, *next, *node;
	u32 old, tail;
	int idx;

	if (virt_spin_lock(lock))
		return;

	/* A pending waiter is about to take the lock: give it a moment. */
	if (val == _Q_PENDING_VAL) {
		int cnt = _Q_PENDING_LOOPS;

		while (cnt-- && (val = (u32)atomic_read(&lock->val)) == _Q_PENDING_VAL)
			cpu_relax();
	}

	/* Pending or a queue already: join the queue. */
	if (val & ~_Q_LOCKED_MASK)
		goto queue;

	val = queued_fetch_set_pending_acquire(lock);

	/* Someone else came first: undo our pending bit if we set it, queue. */
	if (unlikely(val & ~_Q_LOCKED_MASK)) {
		if (!(val & _Q_PENDING_MASK))
			clear_pending(lock);
		goto queue;
	}

	/* The pending waiter: wait for the owner, then take it and drop pending. */
	if (val & _Q_LOCKED_MASK)
		while (__atomic_load_n(&lock->locked, __ATOMIC_ACQUIRE))
			cpu_relax();
	clear_pending_set_locked(lock);
	return;

queue:
	node = this_cpu_ptr(&qnodes[0].mcs);
	idx = node->count++;
	tail = encode_tail(smp_processor_id(), idx);

	trace_contention_begin(lock, LCB_F_SPIN);

	/* A fifth nested context on this CPU: no node left, spin unqueued. */
	if (unlikely(idx >= MAX_NODES)) {
		while (!queued_spin_trylock(lock))
			cpu_relax();
		goto release;
	}

	node = grab_mcs_node(node, idx);

	/* The node must count as in use before it is written (nested contexts). */
	barrier();

	node->locked = 0;
	node->next = nullptr;

	/* The lock may have been released while the node was prepared. */
	if (queued_spin_trylock(lock))
		goto release;

	/* Initialised node before it is published through the tail. */
	smp_wmb();

	old = xchg_tail(lock, tail);
	next = nullptr;

	if (old & _Q_TAIL_MASK) {
		prev = decode_tail(old);
		WRITE_ONCE(prev->next, node);
		while (!__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE))
			cpu_relax();

		next = READ_ONCE(node->next);
		if (next)
			prefetchw(next);
	}

	/* Queue head: wait for the owner and the pending waiter to leave. */
	while ((val = (u32)__atomic_load_n(&lock->val.counter, __ATOMIC_ACQUIRE)) & _Q_LOCKED_PENDING_MASK)
		cpu_relax();

	/* Nobody behind: take the lock and empty the queue in one step. */
	if (val == tail) {
		int expect = (int)val;

		if (__atomic_compare_exchange_n(&lock->val.counter, &expect, (int)_Q_LOCKED_VAL, false,
						__ATOMIC_RELAXED, __ATOMIC_RELAXED))
			goto release;
	}

	/* Others are queued: take the lock, leave the tail, hand over the head. */
	set_locked(lock);

	if (!next)
		while (!(next = READ_ONCE(node->next)))
			cpu_relax();

	__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);

release:
	trace_contention_end(lock, 0);
	this_cpu_ptr(&qnodes[0].mcs)->count--;
}
