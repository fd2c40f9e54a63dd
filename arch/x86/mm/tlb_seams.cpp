// Seam: local TLB flushes, until TLB management with its address-space
// identifiers exists. Everything is flushed on this CPU only.
#include <asm/processor-flags.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <vorex/compiler.h>

#include "mm_internal.h"

// All of this CPU's translations, global ones included: toggling PGE flushes
// everything; without PGE a CR3 reload does.
__weak void __flush_tlb_all(void)
{
	unsigned long cr4 = native_read_cr4();

	if (cr4 & X86_CR4_PGE) {
		native_write_cr4(cr4 ^ X86_CR4_PGE);
		native_write_cr4(cr4);
	} else {
		native_write_cr3(__native_read_cr3());
	}
}

__weak void flush_tlb_one_kernel(unsigned long addr)
{
	asm volatile("invlpg (%0)" : : "r"(addr) : "memory");
}

__weak void flush_tlb_all(void)
{
	__flush_tlb_all();
}

// Kernel ranges: page by page up to 33 pages, everything beyond (only this
// CPU exists to be told).
__weak void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	if (end - start > 33 * PAGE_SIZE) {
		__flush_tlb_all();
		return;
	}
	for (unsigned long a = start & PAGE_MASK; a < end; a += PAGE_SIZE)
		flush_tlb_one_kernel(a);
}
