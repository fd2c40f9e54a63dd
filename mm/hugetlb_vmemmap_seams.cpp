/*
 * Stand-ins for the HugeTLB steps around memory-map population: there is no
 * HugeTLB pool yet, so no boot huge page is pre-optimised and both steps
 * have nothing to do.
 */
#include <vorex/compiler.h>

#include "sparse.h"

__weak void hugetlb_vmemmap_init_early(int nid) {}
__weak void hugetlb_vmemmap_init_late(int nid) {}
