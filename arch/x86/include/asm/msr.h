/* Model-specific register access. */
#pragma once

#include <vorex/compiler.h>
#include <asm/asm.h>
#include <asm/msr-index.h>

#ifdef VOREX_HOST_TEST
/* Host unit tests model the registers (tests/unit/host/x86_cpu_host.cpp). */
unsigned long long host_read_msr(unsigned int msr);
void host_write_msr(unsigned int msr, unsigned long long val);
/* -EIO for an MSR the model does not hold (a read stores 0). */
int host_read_msr_safe(unsigned int msr, unsigned long long *val);
int host_write_msr_safe(unsigned int msr, unsigned long long val);
static inline unsigned long long native_read_msr(unsigned int msr) { return host_read_msr(msr); }
static inline void native_write_msr(unsigned int msr, unsigned long long val) { host_write_msr(msr, val); }
#else
/*
 * Unchecked accesses: an MSR that does not exist is not expected here. The
 * fault is fixed up with a warning (once per direction); a failed read
 * returns 0.
 */
static __always_inline unsigned long long native_read_msr(unsigned int msr)
{
	unsigned int lo, hi;
	asm volatile("1: rdmsr\n"
		     "2:\n"
		     _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_RDMSR)
		     : "=a"(lo), "=d"(hi) : "c"(msr));
	return lo | ((unsigned long long)hi << 32);
}
static __always_inline void native_write_msr(unsigned int msr, unsigned long long val)
{
	asm volatile("1: wrmsr\n"
		     "2:\n"
		     _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_WRMSR)
		     : : "c"(msr), "a"((unsigned int)val), "d"((unsigned int)(val >> 32)) : "memory");
}
#endif
