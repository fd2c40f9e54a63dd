/*
 * Spin locks. The lock word is a queued spin lock; taking it never changes
 * the preemption count (the kernel is not preemptible), only the _bh forms
 * add the soft-interrupt lock offset. The lock operations that also save,
 * disable or restore the interrupt state, or touch soft interrupts, are the
 * out-of-line _raw_* entries in the lock text range; a plain unlock and an
 * unlock that enables interrupts are expanded here.
 */
#pragma once

#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <asm/qspinlock.h>
#include <asm/special_insns.h>
#include <type_traits>
#include <vorex/compiler.h>
#include <vorex/spinlock_types.h>

/* Out-of-line lock entries (kernel/locking/spinlock.cpp). */
extern "C" {
void _raw_spin_lock(raw_spinlock_t *lock);
void _raw_spin_lock_irq(raw_spinlock_t *lock);
unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock);
void _raw_spin_lock_bh(raw_spinlock_t *lock);
int _raw_spin_trylock(raw_spinlock_t *lock);
int _raw_spin_trylock_bh(raw_spinlock_t *lock);
void _raw_spin_unlock_bh(raw_spinlock_t *lock);
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags);

/* Whether addr lies in the lock text range. */
bool in_lock_functions(unsigned long addr);
}

/* Saved interrupt flags are an unsigned long, nothing narrower. */
#define __check_irq_flags(f) \
	static_assert(std::is_same_v<std::remove_cvref_t<decltype(f)>, unsigned long>, "flags must be unsigned long")

static __always_inline void raw_spin_lock_init(raw_spinlock_t *l) { atomic_set(&l->raw_lock.val, 0); }
static __always_inline void raw_spin_lock(raw_spinlock_t *l) { _raw_spin_lock(l); }
#define raw_spin_lock_nested(l, subclass) _raw_spin_lock(((void)(subclass), (l)))
static __always_inline void raw_spin_lock_irq(raw_spinlock_t *l) { _raw_spin_lock_irq(l); }
static __always_inline void raw_spin_lock_bh(raw_spinlock_t *l) { _raw_spin_lock_bh(l); }
static __always_inline int raw_spin_trylock(raw_spinlock_t *l) { return _raw_spin_trylock(l); }
static __always_inline int raw_spin_trylock_bh(raw_spinlock_t *l) { return _raw_spin_trylock_bh(l); }
static __always_inline void raw_spin_unlock(raw_spinlock_t *l) { arch_spin_unlock(&l->raw_lock); }
static __always_inline void raw_spin_unlock_irq(raw_spinlock_t *l)
{
	arch_spin_unlock(&l->raw_lock);
	pv_irq_enable();
}
static __always_inline void raw_spin_unlock_bh(raw_spinlock_t *l) { _raw_spin_unlock_bh(l); }
static __always_inline bool raw_spin_is_locked(const raw_spinlock_t *l) { return arch_spin_is_locked(&l->raw_lock); }
static __always_inline bool raw_spin_is_contended(const raw_spinlock_t *l)
{
	return arch_spin_is_contended(&l->raw_lock);
}
#define raw_spin_lock_irqsave(l, flags)                                         \
	do {                                                                    \
		__check_irq_flags(flags);               \
		(flags) = _raw_spin_lock_irqsave(l);                            \
	} while (0)
#define raw_spin_unlock_irqrestore(l, flags) _raw_spin_unlock_irqrestore((l), (flags))

static __always_inline void spin_lock_init(spinlock_t *l) { raw_spin_lock_init(&l->rlock); }
static __always_inline void spin_lock(spinlock_t *l) { raw_spin_lock(&l->rlock); }
#define spin_lock_nested(l, subclass) raw_spin_lock_nested(&(l)->rlock, subclass)
static __always_inline void spin_lock_irq(spinlock_t *l) { raw_spin_lock_irq(&l->rlock); }
static __always_inline void spin_lock_bh(spinlock_t *l) { raw_spin_lock_bh(&l->rlock); }
static __always_inline int spin_trylock(spinlock_t *l) { return raw_spin_trylock(&l->rlock); }
static __always_inline int spin_trylock_bh(spinlock_t *l) { return raw_spin_trylock_bh(&l->rlock); }
static __always_inline void spin_unlock(spinlock_t *l) { raw_spin_unlock(&l->rlock); }
static __always_inline void spin_unlock_irq(spinlock_t *l) { raw_spin_unlock_irq(&l->rlock); }
static __always_inline void spin_unlock_bh(spinlock_t *l) { raw_spin_unlock_bh(&l->rlock); }
static __always_inline bool spin_is_locked(const spinlock_t *l) { return raw_spin_is_locked(&l->rlock); }
static __always_inline bool spin_is_contended(const spinlock_t *l) { return raw_spin_is_contended(&l->rlock); }
#define spin_lock_irqsave(l, flags) raw_spin_lock_irqsave(&(l)->rlock, flags)
#define spin_unlock_irqrestore(l, flags) raw_spin_unlock_irqrestore(&(l)->rlock, flags)

/* No lock debugging is built: these only document the locking rule. */
#define lockdep_assert_held(l) ((void)(l))
#define lockdep_is_held(l) (true)

/*
 * Scope guards: take the lock on construction, release it (and restore what
 * the lock saved) at the end of the block, on every path out of it.
 */
#define __DEFINE_LOCK_GUARD(name, type, lockfn, unlockfn)      \
	class [[nodiscard]] name {                             \
	public:                                                \
		explicit name(type *l) : lock_(l) { lockfn(lock_); } \
		~name() { unlockfn(lock_); }                   \
		name(const name &) = delete;                   \
		name &operator=(const name &) = delete;        \
                                                               \
	private:                                               \
		type *lock_;                                   \
	}

#define __DEFINE_LOCK_GUARD_IRQSAVE(name, type, lockfn, unlockfn)                 \
	class [[nodiscard]] name {                                                \
	public:                                                                   \
		explicit name(type *l) : lock_(l) { lockfn(lock_, flags_); }      \
		~name() { unlockfn(lock_, flags_); }                              \
		name(const name &) = delete;                                      \
		name &operator=(const name &) = delete;                           \
                                                                                  \
	private:                                                                  \
		type *lock_;                                                      \
		unsigned long flags_;                                             \
	}

__DEFINE_LOCK_GUARD(raw_spin_lock_guard, raw_spinlock_t, raw_spin_lock, raw_spin_unlock);
__DEFINE_LOCK_GUARD(raw_spin_lock_irq_guard, raw_spinlock_t, raw_spin_lock_irq, raw_spin_unlock_irq);
__DEFINE_LOCK_GUARD_IRQSAVE(raw_spin_lock_irqsave_guard, raw_spinlock_t, raw_spin_lock_irqsave,
			    raw_spin_unlock_irqrestore);
__DEFINE_LOCK_GUARD(spin_lock_guard, spinlock_t, spin_lock, spin_unlock);
__DEFINE_LOCK_GUARD(spin_lock_irq_guard, spinlock_t, spin_lock_irq, spin_unlock_irq);
__DEFINE_LOCK_GUARD(spin_lock_bh_guard, spinlock_t, spin_lock_bh, spin_unlock_bh);
__DEFINE_LOCK_GUARD_IRQSAVE(spin_lock_irqsave_guard, spinlock_t, spin_lock_irqsave, spin_unlock_irqrestore);

#include <vorex/rwlock.h>
