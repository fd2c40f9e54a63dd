/* Interrupt flag save, disable and restore. */
#pragma once

#include <vorex/compiler.h>

#ifdef VOREX_HOST_TEST
/* Host unit tests run in user space: there is no interrupt flag to touch. */
static __always_inline unsigned long arch_local_save_flags(void) { return 0x200; }
static __always_inline void arch_local_irq_disable(void) {}
static __always_inline void arch_local_irq_enable(void) {}
static __always_inline void arch_local_irq_restore(unsigned long) {}
static __always_inline unsigned long native_save_fl(void) { return 0x200; }
static __always_inline void native_irq_disable(void) {}
static __always_inline void native_irq_enable(void) {}
#else
/* The instructions themselves: the paravirtual table's native defaults. */
static __always_inline unsigned long native_save_fl(void)
{
	unsigned long flags;
	asm volatile("pushf ; pop %0" : "=rm"(flags) : : "memory");
	return flags;
}
static __always_inline void native_irq_disable(void) { asm volatile("cli" : : : "memory"); }
static __always_inline void native_irq_enable(void) { asm volatile("sti" : : : "memory"); }

static __always_inline unsigned long arch_local_save_flags(void) { return native_save_fl(); }
static __always_inline void arch_local_irq_disable(void) { native_irq_disable(); }
static __always_inline void arch_local_irq_enable(void) { native_irq_enable(); }
static __always_inline void arch_local_irq_restore(unsigned long flags)
{
	if (flags & 0x200)
		arch_local_irq_enable();
}
#endif

static __always_inline unsigned long arch_local_irq_save(void)
{
	unsigned long flags = arch_local_save_flags();
	arch_local_irq_disable();
	return flags;
}

static __always_inline bool arch_irqs_disabled_flags(unsigned long flags) { return !(flags & 0x200); }

#define local_irq_save(flags) ((flags) = arch_local_irq_save())
#define local_irq_restore(flags) arch_local_irq_restore(flags)
#define local_irq_disable() arch_local_irq_disable()
#define local_irq_enable() arch_local_irq_enable()
#define irqs_disabled() arch_irqs_disabled_flags(arch_local_save_flags())
