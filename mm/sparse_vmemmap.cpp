/*
 * Populating the virtually mapped memory map at boot: descriptor memory
 * comes from the node's buffer first, else straight from boot memory (the
 * map is only built before the slab allocator exists). The page tables of
 * the map are built in sparse_vmemmap_tables.cpp.
 */
#include <vorex/memblock.h>
#include <vorex/mm.h>

#include "sparse.h"

void *vmemmap_alloc_block(unsigned long size, int node)
{
	return memblock_alloc_try_nid_raw(size, size, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE, node);
}

void *vmemmap_alloc_block_buf(unsigned long size, int node, struct vmem_altmap *altmap)
{
	void *ptr = sparse_buffer_alloc(size);
	if (!ptr)
		ptr = vmemmap_alloc_block(size, node);
	return ptr;
}

struct page *__populate_section_memmap(unsigned long pfn, unsigned long nr_pages, int nid,
				       struct vmem_altmap *altmap, struct dev_pagemap *pgmap)
{
	unsigned long start = reinterpret_cast<unsigned long>(pfn_to_page(pfn));
	unsigned long end = start + nr_pages * sizeof(struct page);

	if (vmemmap_populate(start, end, nid, altmap))
		return nullptr;
	return pfn_to_page(pfn);
}
