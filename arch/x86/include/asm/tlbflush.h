/* TLB flushing. Only this CPU's translations exist yet. */
#pragma once

/* All of this CPU's translations, global ones included. */
void __flush_tlb_all(void);
void flush_tlb_all(void);
/* One kernel page. */
void flush_tlb_one_kernel(unsigned long addr);
/* Drop the translations of kernel addresses [start, end] on every CPU. */
void flush_tlb_kernel_range(unsigned long start, unsigned long end);

#include <vorex/percpu.h>
#include <vorex/types.h>

/* Per-CPU TLB and control-register state. */
struct tlb_state {
	/* Kernel address-space identifiers whose user twin needs a flush. */
	u16 user_pcid_flush_mask;
	/* The last value written to CR4 on this CPU: all updates go through it. */
	unsigned long cr4;
};
DECLARE_PER_CPU_ALIGNED(struct tlb_state, cpu_tlbstate);

/* This CPU's CR4 as last written. */
unsigned long cr4_read_shadow(void);
extern "C" void cr4_init_shadow(void);
void cr4_update_irqsoff(unsigned long set, unsigned long clear);
void cr4_set_bits(unsigned long mask);
void cr4_clear_bits(unsigned long mask);
