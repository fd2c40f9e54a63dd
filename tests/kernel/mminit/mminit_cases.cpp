// What start-up left behind once it reached its end: the page allocator
// running on real per-CPU lists with watermarks and counter thresholds,
// boot memory handed over, the direct map and memory map covering all RAM,
// and the kernel's address-space record.
#include <asm/e820.h>
#include <asm/pgtable.h>
#include <asm/setup.h>
#include <vorex/gfp.h>
#include <vorex/memblock.h>
#include <vorex/mm.h>
#include <vorex/mm_types.h>
#include <vorex/mmzone.h>
#include <vorex/vmstat.h>

#include "../ktest.h"
#include "../../../mm/page_alloc.h"

extern unsigned long max_pfn, max_low_pfn, max_pfn_mapped, _brk_end;
DECLARE_PER_CPU(struct per_cpu_nodestat, boot_nodestats);
extern "C" char _edata[];

// The late steps ran: full allocation mask, per-CPU lists of their own with
// a batch, watermarks and thresholds computed by the initcalls.
KTEST(mminit, late_state)
{
	struct zone *zone;

	KT_EXPECT_EQ(allowed_gfp_bits, __GFP_BITS_MASK);
	KT_EXPECT(memblock_handed_over);
	KT_EXPECT(contig_page_data.per_cpu_nodestats != &boot_nodestats);
	int populated = 0;
	for_each_populated_zone(zone) {
		populated++;
		KT_EXPECT(zone->per_cpu_pageset != &boot_pageset);
		KT_EXPECT(zone->per_cpu_zonestats != &boot_zonestats);
		KT_EXPECT(this_cpu_ptr(zone->per_cpu_pageset)->batch >= 1);
		KT_EXPECT(min_wmark_pages(zone) > 0);
		KT_EXPECT(high_wmark_pages(zone) > low_wmark_pages(zone));
		KT_EXPECT(this_cpu_ptr(zone->per_cpu_zonestats)->stat_threshold > 0);
		KT_EXPECT(zone_managed_pages(zone) <= zone->present_pages);
	}
	KT_EXPECT(populated >= 2);
	// The vmalloc area's upper tables, made at the hand-over, are counted.
	KT_EXPECT(global_node_page_state(NR_PAGETABLE) > 0);
}

// Every RAM frame of the map is directly mapped, has a descriptor in the
// zone that spans it, and the frame limits follow the map.
KTEST(mminit, ram_mapped_and_described)
{
	KT_EXPECT_EQ(max_pfn, e820__end_of_ram_pfn());
	KT_EXPECT_EQ(max_low_pfn, max_pfn);
	KT_EXPECT(max_pfn_mapped >= max_pfn);
	unsigned long frames = 0, bad = 0, unmapped = 0;
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *e = &e820_table->entries[i];
		if (e->type != E820_TYPE_RAM)
			continue;
		unsigned long start = PFN_UP(e->addr), end = PFN_DOWN(e->addr + e->size);
		if (start >= end)
			continue;
		if (!pfn_range_is_mapped(start, end))
			unmapped++;
		for (unsigned long pfn = start; pfn < end; pfn++) {
			frames++;
			if (!pfn_valid(pfn) || !zone_spans_pfn(page_zone(pfn_to_page(pfn)), pfn))
				bad++;
		}
	}
	KT_EXPECT_EQ(unmapped, 0);
	KT_EXPECT_EQ(bad, 0);
	KT_EXPECT_EQ(frames, contig_page_data.node_present_pages);
}

// The kernel's address-space record holds the image's addresses.
KTEST(mminit, init_mm_image)
{
	KT_EXPECT_EQ(init_mm.start_code, reinterpret_cast<unsigned long>(_text));
	KT_EXPECT_EQ(init_mm.end_code, reinterpret_cast<unsigned long>(_etext));
	KT_EXPECT_EQ(init_mm.end_data, reinterpret_cast<unsigned long>(_edata));
	KT_EXPECT(init_mm.brk >= reinterpret_cast<unsigned long>(__brk_base));
	KT_EXPECT(init_mm.brk <= reinterpret_cast<unsigned long>(__brk_limit));
}

// All four zones, populated or not, then the end; zone-list scans stop at
// the first zone at or below the index, or at the terminator.
KTEST(mminit, zone_iteration)
{
	struct zone *zone;
	int n = 0;
	for_each_zone(zone) {
		KT_EXPECT(zone == &contig_page_data.node_zones[n]);
		n++;
	}
	KT_EXPECT_EQ(n, MAX_NR_ZONES);
	KT_EXPECT(next_online_pgdat(first_online_pgdat()) == nullptr);

	struct zoneref *refs = contig_page_data.node_zonelists[0]._zonerefs;
	for (int highest = 0; highest < MAX_NR_ZONES; highest++) {
		struct zoneref *z = __next_zones_zonelist(refs, highest, nullptr);
		KT_EXPECT(z->zone_idx <= highest);
		for (struct zoneref *p = refs; p < z; p++)
			KT_EXPECT(p->zone_idx > highest);
	}
}

// The node's LRU vector: four empty lists, the unevictable one poisoned.
KTEST(mminit, lruvec)
{
	struct lruvec *lruvec = &contig_page_data.__lruvec;
	for (int lru = 0; lru < LRU_UNEVICTABLE; lru++)
		KT_EXPECT(list_empty(&lruvec->lists[lru]));
	KT_EXPECT_EQ(reinterpret_cast<unsigned long>(lruvec->lists[LRU_UNEVICTABLE].next), 0xdead000000000100UL);
	KT_EXPECT_EQ(reinterpret_cast<unsigned long>(lruvec->lists[LRU_UNEVICTABLE].prev), 0xdead000000000122UL);
	KT_EXPECT(lruvec->pgdat == &contig_page_data);
	KT_EXPECT_EQ(lruvec->anon_cost + lruvec->file_cost + lruvec->flags, 0);
}
