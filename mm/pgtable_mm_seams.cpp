// Seams for what the kernel page-table code needs of subsystems that do not
// exist yet. The RAM frame limits the boot-time set-up records: none is set.
#include <vorex/compiler.h>

#include <asm/pgalloc.h>

#include "../arch/x86/mm/mm_internal.h"

__weak unsigned long max_pfn;
__weak unsigned long max_low_pfn;

// Seam: the node statistic of page-table pages (NR_PAGETABLE) is not kept
// until the statistics counters exist.
__weak void pagetable_nr_stat_add(long pages) {}

// Seam: the sparse memory model is not built; the memory map set-up runs
// without its section bookkeeping.
__weak void sparse_init(void) {}
