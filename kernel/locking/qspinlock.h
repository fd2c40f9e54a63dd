/*
 * Shared by the native and the paravirtual queued spin lock slow paths:
 * the per-CPU queue nodes, tail encoding and the lock-word steps.
 */
#pragma once

#include <asm/processor.h>
#include <asm/qspinlock.h>
#include <vorex/atomic.h>
#include <vorex/percpu.h>
#include <vorex/smp.h>

#include "mcs_spinlock.h"

/* One node per context that may spin at once: task, softirq, hardirq, NMI. */
#define MAX_NODES 4

/* An mcs_spinlock plus room for the paravirtual node fields. */
struct qnode {
	struct mcs_spinlock mcs;
	long reserved[2];
};

static_assert(sizeof(struct qnode) == 32, "a queue node is 32 bytes");

/* The nodes of one CPU: two cache lines. */
DECLARE_PER_CPU(struct qnode, qnodes[MAX_NODES]);

/* Re-reads while the word shows only a pending waiter handing over. */
#define _Q_PENDING_LOOPS 512

static __always_inline u32 encode_tail(int cpu, int idx)
{
	return ((u32)(cpu + 1) << _Q_TAIL_CPU_OFFSET) | ((u32)idx << _Q_TAIL_IDX_OFFSET);
}

static __always_inline struct mcs_spinlock *decode_tail(u32 tail)
{
	int cpu = (int)(tail >> _Q_TAIL_CPU_OFFSET) - 1;
	int idx = (tail & _Q_TAIL_IDX_MASK) >> _Q_TAIL_IDX_OFFSET;

	return &per_cpu_ptr(&qnodes[0], cpu)[idx].mcs;
}

static __always_inline struct mcs_spinlock *grab_mcs_node(struct mcs_spinlock *base, int idx)
{
	return &((struct qnode *)base + idx)->mcs;
}

/* Exchanges the tail half-word; returns the previous tail in word position. */
static __always_inline u32 xchg_tail(struct qspinlock *lock, u32 tail)
{
	return (u32)__atomic_exchange_n(&lock->tail, (u16)(tail >> _Q_TAIL_OFFSET), __ATOMIC_RELAXED)
	       << _Q_TAIL_OFFSET;
}

static __always_inline void clear_pending(struct qspinlock *lock)
{
	WRITE_ONCE(lock->pending, 0);
}

static __always_inline void set_pending(struct qspinlock *lock)
{
	WRITE_ONCE(lock->pending, 1);
}

/* Takes the lock and drops pending in one 16-bit store. */
static __always_inline void clear_pending_set_locked(struct qspinlock *lock)
{
	WRITE_ONCE(lock->locked_pending, _Q_LOCKED_VAL);
}

static __always_inline void set_locked(struct qspinlock *lock)
{
	WRITE_ONCE(lock->locked, _Q_LOCKED_VAL);
}

/*
 * Sets the pending bit with a locked bit-test-and-set and composes the
 * word as it was: the old pending bit plus the other bits read now.
 */
static __always_inline u32 queued_fetch_set_pending_acquire(struct qspinlock *lock)
{
	bool was_set;
	u32 val;

	asm volatile("lock btsl %[bit], %[word]"
		     : [word] "+m"(lock->val.counter), "=@ccc"(was_set)
		     : [bit] "I"(_Q_PENDING_OFFSET)
		     : "memory");
	val = was_set ? _Q_PENDING_VAL : 0;
	val |= (u32)atomic_read(&lock->val) & ~_Q_PENDING_MASK;
	return val;
}

static __always_inline void prefetchw(const void *p)
{
	__builtin_prefetch(p, 1);
}
