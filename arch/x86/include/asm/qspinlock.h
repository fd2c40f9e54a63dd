/*
 * Queued spin lock fast paths: one compare-and-exchange to lock, a byte
 * store (or the paravirtual unlock) to release; everything else is the
 * out-of-line slow path named by the paravirtual lock slot.
 */
#pragma once

#include <asm/paravirt.h>
#include <asm/qspinlock_types.h>
#include <vorex/atomic.h>

static __always_inline int queued_spin_is_locked(const struct qspinlock *lock)
{
	return atomic_read(&lock->val);
}

/* The value of a lock word copied out (lockref): any bit set means not free. */
static __always_inline int queued_spin_value_unlocked(struct qspinlock lock)
{
	return !lock.val.counter;
}

static __always_inline int queued_spin_is_contended(const struct qspinlock *lock)
{
	return atomic_read(&lock->val) & ~_Q_LOCKED_MASK;
}

static __always_inline int queued_spin_trylock(struct qspinlock *lock)
{
	int val = atomic_read(&lock->val);

	if (unlikely(val))
		return 0;
	return __atomic_compare_exchange_n(&lock->val.counter, &val, (int)_Q_LOCKED_VAL, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

static __always_inline void queued_spin_lock(struct qspinlock *lock)
{
	int val = 0;

	if (likely(__atomic_compare_exchange_n(&lock->val.counter, &val, (int)_Q_LOCKED_VAL, false,
					       __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)))
		return;
	pv_queued_spin_lock_slowpath(lock, (u32)val);
}

static __always_inline void native_queued_spin_unlock(struct qspinlock *lock)
{
	__atomic_store_n(&lock->locked, (u8)0, __ATOMIC_RELEASE);
}

static __always_inline void queued_spin_unlock(struct qspinlock *lock)
{
	/* The native slot is the inline store; anything else is called. */
	if (likely(pv_is_native_spin_unlock()))
		native_queued_spin_unlock(lock);
	else
		pv_queued_spin_unlock(lock);
}

#define arch_spin_is_locked(l) queued_spin_is_locked(l)
#define arch_spin_is_contended(l) queued_spin_is_contended(l)
#define arch_spin_value_unlocked(l) queued_spin_value_unlocked(l)
#define arch_spin_lock(l) queued_spin_lock(l)
#define arch_spin_trylock(l) queued_spin_trylock(l)
#define arch_spin_unlock(l) queued_spin_unlock(l)
