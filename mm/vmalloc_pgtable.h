/* Writing and clearing the kernel page-table entries behind vmalloc, vmap,
 * vm_map_ram and ioremap ranges. Only vunmap_range flushes the TLB. */
#pragma once

#include <asm/pgtable.h>
#include <vorex/types.h>
#include <vorex/vmalloc.h>

struct page;

/* Page-table levels a walk created or cleared entries at. */
typedef unsigned int pgtbl_mod_mask;
#define PGTBL_PGD_MODIFIED (1u << 0)
#define PGTBL_P4D_MODIFIED (1u << 1)
#define PGTBL_PUD_MODIFIED (1u << 2)
#define PGTBL_PMD_MODIFIED (1u << 3)
#define PGTBL_PTE_MODIFIED (1u << 4)
/* The level shared between address spaces: its changes are copied to all. */
static inline pgtbl_mod_mask arch_page_table_sync_mask(void)
{
	return pgtable_l5_enabled() ? PGTBL_PGD_MODIFIED : PGTBL_P4D_MODIFIED;
}

/* Cleared by "nohugevmalloc": vmalloc maps 4 KiB pages only. */
extern bool vmap_allow_huge;
/* Largest page shift of ioremap and vmap_page_range; 12 after "nohugeiomap". */
extern unsigned int ioremap_max_page_shift;

/* Physically contiguous [phys, phys + end - addr) at [addr, end); 0 or -ENOMEM. */
int vmap_range_noflush(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot,
		       unsigned int max_page_shift);
/* pages[0..] one 4 KiB entry each; 0, -ENOMEM, -EBUSY or -EINVAL. */
int vmap_small_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages);
/* Runs of 2^(page_shift - 12) pages, each mapped as one entry of that size. */
int __vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
			       unsigned int page_shift);
int vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
			     unsigned int page_shift);
int vmap_pages_range(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
		     unsigned int page_shift);

/* Clear the entries of [start, end); page tables stay. */
void __vunmap_range_noflush(unsigned long start, unsigned long end);
void vunmap_range_noflush(unsigned long start, unsigned long end);
/* vmap_page_range (vorex/vmalloc.h) adds no-execute and maps pages up to
 * ioremap_max_page_shift; vunmap_range flushes the TLB after clearing. */
