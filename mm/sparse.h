/* The sparse memory map's internal interfaces: boot buffer and population. */
#pragma once

#include <asm/pgtable.h>
#include <vorex/mmzone.h>

struct vmem_altmap;
struct dev_pagemap;

void *sparse_buffer_alloc(unsigned long size);
void memory_present(int nid, unsigned long start, unsigned long end);
void memblocks_present(void);
void mminit_validate_memmodel_limits(unsigned long *start_pfn, unsigned long *end_pfn);
void sparse_init_early_section(int nid, struct page *map, unsigned long pnum, unsigned long flags);

void *vmemmap_alloc_block(unsigned long size, int node);
void *vmemmap_alloc_block_buf(unsigned long size, int node, struct vmem_altmap *altmap);
struct page *__populate_section_memmap(unsigned long pfn, unsigned long nr_pages, int nid,
				       struct vmem_altmap *altmap, struct dev_pagemap *pgmap);

/* The architecture maps [start, end) of the descriptor array; 0 or a negative error. */
int vmemmap_populate(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap);

/* The HugeTLB steps around a node's population (pre-optimised boot huge pages). */
void hugetlb_vmemmap_init_early(int nid);
void hugetlb_vmemmap_init_late(int nid);

/* Generic builders of the descriptor array's page tables. */
void vmemmap_verify(pte_t *pte, int node, unsigned long start, unsigned long end);
pte_t *vmemmap_pte_populate(pmd_t *pmd, unsigned long addr, int node, struct vmem_altmap *altmap);
pmd_t *vmemmap_pmd_populate(pud_t *pud, unsigned long addr, int node);
pud_t *vmemmap_pud_populate(p4d_t *p4d, unsigned long addr, int node);
p4d_t *vmemmap_p4d_populate(pgd_t *pgd, unsigned long addr, int node);
pgd_t *vmemmap_pgd_populate(unsigned long addr, int node);
int vmemmap_populate_basepages(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap);
int vmemmap_populate_hugepages(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap);
/* The architecture's 2 MiB hooks: install a new block, or reuse an existing
 * leaf (true) for [addr, next). */
void vmemmap_set_pmd(pmd_t *pmd, void *p, int node, unsigned long addr, unsigned long next);
bool vmemmap_check_pmd(pmd_t *pmd, int node, unsigned long addr, unsigned long next);
