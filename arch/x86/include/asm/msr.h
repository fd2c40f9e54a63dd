/* Model-specific register access. */
#pragma once

#include <vorex/compiler.h>
#include <asm/msr-index.h>

static __always_inline unsigned long long native_read_msr(unsigned int msr)
{
	unsigned int lo, hi;
	asm volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(msr));
	return lo | ((unsigned long long)hi << 32);
}
static __always_inline void native_write_msr(unsigned int msr, unsigned long long val)
{
	asm volatile("wrmsr" : : "c"(msr), "a"((unsigned int)val), "d"((unsigned int)(val >> 32)) : "memory");
}
