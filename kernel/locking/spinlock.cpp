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

extern "C" {

__lockfunc void _raw_spin_lock(raw_spinlock_t *lock)
{
	arch_spin_lock(&lock->raw_lock);
}

__lockfunc void _raw_spin_lock_irq(raw_spinlock_t *lock)
{
	pv_irq_disable();
	arch_spin_lock(&lock->raw_lock);
}

__lockfunc unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock)
{
	unsigned long flags = pv_irq_save();

	arch_spin_lock(&lock->raw_lock);
	return flags;
}

__lockfunc void _raw_spin_lock_bh(raw_spinlock_t *lock)
{
	local_bh_disable();
	arch_spin_lock(&lock->raw_lock);
}

__lockfunc int _raw_spin_trylock(raw_spinlock_t *lock)
{
	return arch_spin_trylock(&lock->raw_lock);
}

__lockfunc int _raw_spin_trylock_bh(raw_spinlock_t *lock)
{
	local_bh_disable();
	if (arch_spin_trylock(&lock->raw_lock))
		return 1;
	__local_bh_enable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);
	return 0;
}

__lockfunc void _raw_spin_unlock_bh(raw_spinlock_t *lock)
{
	arch_spin_unlock(&lock->raw_lock);
	__local_bh_enable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);
}

__lockfunc void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
{
	arch_spin_unlock(&lock->raw_lock);
	pv_irq_restore(flags);
}

__lockfunc void _raw_read_lock(rwlock_t *lock)
{
	arch_read_lock(&lock->raw_lock);
}

__lockfunc void _raw_read_lock_irq(rwlock_t *lock)
{
	pv_irq_disable();
	arch_read_lock(&lock->raw_lock);
}

__lockfunc unsigned long _raw_read_lock_irqsave(rwlock_t *lock)
{
	unsigned long flags = pv_irq_save();

	arch_read_lock(&lock->raw_lock);
	return flags;
}

__lockfunc void _raw_read_lock_bh(rwlock_t *lock)
{
	local_bh_disable();
	arch_read_lock(&lock->raw_lock);
}

__lockfunc int _raw_read_trylock(rwlock_t *lock)
{
	return arch_read_trylock(&lock->raw_lock);
}

__lockfunc void _raw_read_unlock_bh(rwlock_t *lock)
{
	arch_read_unlock(&lock->raw_lock);
	__local_bh_enable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);
}

__lockfunc void _raw_read_unlock_irqrestore(rwlock_t *lock, unsigned long flags)
{
	arch_read_unlock(&lock->raw_lock);
	pv_irq_restore(flags);
}

__lockfunc void _raw_write_lock(rwlock_t *lock)
{
	arch_write_lock(&lock->raw_lock);
}

/* Lock nesting classes exist only for lock debugging, which is not built. */
__lockfunc void _raw_write_lock_nested(rwlock_t *lock, int subclass)
{
	arch_write_lock(&lock->raw_lock);
}

__lockfunc void _raw_write_lock_irq(rwlock_t *lock)
{
	pv_irq_disable();
	arch_write_lock(&lock->raw_lock);
}

__lockfunc unsigned long _raw_write_lock_irqsave(rwlock_t *lock)
{
	unsigned long flags = pv_irq_save();

	arch_write_lock(&lock->raw_lock);
	return flags;
}

__lockfunc void _raw_write_lock_bh(rwlock_t *lock)
{
	local_bh_disable();
	arch_write_lock(&lock->raw_lock);
}

__lockfunc int _raw_write_trylock(rwlock_t *lock)
{
	return arch_write_trylock(&lock->raw_lock);
}

__lockfunc void _raw_write_unlock_bh(rwlock_t *lock)
{
	arch_write_unlock(&lock->raw_lock);
	__local_bh_enable_ip(_RET_IP_, SOFTIRQ_LOCK_OFFSET);
}

__lockfunc void _raw_write_unlock_irqrestore(rwlock_t *lock, unsigned long flags)
{
	arch_write_unlock(&lock->raw_lock);
	pv_irq_restore(flags);
}

bool in_lock_functions(unsigned long addr)
{
	return addr >= (unsigned long)__lock_text_start && addr < (unsigned long)__lock_text_end;
}

} /* extern "C" */
