/* The sparse memory map's internal interfaces: boot buffer and population. */
#pragma once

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
