// Seams for what the kernel page-table code needs of subsystems that do not
// exist yet.
#include <vorex/compiler.h>

#include <asm/pgalloc.h>

#include "../arch/x86/mm/mm_internal.h"

// Seam: the node statistic of page-table pages (NR_PAGETABLE) is not kept
// until the statistics counters exist.
__weak void pagetable_nr_stat_add(long pages) {}
