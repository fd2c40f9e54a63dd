// Seam: page-table descriptors come with the page allocator, which does not
// exist yet; until then no address space but the kernel's has a top-level
// table, so the PGD list is empty and a walk over it finds nothing.
#include <vorex/compiler.h>

#include "../arch/x86/mm/mm_internal.h"

__weak void pgd_list_walk(void (*fn)(pgd_t *pgd, struct mm_struct *mm, void *arg), void *arg) {}
