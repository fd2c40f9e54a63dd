/*
 * The sparse memory map: 128 MiB sections grouped in roots of 256, each
 * present section holding its descriptors (populated in the vmemmap at
 * boot) and a usage record with its sub-section map and pageblock flags.
 * This file holds the sections and their lookups; sparse_boot.cpp builds
 * them at boot.
 */
#include <asm/setup.h>
#include <asm/page_types.h>

#include "sparse.h"

struct mem_section **mem_section;
unsigned long __highest_present_section_nr;

unsigned int sparse_max_physmem_bits(void)
{
	return pgtable_l5_enabled() ? MAX_PHYSMEM_BITS_L5 : MAX_PHYSMEM_BITS_L4;
}

/* ---- Lookups ------------------------------------------------------------- */

bool pfn_valid(unsigned long pfn)
{
	if (pfn_to_section_nr(pfn) >= nr_mem_sections())
		return false;
	struct mem_section *ms = __pfn_to_section(pfn);
	if (!valid_section(ms))
		return false;
	/* Early sections have descriptors for every frame, tails included. */
	return early_section(ms) || pfn_section_valid(ms, pfn);
}

unsigned long *section_pageblock_flags(unsigned long pfn)
{
	return __pfn_to_section(pfn)->usage->pageblock_flags;
}

/* Marks the sub-sections of [pfn, pfn + nr_pages) that hold memory. */
void subsection_map_init(unsigned long pfn, unsigned long nr_pages)
{
	unsigned long end = pfn + nr_pages;

	while (pfn < end) {
		unsigned long next = (pfn | ~PAGE_SECTION_MASK) + 1;
		if (next > end)
			next = end;
		struct mem_section *ms = __pfn_to_section(pfn);
		if (ms && ms->usage) {
			int idx = subsection_map_index(pfn);
			int last = subsection_map_index(next - 1);
			for (int i = idx; i <= last; i++)
				ms->usage->subsection_map[i / 64] |= 1UL << (i % 64);
		}
		pfn = next;
	}
}

