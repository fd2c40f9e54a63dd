/* TLB flushing. Only this CPU's translations exist yet. */
#pragma once

/* All of this CPU's translations, global ones included. */
void __flush_tlb_all(void);
void flush_tlb_all(void);
/* One kernel page. */
void flush_tlb_one_kernel(unsigned long addr);
/* Drop the translations of kernel addresses [start, end] on every CPU. */
void flush_tlb_kernel_range(unsigned long start, unsigned long end);
