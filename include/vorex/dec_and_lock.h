/* Decrement a count, taking a lock only when it drops to zero. */
#pragma once

#include <vorex/spinlock.h>
#include <vorex/types.h>

/* 1 with the lock held when the count reached 0, else 0 (lock not held). */
int _atomic_dec_and_lock(atomic_t *cnt, spinlock_t *lock);
int _atomic_dec_and_lock_irqsave(atomic_t *cnt, spinlock_t *lock, unsigned long *flags);
int _atomic_dec_and_raw_lock(atomic_t *cnt, raw_spinlock_t *lock);
int _atomic_dec_and_raw_lock_irqsave(atomic_t *cnt, raw_spinlock_t *lock, unsigned long *flags);

#define atomic_dec_and_lock(cnt, lock) _atomic_dec_and_lock(cnt, lock)
#define atomic_dec_and_lock_irqsave(cnt, lock, flags) _atomic_dec_and_lock_irqsave(cnt, lock, &(flags))
#define atomic_dec_and_raw_lock(cnt, lock) _atomic_dec_and_raw_lock(cnt, lock)
#define atomic_dec_and_raw_lock_irqsave(cnt, lock, flags) _atomic_dec_and_raw_lock_irqsave(cnt, lock, &(flags))
