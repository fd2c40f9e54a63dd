/* TLB flushing. */
#pragma once

/* Drop the translations of kernel addresses [start, end] on every CPU. */
void flush_tlb_kernel_range(unsigned long start, unsigned long end);
