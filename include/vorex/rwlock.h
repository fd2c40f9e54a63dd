/*
 * Reader-writer spin locks over the queued reader-writer lock. As with spin
 * locks, the combined lock operations are the out-of-line _raw_* entries;
 * plain unlocks and unlocks that enable interrupts are expanded here.
 */
#pragma once

#include <asm/paravirt.h>
#include <asm/qrwlock.h>
#include <vorex/spinlock.h>

extern "C" {
void _raw_read_lock(rwlock_t *lock);
void _raw_read_lock_irq(rwlock_t *lock);
unsigned long _raw_read_lock_irqsave(rwlock_t *lock);
void _raw_read_lock_bh(rwlock_t *lock);
int _raw_read_trylock(rwlock_t *lock);
void _raw_read_unlock_bh(rwlock_t *lock);
void _raw_read_unlock_irqrestore(rwlock_t *lock, unsigned long flags);
void _raw_write_lock(rwlock_t *lock);
void _raw_write_lock_nested(rwlock_t *lock, int subclass);
void _raw_write_lock_irq(rwlock_t *lock);
unsigned long _raw_write_lock_irqsave(rwlock_t *lock);
void _raw_write_lock_bh(rwlock_t *lock);
int _raw_write_trylock(rwlock_t *lock);
void _raw_write_unlock_bh(rwlock_t *lock);
void _raw_write_unlock_irqrestore(rwlock_t *lock, unsigned long flags);
}

static __always_inline void rwlock_init(rwlock_t *l)
{
	atomic_set(&l->raw_lock.cnts, 0);
	atomic_set(&l->raw_lock.wait_lock.val, 0);
}

static __always_inline void read_lock(rwlock_t *l) { _raw_read_lock(l); }
static __always_inline void read_lock_irq(rwlock_t *l) { _raw_read_lock_irq(l); }
static __always_inline void read_lock_bh(rwlock_t *l) { _raw_read_lock_bh(l); }
static __always_inline int read_trylock(rwlock_t *l) { return _raw_read_trylock(l); }
static __always_inline void read_unlock(rwlock_t *l) { arch_read_unlock(&l->raw_lock); }
static __always_inline void read_unlock_irq(rwlock_t *l)
{
	arch_read_unlock(&l->raw_lock);
	pv_irq_enable();
}
static __always_inline void read_unlock_bh(rwlock_t *l) { _raw_read_unlock_bh(l); }
#define read_lock_irqsave(l, flags)                                             \
	do {                                                                    \
		__check_irq_flags(flags);               \
		(flags) = _raw_read_lock_irqsave(l);                            \
	} while (0)
#define read_unlock_irqrestore(l, flags) _raw_read_unlock_irqrestore((l), (flags))

static __always_inline void write_lock(rwlock_t *l) { _raw_write_lock(l); }
#define write_lock_nested(l, subclass) _raw_write_lock_nested((l), (subclass))
static __always_inline void write_lock_irq(rwlock_t *l) { _raw_write_lock_irq(l); }
static __always_inline void write_lock_bh(rwlock_t *l) { _raw_write_lock_bh(l); }
static __always_inline int write_trylock(rwlock_t *l) { return _raw_write_trylock(l); }
static __always_inline void write_unlock(rwlock_t *l) { arch_write_unlock(&l->raw_lock); }
static __always_inline void write_unlock_irq(rwlock_t *l)
{
	arch_write_unlock(&l->raw_lock);
	pv_irq_enable();
}
static __always_inline void write_unlock_bh(rwlock_t *l) { _raw_write_unlock_bh(l); }
#define write_lock_irqsave(l, flags)                                            \
	do {                                                                    \
		__check_irq_flags(flags);               \
		(flags) = _raw_write_lock_irqsave(l);                           \
	} while (0)
#define write_unlock_irqrestore(l, flags) _raw_write_unlock_irqrestore((l), (flags))

static __always_inline bool rwlock_is_contended(rwlock_t *l) { return arch_rwlock_is_contended(&l->raw_lock); }

__DEFINE_LOCK_GUARD(read_lock_guard, rwlock_t, read_lock, read_unlock);
__DEFINE_LOCK_GUARD(read_lock_irq_guard, rwlock_t, read_lock_irq, read_unlock_irq);
__DEFINE_LOCK_GUARD(read_lock_bh_guard, rwlock_t, read_lock_bh, read_unlock_bh);
__DEFINE_LOCK_GUARD_IRQSAVE(read_lock_irqsave_guard, rwlock_t, read_lock_irqsave, read_unlock_irqrestore);
__DEFINE_LOCK_GUARD(write_lock_guard, rwlock_t, write_lock, write_unlock);
__DEFINE_LOCK_GUARD(write_lock_irq_guard, rwlock_t, write_lock_irq, write_unlock_irq);
__DEFINE_LOCK_GUARD(write_lock_bh_guard, rwlock_t, write_lock_bh, write_unlock_bh);
__DEFINE_LOCK_GUARD_IRQSAVE(write_lock_irqsave_guard, rwlock_t, write_lock_irqsave, write_unlock_irqrestore);
