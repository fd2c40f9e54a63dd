/*
 * Spin locks. Until the locking subsystem provides queued spin locks, the
 * lock word is a plain test-and-set lock: correct on any number of CPUs,
 * without fairness.
 */
#pragma once

#include <asm/irqflags.h>
#include <asm/special_insns.h>
#include <vorex/compiler.h>

typedef struct {
	int locked;
} arch_spinlock_t;

typedef struct raw_spinlock {
	arch_spinlock_t raw_lock;
} raw_spinlock_t;

typedef struct spinlock {
	raw_spinlock_t rlock;
} spinlock_t;

#define __RAW_SPIN_LOCK_UNLOCKED(name) {{0}}
#define __SPIN_LOCK_UNLOCKED(name) {{{0}}}
#define DEFINE_SPINLOCK(x) spinlock_t x = __SPIN_LOCK_UNLOCKED(x)
#define DEFINE_RAW_SPINLOCK(x) raw_spinlock_t x = __RAW_SPIN_LOCK_UNLOCKED(x)

static __always_inline bool arch_spin_trylock(arch_spinlock_t *l)
{
	return !__atomic_exchange_n(&l->locked, 1, __ATOMIC_ACQUIRE);
}

static __always_inline void arch_spin_lock(arch_spinlock_t *l)
{
	while (!arch_spin_trylock(l))
		while (__atomic_load_n(&l->locked, __ATOMIC_RELAXED))
			cpu_relax();
}

static __always_inline void arch_spin_unlock(arch_spinlock_t *l)
{
	__atomic_store_n(&l->locked, 0, __ATOMIC_RELEASE);
}

static __always_inline bool arch_spin_is_locked(const arch_spinlock_t *l)
{
	return __atomic_load_n(&l->locked, __ATOMIC_RELAXED);
}

static __always_inline void raw_spin_lock_init(raw_spinlock_t *l) { l->raw_lock.locked = 0; }
static __always_inline void raw_spin_lock(raw_spinlock_t *l) { arch_spin_lock(&l->raw_lock); }
static __always_inline void raw_spin_unlock(raw_spinlock_t *l) { arch_spin_unlock(&l->raw_lock); }
static __always_inline bool raw_spin_trylock(raw_spinlock_t *l) { return arch_spin_trylock(&l->raw_lock); }
static __always_inline bool raw_spin_is_locked(const raw_spinlock_t *l) { return arch_spin_is_locked(&l->raw_lock); }
static __always_inline void raw_spin_lock_irq(raw_spinlock_t *l) { local_irq_disable(); raw_spin_lock(l); }
static __always_inline void raw_spin_unlock_irq(raw_spinlock_t *l) { raw_spin_unlock(l); local_irq_enable(); }
#define raw_spin_lock_irqsave(l, flags) do { local_irq_save(flags); raw_spin_lock(l); } while (0)
#define raw_spin_unlock_irqrestore(l, flags) do { raw_spin_unlock(l); local_irq_restore(flags); } while (0)

static __always_inline void spin_lock_init(spinlock_t *l) { raw_spin_lock_init(&l->rlock); }
static __always_inline void spin_lock(spinlock_t *l) { raw_spin_lock(&l->rlock); }
static __always_inline void spin_unlock(spinlock_t *l) { raw_spin_unlock(&l->rlock); }
static __always_inline bool spin_trylock(spinlock_t *l) { return raw_spin_trylock(&l->rlock); }
static __always_inline bool spin_is_locked(const spinlock_t *l) { return raw_spin_is_locked(&l->rlock); }
/* No soft interrupts run yet: the _bh forms only take the lock. */
static __always_inline void spin_lock_bh(spinlock_t *l) { spin_lock(l); }
static __always_inline void spin_unlock_bh(spinlock_t *l) { spin_unlock(l); }
static __always_inline void spin_lock_irq(spinlock_t *l) { raw_spin_lock_irq(&l->rlock); }
static __always_inline void spin_unlock_irq(spinlock_t *l) { raw_spin_unlock_irq(&l->rlock); }
#define spin_lock_irqsave(l, flags) raw_spin_lock_irqsave(&(l)->rlock, flags)
#define spin_unlock_irqrestore(l, flags) raw_spin_unlock_irqrestore(&(l)->rlock, flags)

#define lockdep_assert_held(l) ((void)(l))
#define lockdep_is_held(l) (true)

/* Scope guard: holds a spin lock until the end of the block. */
class spin_lock_guard {
public:
	explicit spin_lock_guard(spinlock_t *l) : lock_(l) { spin_lock(lock_); }
	~spin_lock_guard() { spin_unlock(lock_); }
	spin_lock_guard(const spin_lock_guard &) = delete;
	spin_lock_guard &operator=(const spin_lock_guard &) = delete;

private:
	spinlock_t *lock_;
};
