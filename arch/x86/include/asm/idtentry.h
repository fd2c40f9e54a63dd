/*
 * Exception and interrupt entry points.
 *
 * Every IDT vector has an assembly stub asm_<handler> that builds the
 * pt_regs frame and calls the C handler <handler>. The DECLARE_IDTENTRY*
 * list at the end of this file is read twice: in C it declares the stubs
 * and handlers, and the entry code includes it in assembly to emit the
 * stubs themselves. The DEFINE_IDTENTRY* macros give each handler shape its
 * C prologue and epilogue; the handler body follows the macro:
 *
 *	DEFINE_IDTENTRY(exc_overflow)
 *	{
 *		do_error_trap(regs, 0, "overflow", X86_TRAP_OF, SIGSEGV, 0, nullptr);
 *	}
 *
 * Shapes:
 *  IDTENTRY		no error code; irqentry_enter/exit around the body
 *  IDTENTRY_ERRORCODE	with the processor's error code
 *  IDTENTRY_RAW	no accounting: the body does its own (int3, #UD, #PF)
 *  IDTENTRY_RAW_ERRORCODE
 *  IDTENTRY_IRQ	external vectors: the 8-byte slot's vector as error code,
 *			body on the interrupt stack inside irq_enter/exit_rcu
 *  IDTENTRY_SYSVEC	system vectors, body on the interrupt stack
 *  IDTENTRY_SYSVEC_SIMPLE  system vectors that stay on the current stack
 *			and only raise the hard-interrupt count
 *  IDTENTRY_DEBUG / IDTENTRY_MCE  IST vectors 1 and 18: from kernel mode the
 *			handler runs on its IST stack after paranoid_entry;
 *			from user mode noist_<handler> runs on the task stack
 *  IDTENTRY_DF		double fault: always paranoid, with error code
 *  IDTENTRY_NMI	NMI: its own stub with the nesting protocol
 */
#pragma once

#include <asm/irq_vectors.h>
#include <asm/trapnr.h>

/* Optional instructions the entry code uses (bits of entry_caps). */
#define ENTRY_CAP_SMAP		0x1	/* CLAC on entry */
#define ENTRY_CAP_FSGSBASE	0x2	/* paranoid entries read and write GS with RDGSBASE/WRGSBASE */
#define ENTRY_CAP_NULL_SEG	0x4	/* a null selector load keeps the old base */

/* Size of a slot in irq_entries_start and spurious_entries_start. */
#define IDT_ALIGN 8

#ifndef __ASSEMBLER__

#include <asm/irq_stack.h>
#include <asm/ptrace.h>
#include <vorex/compiler.h>
#include <vorex/entry-common.h>
#include <vorex/hardirq.h>
#include <vorex/types.h>

/* Code that runs before entry accounting is done: no tracing, no probes. */
#ifndef noinstr
#define noinstr __attribute__((__section__(".noinstr.text"), __noinline__, __no_instrument_function__))
#endif

#define DECLARE_IDTENTRY(vector, func)                                                                                 \
	extern "C" void asm_##func(void);                                                                              \
	extern "C" void func(struct pt_regs *regs)

#define DECLARE_IDTENTRY_ERRORCODE(vector, func)                                                                       \
	extern "C" void asm_##func(void);                                                                              \
	extern "C" void func(struct pt_regs *regs, unsigned long error_code)

#define DECLARE_IDTENTRY_RAW(vector, func) DECLARE_IDTENTRY(vector, func)
#define DECLARE_IDTENTRY_RAW_ERRORCODE(vector, func) DECLARE_IDTENTRY_ERRORCODE(vector, func)
#define DECLARE_IDTENTRY_IRQ(vector, func) DECLARE_IDTENTRY_ERRORCODE(vector, func)
#define DECLARE_IDTENTRY_SYSVEC(vector, func) DECLARE_IDTENTRY(vector, func)

/* IST vectors: the kernel-mode handler and its user-mode twin. */
#define DECLARE_IDTENTRY_IST(vector, func)                                                                             \
	DECLARE_IDTENTRY_RAW(vector, func);                                                                            \
	extern "C" void noist_##func(struct pt_regs *regs)

#define DECLARE_IDTENTRY_DEBUG(vector, func) DECLARE_IDTENTRY_IST(vector, func)
#define DECLARE_IDTENTRY_MCE(vector, func) DECLARE_IDTENTRY_IST(vector, func)
#define DECLARE_IDTENTRY_DF(vector, func) DECLARE_IDTENTRY_RAW_ERRORCODE(vector, func)
#define DECLARE_IDTENTRY_NMI(vector, func) DECLARE_IDTENTRY_RAW(vector, func)

/* Plain entry: accounting around the body. */
#define DEFINE_IDTENTRY(func)                                                                                          \
	static __always_inline void __##func(struct pt_regs *regs);                                                    \
	extern "C" __visible noinstr void func(struct pt_regs *regs)                                                   \
	{                                                                                                              \
		irqentry_state_t state = irqentry_enter(regs);                                                         \
		__##func(regs);                                                                                        \
		irqentry_exit(regs, state);                                                                            \
	}                                                                                                              \
	static __always_inline void __##func(struct pt_regs *regs)

#define DEFINE_IDTENTRY_ERRORCODE(func)                                                                                \
	static __always_inline void __##func(struct pt_regs *regs, unsigned long error_code);                          \
	extern "C" __visible noinstr void func(struct pt_regs *regs, unsigned long error_code)                         \
	{                                                                                                              \
		irqentry_state_t state = irqentry_enter(regs);                                                         \
		__##func(regs, error_code);                                                                            \
		irqentry_exit(regs, state);                                                                            \
	}                                                                                                              \
	static __always_inline void __##func(struct pt_regs *regs, unsigned long error_code)

