/* Calls through the paravirtual operation table. */
#pragma once

#include <asm/paravirt_types.h>
#include <asm/qspinlock_types.h>
#include <vorex/jump_label.h>

/*
 * A call to a callee-save slot: only RAX (the result) and the flags change.
 * Host test builds run in user space, where the caller may keep data in the
 * 128 bytes below the stack pointer: step over them around the call.
 */
#ifdef VOREX_HOST_TEST
#define PV_CALL_ENTER "lea -128(%%rsp), %%rsp\n\t"
#define PV_CALL_LEAVE "\n\tlea 128(%%rsp), %%rsp"
#else
#define PV_CALL_ENTER
#define PV_CALL_LEAVE
#endif

static __always_inline unsigned long pv_callee_save_call0(void *fn)
{
	unsigned long ret;
	asm volatile(PV_CALL_ENTER "call *%[f]" PV_CALL_LEAVE : "=a"(ret) : [f] "r"(fn) : "memory", "cc");
	return ret;
}

static __always_inline unsigned long pv_callee_save_call1(void *fn, unsigned long arg)
{
	unsigned long ret;
	asm volatile(PV_CALL_ENTER "call *%[f]" PV_CALL_LEAVE
		     : "=a"(ret)
		     : [f] "r"(fn), "D"(arg)
		     : "memory", "cc");
	return ret;
}

/* Interrupt-flag slots. */
static __always_inline unsigned long pv_save_fl(void)
{
	return pv_callee_save_call0(pv_ops.irq.save_fl.func);
}
static __always_inline void pv_irq_disable(void) { pv_callee_save_call0(pv_ops.irq.irq_disable.func); }
static __always_inline void pv_irq_enable(void) { pv_callee_save_call0(pv_ops.irq.irq_enable.func); }

/* Read the flags, disable interrupts, return the flags read. */
static __always_inline unsigned long pv_irq_save(void)
{
	unsigned long flags = pv_save_fl();
	pv_irq_disable();
	return flags;
}

/* Enable interrupts again only if the saved flags had them enabled. */
static __always_inline void pv_irq_restore(unsigned long flags)
{
	if (flags & 0x200)
		pv_irq_enable();
}

/* Spin-lock slots. */
extern "C" {
void native_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val);
void __native_queued_spin_unlock(struct qspinlock *lock);
bool __native_vcpu_is_preempted(long cpu);
void __raw_callee_save___native_queued_spin_unlock(void);
void __raw_callee_save___native_vcpu_is_preempted(void);
}

static __always_inline bool pv_is_native_spin_unlock(void)
{
	return pv_ops.lock.queued_spin_unlock.func == (void *)__raw_callee_save___native_queued_spin_unlock;
}

static __always_inline bool pv_is_native_vcpu_is_preempted(void)
{
	return pv_ops.lock.vcpu_is_preempted.func == (void *)__raw_callee_save___native_vcpu_is_preempted;
}

static __always_inline void pv_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	pv_ops.lock.queued_spin_lock_slowpath(lock, val);
}

static __always_inline void pv_queued_spin_unlock(struct qspinlock *lock)
{
	pv_callee_save_call1(pv_ops.lock.queued_spin_unlock.func, (unsigned long)lock);
}

static __always_inline void pv_wait(u8 *ptr, u8 val) { pv_ops.lock.wait(ptr, val); }
static __always_inline void pv_kick(int cpu) { pv_ops.lock.kick(cpu); }

static __always_inline bool pv_vcpu_is_preempted(long cpu)
{
	return (u8)pv_callee_save_call1(pv_ops.lock.vcpu_is_preempted.func, (unsigned long)cpu);
}

#define vcpu_is_preempted(cpu) pv_vcpu_is_preempted(cpu)

/* On: the native slow path takes the lock with a plain test-and-set loop. */
extern struct static_key_false virt_tas_lock_key;

void native_pv_lock_init(void);

/* MSR access through the table. */
static inline u64 paravirt_read_msr(unsigned int msr) { return pv_ops.cpu.read_msr(msr); }
void paravirt_write_msr(unsigned int msr, u64 val);
static inline int rdmsrq_safe(unsigned int msr, u64 *val) { return pv_ops.cpu.read_msr_safe(msr, val); }
static inline int wrmsrq_safe(unsigned int msr, u64 val) { return pv_ops.cpu.write_msr_safe(msr, val); }

/* Stolen time and the paravirtual lock switches. */
extern struct static_key_false pv_steal_enabled_key;
extern struct static_key_false pv_steal_rq_key;
void paravirt_set_sched_clock(u64 (*func)(void));
void paravirt_set_cap(void);
void default_banner(void);

/* Paravirtual slow paths and the hash of halted queue heads. */
extern "C" {
void __pv_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val);
void __pv_queued_spin_unlock(struct qspinlock *lock);
void __pv_queued_spin_unlock_slowpath(struct qspinlock *lock, u8 locked);
void __raw_callee_save___pv_queued_spin_unlock(void);
}
void __pv_init_lock_hash(void);
