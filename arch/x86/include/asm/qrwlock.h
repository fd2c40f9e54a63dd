/*
 * Queued reader-writer lock fast paths: a reader adds its bias, a writer
 * swaps the count from 0 to the writer byte; contended cases go out of line.
 */
#pragma once

#include <asm/qrwlock_types.h>
#include <asm/qspinlock.h>
#include <vorex/atomic.h>

extern "C" {
void queued_read_lock_slowpath(struct qrwlock *lock);
void queued_write_lock_slowpath(struct qrwlock *lock);
}

static __always_inline int queued_read_trylock(struct qrwlock *lock)
{
	int cnts = atomic_read(&lock->cnts);

	if (likely(!(cnts & _QW_WMASK))) {
		cnts = __atomic_add_fetch(&lock->cnts.counter, (int)_QR_BIAS, __ATOMIC_ACQUIRE);
		if (likely(!(cnts & _QW_WMASK)))
			return 1;
		atomic_sub(_QR_BIAS, &lock->cnts);
	}
	return 0;
}

static __always_inline int queued_write_trylock(struct qrwlock *lock)
{
	int cnts = atomic_read(&lock->cnts);

	if (unlikely(cnts))
		return 0;
	return __atomic_compare_exchange_n(&lock->cnts.counter, &cnts, (int)_QW_LOCKED, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

static __always_inline void queued_read_lock(struct qrwlock *lock)
{
	int cnts = __atomic_add_fetch(&lock->cnts.counter, (int)_QR_BIAS, __ATOMIC_ACQUIRE);

	if (likely(!(cnts & _QW_WMASK)))
		return;
	queued_read_lock_slowpath(lock);
}

static __always_inline void queued_write_lock(struct qrwlock *lock)
{
	int cnts = 0;

	if (likely(__atomic_compare_exchange_n(&lock->cnts.counter, &cnts, (int)_QW_LOCKED, false,
					       __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)))
		return;
	queued_write_lock_slowpath(lock);
}

static __always_inline void queued_read_unlock(struct qrwlock *lock)
{
	__atomic_fetch_sub(&lock->cnts.counter, (int)_QR_BIAS, __ATOMIC_RELEASE);
}

static __always_inline void queued_write_unlock(struct qrwlock *lock)
{
	__atomic_store_n(&lock->wlocked, (u8)0, __ATOMIC_RELEASE);
}

static __always_inline int queued_rwlock_is_contended(struct qrwlock *lock)
{
	return arch_spin_is_locked(&lock->wait_lock);
}

#define arch_read_lock(l) queued_read_lock(l)
#define arch_write_lock(l) queued_write_lock(l)
#define arch_read_trylock(l) queued_read_trylock(l)
#define arch_write_trylock(l) queued_write_trylock(l)
#define arch_read_unlock(l) queued_read_unlock(l)
#define arch_write_unlock(l) queued_write_unlock(l)
#define arch_rwlock_is_contended(l) queued_rwlock_is_contended(l)
