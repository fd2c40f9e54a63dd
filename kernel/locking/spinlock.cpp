/*
 * Out-of-line lock entries: a lock operation combined with an interrupt or
 * soft-interrupt action. All of them sit in one text range so that
 * in_lock_functions() recognises an address inside them (a task found
 * waiting there is reported at its caller).
 *
 * save-and-disable reads the flags through the paravirtual save_fl slot
 * and disables interrupts; restore enables them only if the saved flags
 * had the interrupt-enable bit. bh-off adds the soft-interrupt lock offset
 * to the preemption count before locking; bh-on gives it back after.
 */
#include <asm/paravirt.h>
#include <vorex/compiler.h>
#include <vorex/preempt.h>
#include <vorex/spinlock.h>

#ifdef VOREX_HOST_TEST
/* Host builds: a C-identifier section gets its bounds from the linker. */
#define __lockfunc noinline __section("vx_lock_text")
extern "C" char __start_vx_lock_text[], __stop_vx_lock_text[];
#define __lock_text_start __start_vx_lock_text
#define __lock_text_end __stop_vx_lock_text
#else
#define __lockfunc noinline __section(".spinlock.text")
extern "C" char __lock_text_start[], __lock_text_end[];
#endif

/* Bottom-half lock offset: no preemption offset is added (not preemptible). */
#define SOFTIRQ_LOCK_OFFSET SOFTIRQ_DISABLE_OFFSET

#define _RET_IP_ ((unsigned long)__builtin_return_address(0))

/*
 * The entries every lock kind has, for op spin/read/write on lock type
 * locktype: lock, lock_irq, lock_irqsave, lock_bh, trylock, unlock_bh and
 * unlock_irqrestore around arch_<op>_lock/trylock/unlock.
 */
#define BUILD_LOCK_OPS(op, locktype)                                                    \
	__lockfunc void _raw_##op##_lock(locktype##_t *lock)                            \
	{                                                                               \
		arch_##op##_lock(&lock->raw_lock);                                      \
	}                                                                               \
                                                                                        \
	__lockfunc void _raw_##op##_lock_irq(locktype##_t *lock)                        \
	{                                                                               \
		pv_irq_disable();                                                       \
		arch_##op##_lock(&lock->raw_lock);                                      \
	}                                                                               \
                                                                                        \
	__lockfunc unsigned long _raw_##op##_lock_irqsave(locktype##_t *lock)           \
	{                                                                               \
		unsigned long flags = pv_irq_save();                                    \
                                                                                        \
		arch_##op##_lock(&lock->raw_lock);                                      \
		return flags;                                                           \
	}                                                                               \
                                                                                        \
	__lockfunc void _raw_##op##_lock_bh(locktype##_t *lock)                         \
	{                                                                               \
		local_bh_disable();                                                     \
		arch_##op##_lock(&lock->raw_lock);                                      \
	}                                                                               \
                                                                                        \
	__lockfunc int _raw_##op##_trylock(locktype##_t *lock)                          \
	{                                                                               \
		return arch_##op##_trylock(&lock->raw_lock);                            \
	}                                                                               \
                                                                                        \
	__lockfunc void _raw_##op##_unlock_bh(locktype##_t *lock)                       \
	{                                                                               \
		arch_##op##_unlock(&lock->raw_lock);                                    \
		__local_bh_enable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);                    \
	}                                                                               \
                                                                                        \
	__lockfunc void _raw_##op##_unlock_irqrestore(locktype##_t *lock, unsigned long flags) \
	{                                                                               \
		arch_##op##_unlock(&lock->raw_lock);                                    \
		pv_irq_restore(flags);                                                  \
	}

extern "C" {

BUILD_LOCK_OPS(spin, raw_spinlock)
BUILD_LOCK_OPS(read, rwlock)
BUILD_LOCK_OPS(write, rwlock)

__lockfunc int _raw_spin_trylock_bh(raw_spinlock_t *lock)
{
	local_bh_disable();
	if (arch_spin_trylock(&lock->raw_lock))
		return 1;
	__local_bh_enable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);
	return 0;
}

/* Lock nesting classes exist only for lock debugging, which is not built. */
__lockfunc void _raw_write_lock_nested(rwlock_t *lock, int subclass)
{
	arch_write_lock(&lock->raw_lock);
}

bool in_lock_functions(unsigned long addr)
{
	return addr >= (unsigned long)__lock_text_start && addr < (unsigned long)__lock_text_end;
}

} /* extern "C" */
