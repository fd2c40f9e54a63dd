/* Processor identification and state helpers. */
#pragma once

#include <vorex/compiler.h>
#include <asm/processor-flags.h>
#include <asm/special_insns.h>

static __always_inline void native_cpuid(unsigned int *eax, unsigned int *ebx,
					 unsigned int *ecx, unsigned int *edx)
{
	asm volatile("cpuid" : "=a"(*eax), "=b"(*ebx), "=c"(*ecx), "=d"(*edx) : "0"(*eax), "2"(*ecx) : "memory");
}

static inline unsigned int cpuid_edx(unsigned int op)
{
	unsigned int eax = op, ebx, ecx = 0, edx;
	native_cpuid(&eax, &ebx, &ecx, &edx);
	return edx;
}

static inline unsigned int cpuid_ecx(unsigned int op)
{
	unsigned int eax = op, ebx, ecx = 0, edx;
	native_cpuid(&eax, &ebx, &ecx, &edx);
	return ecx;
}
