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

#include <vorex/types.h>

/*
 * Per-CPU identification record. Only its leading fields, through the
 * address widths, exist until CPU identification is built; a width of 0
 * means "not yet known".
 */
struct cpuinfo_x86 {
	u8 x86_model;
	u8 x86;
	u8 x86_vendor;
	u8 x86_reserved;
	u8 x86_stepping;
	int x86_tlbsize;
	u32 vmx_capability[5];
	u8 x86_virt_bits;
	u8 x86_phys_bits;
	u32 microcode;
};

#define X86_VENDOR_INTEL 0

extern "C" struct cpuinfo_x86 boot_cpu_data;