/* The body is the handler; it does its own entry accounting. */
#define DEFINE_IDTENTRY_RAW(func) extern "C" __visible noinstr void func(struct pt_regs *regs)

#define DEFINE_IDTENTRY_RAW_ERRORCODE(func)                                                                            \
	extern "C" __visible noinstr void func(struct pt_regs *regs, unsigned long error_code)

/*
 * External interrupt: the stub passes the slot's vector (sign-extended from a
 * byte) as the error code; the body gets it as 0x20..0xff.
 */
#define DEFINE_IDTENTRY_IRQ(func)                                                                                      \
	static void __##func(struct pt_regs *regs, u32 vector);                                                        \
	extern "C" __visible noinstr void func(struct pt_regs *regs, unsigned long error_code)                         \
	{                                                                                                              \
		irqentry_state_t state = irqentry_enter(regs);                                                         \
		u32 vector = u8(error_code);                                                                           \
		run_irq_on_irqstack_cond(__##func, regs, vector);                                                      \
		irqentry_exit(regs, state);                                                                            \
	}                                                                                                              \
	static noinline void __##func(struct pt_regs *regs, u32 vector)

#define DEFINE_IDTENTRY_SYSVEC(func)                                                                                   \
	static void __##func(struct pt_regs *regs);                                                                    \
	extern "C" __visible noinstr void func(struct pt_regs *regs)                                                   \
	{                                                                                                              \
		irqentry_state_t state = irqentry_enter(regs);                                                         \
		run_sysvec_on_irqstack_cond(__##func, regs);                                                           \
		irqentry_exit(regs, state);                                                                            \
	}                                                                                                              \
	static noinline void __##func(struct pt_regs *regs)

/* Short system vectors: no stack switch, only the hard-interrupt count. */
#define DEFINE_IDTENTRY_SYSVEC_SIMPLE(func)                                                                            \
	static __always_inline void __##func(struct pt_regs *regs);                                                    \
	extern "C" __visible noinstr void func(struct pt_regs *regs)                                                   \
	{                                                                                                              \
		irqentry_state_t state = irqentry_enter(regs);                                                         \
		__irq_enter_raw();                                                                                     \
		__##func(regs);                                                                                        \
		__irq_exit_raw();                                                                                      \
		irqentry_exit(regs, state);                                                                            \
	}                                                                                                              \
	static __always_inline void __##func(struct pt_regs *regs)

#define DEFINE_IDTENTRY_IST(func) DEFINE_IDTENTRY_RAW(func)
#define DEFINE_IDTENTRY_NOIST(func) DEFINE_IDTENTRY_RAW(noist_##func)
#define DEFINE_IDTENTRY_DF(func) DEFINE_IDTENTRY_RAW_ERRORCODE(func)
#define DEFINE_IDTENTRY_NMI(func) DEFINE_IDTENTRY_RAW(func)
#define DEFINE_IDTENTRY_DEBUG(func) DEFINE_IDTENTRY_IST(func)
#define DEFINE_IDTENTRY_DEBUG_USER(func) DEFINE_IDTENTRY_NOIST(func)
#define DEFINE_IDTENTRY_MCE(func) DEFINE_IDTENTRY_IST(func)
#define DEFINE_IDTENTRY_MCE_USER(func) DEFINE_IDTENTRY_NOIST(func)

extern "C" unsigned char entry_caps;

/* The 8-byte slots of the external and unassigned system vectors. */
extern "C" char irq_entries_start[];
extern "C" char spurious_entries_start[];

/* NMI that caused a VM exit: the NMI handler on the current stack. */
extern "C" void asm_exc_nmi_kvm_vmx(void);
extern "C" void exc_nmi_kvm_vmx(struct pt_regs *regs);

/* Hypervisor callback stubs, installed by guest drivers on free system
 * vectors. */
extern "C" void asm_sysvec_hyperv_callback(void);
extern "C" void asm_sysvec_hyperv_reenlightenment(void);
extern "C" void asm_sysvec_hyperv_stimer0(void);
extern "C" void asm_sysvec_xen_hvm_callback(void);
extern "C" void asm_sysvec_kvm_asyncpf_interrupt(void);

#else /* __ASSEMBLER__ */

/* The entry code defines these assembler macros before including us. */
#define DECLARE_IDTENTRY(vector, func) idtentry vector asm_##func func has_error_code=0
#define DECLARE_IDTENTRY_ERRORCODE(vector, func) idtentry vector asm_##func func has_error_code=1
#define DECLARE_IDTENTRY_RAW(vector, func) DECLARE_IDTENTRY(vector, func)
#define DECLARE_IDTENTRY_RAW_ERRORCODE(vector, func) DECLARE_IDTENTRY_ERRORCODE(vector, func)
#define DECLARE_IDTENTRY_IRQ(vector, func) idtentry_irq vector func
#define DECLARE_IDTENTRY_SYSVEC(vector, func) idtentry_sysvec vector func
#define DECLARE_IDTENTRY_DEBUG(vector, func) idtentry_mce_db vector asm_##func func
#define DECLARE_IDTENTRY_MCE(vector, func) idtentry_mce_db vector asm_##func func
#define DECLARE_IDTENTRY_DF(vector, func) idtentry_df vector asm_##func func
/* The NMI stub is written out by hand. */
#define DECLARE_IDTENTRY_NMI(vector, func)

#endif /* __ASSEMBLER__ */

/* Every vector's stub and handler. */
#ifndef __ASSEMBLER__
#include <asm/idtentry_list.h>
#endif
