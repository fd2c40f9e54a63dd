/*
 * The paravirtual operation table. Every slot holds a native routine until
 * a hypervisor guest layer overwrites it during early boot, before other
 * CPUs start. Built so far: the interrupt-flag and spin-lock groups.
 */
#pragma once

#include <vorex/types.h>

struct qspinlock;

/*
 * A slot called through a wrapper that preserves every caller-clobbered
 * register except the result register, so call sites spill nothing.
 */
struct paravirt_callee_save {
	void *func;
};

struct pv_info {
	u16 extra_user_64bit_cs; /* user 64-bit code selector */
	const char *name;
};

struct pv_irq_ops {
	struct paravirt_callee_save save_fl;
	struct paravirt_callee_save irq_disable;
	struct paravirt_callee_save irq_enable;
	void (*safe_halt)(void);
	void (*halt)(void);
};

struct pv_lock_ops {
	void (*queued_spin_lock_slowpath)(struct qspinlock *lock, u32 val);
	struct paravirt_callee_save queued_spin_unlock;
	void (*wait)(u8 *ptr, u8 val);
	void (*kick)(int cpu);
	struct paravirt_callee_save vcpu_is_preempted;
};

struct paravirt_patch_template {
	struct pv_irq_ops irq;
	struct pv_lock_ops lock;
};

extern struct pv_info pv_info;
extern struct paravirt_patch_template pv_ops;

/*
 * Emits __raw_callee_save_<func>: saves the caller-clobbered registers but
 * RAX, aligns the stack, calls func and restores them. The frame pointer
 * keeps the wrapper visible to stack walks.
 */
#define __PV_CALLEE_SAVE_REGS_THUNK(func, sec)                                         \
	extern "C" void __raw_callee_save_##func(void);                                \
	asm(".pushsection " sec ", \"ax\"\n"                                           \
	    ".globl __raw_callee_save_" #func "\n"                                     \
	    ".type __raw_callee_save_" #func ", @function\n"                           \
	    ".p2align 4\n"                                                             \
	    "__raw_callee_save_" #func ":\n"                                           \
	    "push %rbp\n"                                                              \
	    "mov %rsp, %rbp\n"                                                         \
	    "push %rcx\n"                                                              \
	    "push %rdx\n"                                                              \
	    "push %rsi\n"                                                              \
	    "push %rdi\n"                                                              \
	    "push %r8\n"                                                               \
	    "push %r9\n"                                                               \
	    "push %r10\n"                                                              \
	    "push %r11\n"                                                              \
	    "and $-16, %rsp\n"                                                         \
	    "call " #func "\n"                                                         \
	    "lea -64(%rbp), %rsp\n"                                                    \
	    "pop %r11\n"                                                               \
	    "pop %r10\n"                                                               \
	    "pop %r9\n"                                                                \
	    "pop %r8\n"                                                                \
	    "pop %rdi\n"                                                               \
	    "pop %rsi\n"                                                               \
	    "pop %rdx\n"                                                               \
	    "pop %rcx\n"                                                               \
	    "pop %rbp\n"                                                               \
	    "ret\n"                                                                    \
	    ".size __raw_callee_save_" #func ", .-__raw_callee_save_" #func "\n"        \
	    ".popsection\n")

#define PV_CALLEE_SAVE_REGS_THUNK(func) __PV_CALLEE_SAVE_REGS_THUNK(func, ".text")

#define PV_CALLEE_SAVE(func) ((struct paravirt_callee_save){(void *)__raw_callee_save_##func})
