/* Debug registers. */
#pragma once

#include <asm/cpufeature.h>
#include <vorex/compiler.h>
#include <vorex/percpu.h>

#define DR6_RESERVED	0xffff0ff0UL	/* DR6 after reset; bits read 1 when clear */
#define DR_TRAP_BITS	0xfUL		/* breakpoints 0-3 hit */
#define DR_BUS_LOCK	0x800UL
#define DR_STEP		0x4000UL	/* single step */
#define DR7_FIXED_1	0x400UL
#define DR_GLOBAL_ENABLE_MASK 0xaaUL

/* This CPU's hardware-breakpoint enables, kept by the breakpoint code. */
DECLARE_PER_CPU(unsigned long, cpu_dr7);

static __always_inline bool hw_breakpoint_active(void)
{
	return __this_cpu_read(cpu_dr7) & DR_GLOBAL_ENABLE_MASK;
}

#ifdef VOREX_HOST_TEST
/* Host unit tests model the two registers. */
extern unsigned long host_dr6, host_dr7;
static inline unsigned long native_get_debugreg6(void) { return host_dr6; }
static inline void native_set_debugreg6(unsigned long v) { host_dr6 = v; }
static inline unsigned long native_get_debugreg7(void) { return host_dr7; }
static inline void native_set_debugreg7(unsigned long v) { host_dr7 = v; }
#else
static __always_inline unsigned long native_get_debugreg6(void)
{
	unsigned long v;
	asm volatile("mov %%db6, %0" : "=r"(v));
	return v;
}
static __always_inline void native_set_debugreg6(unsigned long v)
{
	asm volatile("mov %0, %%db6" : : "r"(v));
}
static __always_inline unsigned long native_get_debugreg7(void)
{
	unsigned long v;
	asm volatile("mov %%db7, %0" : "=r"(v));
	return v;
}
static __always_inline void native_set_debugreg7(unsigned long v)
{
	asm volatile("mov %0, %%db7" : : "r"(v));
}

#endif

/*
 * Turns breakpoints off for an entry that must not hit them, returning what
 * to restore. Under a hypervisor with none enabled DR7 is not touched (its
 * accesses may exit).
 */
static __always_inline unsigned long local_db_save(void)
{
	if (boot_cpu_has(X86_FEATURE_HYPERVISOR) && !hw_breakpoint_active())
		return 0;

	unsigned long dr7 = native_get_debugreg7() & ~DR7_FIXED_1;
	if (dr7)
		native_set_debugreg7(DR7_FIXED_1);
	return dr7;
}

static __always_inline void local_db_restore(unsigned long dr7)
{
	if (dr7)
		native_set_debugreg7(dr7);
}
