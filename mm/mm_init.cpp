/*
 * Memory map initialisation: zone ranges and the movable zone, node and
 * zone sizes, one descriptor per frame with holes reserved, the hand-over
 * of free boot memory to the page allocator, and the sizing of large
 * boot-time hash tables.
 */
#include <vorex/bug.h>
#include <vorex/cmdline.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/kstrtox.h>
#include <vorex/memblock.h>
#include <vorex/panic.h>
#include <vorex/printk.h>
#include <vorex/string.h>
#include <vorex/vmalloc.h>

#include "mm_init.h"
#include "page_alloc.h"

unsigned long zone_lowest_pfn[MAX_NR_ZONES];
unsigned long zone_highest_pfn[MAX_NR_ZONES];
unsigned long movable_start_pfn;
unsigned long kernelcore_frames, kernelcore_percent;
unsigned long movablecore_frames, movablecore_percent;
/* "kernelcore=mirror": the boot memory allocator reads the same flag. */
bool mirrored_kernelcore;
bool &kernelcore_mirror = mirrored_kernelcore;
int movable_zone;
unsigned long boot_kernel_frames, boot_all_frames;
unsigned long highest_memmap_frame;
bool init_on_alloc_requested, init_on_free_requested;
unsigned long max_low_frame;
void *high_memory;

DEFINE_PER_CPU(struct per_cpu_nodestat, boot_nodestats);

static const char *const zone_names[MAX_NR_ZONES] = {"DMA", "DMA32", "Normal", "Movable"};

/* ---- Boot parameters ----------------------------------------------------- */

int cmdline_parse_core(char *p, unsigned long *core, unsigned long *percent)
{
	unsigned long long coremem;
	char *endptr;

	if (!p)
		return -EINVAL;
	coremem = simple_strtoull(p, &endptr, 0);
	if (*endptr == '%') {
		WARN_ON(coremem > 100);
		*percent = coremem;
	} else {
		coremem = memparse(p, &p);
		*core = coremem >> PAGE_SHIFT;
		*percent = 0UL;
	}
	return 0;
}

int cmdline_parse_kernelcore(char *p)
{
	if (p && !strcmp(p, "mirror")) {
		kernelcore_mirror = true;
		return 0;
	}
	return cmdline_parse_core(p, &kernelcore_frames, &kernelcore_percent);
}

int cmdline_parse_movablecore(char *p)
{
	return cmdline_parse_core(p, &movablecore_frames, &movablecore_percent);
}

int early_init_on_alloc(char *buf)
{
	return kstrtobool(buf, &init_on_alloc_requested);
}

int early_init_on_free(char *buf)
{
	return kstrtobool(buf, &init_on_free_requested);
}

int set_mminit_loglevel(char *str)
{
	return kstrtoint(str, 0, &mminit_verbosity);
}

early_param("kernelcore", cmdline_parse_kernelcore);
early_param("movablecore", cmdline_parse_movablecore);
early_param("init_on_alloc", early_init_on_alloc);
early_param("init_on_free", early_init_on_free);
early_param("mminit_loglevel", set_mminit_loglevel);

/* ---- Ranges -------------------------------------------------------------- */

void get_pfn_range_for_nid(unsigned int nid, unsigned long *start_pfn, unsigned long *end_pfn)
{
	unsigned long this_start_pfn, this_end_pfn;
	int i;

	*start_pfn = -1UL;
	*end_pfn = 0;
	for_each_mem_pfn_range(i, NUMA_NO_NODE, &this_start_pfn, &this_end_pfn, nullptr) {
		if (this_start_pfn < *start_pfn)
			*start_pfn = this_start_pfn;
		if (this_end_pfn > *end_pfn)
			*end_pfn = this_end_pfn;
	}
	if (*start_pfn == -1UL)
		*start_pfn = 0;
}

unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn)
{
	unsigned long nr_absent = end_pfn - start_pfn;
	unsigned long s, e;
	int i;

	for_each_mem_pfn_range(i, NUMA_NO_NODE, &s, &e, nullptr) {
		s = s < start_pfn ? start_pfn : (s > end_pfn ? end_pfn : s);
		e = e < start_pfn ? start_pfn : (e > end_pfn ? end_pfn : e);
		nr_absent -= e - s;
	}
	return nr_absent;
}

unsigned long node_map_pfn_alignment(void)
{
	return 0;
}

static unsigned long total_memory_frames(void)
{
	unsigned long start_pfn, end_pfn, total = 0;
	int i;
	for_each_mem_pfn_range(i, NUMA_NO_NODE, &start_pfn, &end_pfn, nullptr)
		total += end_pfn - start_pfn;
	return total;
}

/* The first frame of the movable zone, from "kernelcore" and "movablecore". */
void find_zone_movable_pfns_for_nodes(void)
{
	unsigned long totalpages = total_memory_frames();
	unsigned long start_pfn, end_pfn;
	unsigned long required_kernelcore, required_movablecore;
	int i;

	movable_start_pfn = 0;

	movable_zone = -1;
	for (int zone_index = ZONE_NORMAL; zone_index >= 0; zone_index--) {
		if (zone_highest_pfn[zone_index] > zone_lowest_pfn[zone_index]) {
			movable_zone = zone_index;
			break;
		}
	}

	if (kernelcore_mirror) {
		bool mem_below_4gb_not_mirrored = false;

		if (!memblock_has_mirror()) {
			pr_warn("The system has no mirror memory, ignore kernelcore=mirror.\n");
			goto out;
		}
		if (elfcorehdr_addr != ~0ULL) {
			pr_warn("The system is under kdump, ignore kernelcore=mirror.\n");
			goto out;
		}
		struct memblock_region *r;
		for_each_mem_region(r) {
			if (memblock_is_mirror(r))
				continue;
			unsigned long usable_startpfn = PFN_UP(r->base);
			if (usable_startpfn < 0x100000) {
				mem_below_4gb_not_mirrored = true;
				continue;
			}
			movable_start_pfn = movable_start_pfn ? (usable_startpfn < movable_start_pfn ? usable_startpfn :
									       movable_start_pfn) :
								usable_startpfn;
		}
		if (mem_below_4gb_not_mirrored)
			pr_warn("This configuration results in unmirrored kernel memory.\n");
		goto out2;
	}

	if (kernelcore_percent)
		kernelcore_frames = (kernelcore_percent * totalpages * 100) / 10000UL;
	if (movablecore_percent)
		movablecore_frames = (movablecore_percent * totalpages * 100) / 10000UL;

	if (movablecore_frames) {
		unsigned long corepages;
		required_movablecore = (movablecore_frames + MAX_ORDER_NR_PAGES - 1) & ~(MAX_ORDER_NR_PAGES - 1);
		if (required_movablecore > totalpages)
			required_movablecore = totalpages;
		corepages = totalpages - required_movablecore;
		if (kernelcore_frames < corepages)
			kernelcore_frames = corepages;
	}

	required_kernelcore = kernelcore_frames;
	if (!required_kernelcore || required_kernelcore >= totalpages)
		goto out;

	{
		unsigned long usable_startpfn = zone_lowest_pfn[movable_zone];
		unsigned long kernelcore_node = required_kernelcore; /* one node */
		unsigned long kernelcore_remaining = kernelcore_node;

		for_each_mem_pfn_range(i, 0, &start_pfn, &end_pfn, nullptr) {
			unsigned long size_pages;

			if (start_pfn < movable_start_pfn)
				start_pfn = movable_start_pfn;
			if (start_pfn >= end_pfn)
				continue;

			if (start_pfn < usable_startpfn) {
				unsigned long kernel_pages = (end_pfn < usable_startpfn ? end_pfn : usable_startpfn) - start_pfn;
				kernelcore_remaining -= kernel_pages < kernelcore_remaining ? kernel_pages : kernelcore_remaining;
				required_kernelcore -= kernel_pages < required_kernelcore ? kernel_pages : required_kernelcore;
				if (end_pfn <= usable_startpfn) {
					movable_start_pfn = end_pfn;
					continue;
				}
				start_pfn = usable_startpfn;
			}

			size_pages = end_pfn - start_pfn;
			if (size_pages > kernelcore_remaining)
				size_pages = kernelcore_remaining;
			movable_start_pfn = start_pfn + size_pages;

			required_kernelcore -= size_pages < required_kernelcore ? size_pages : required_kernelcore;
			kernelcore_remaining -= size_pages;
			if (!kernelcore_remaining)
				break;
		}
	}

out2:
	{
		unsigned long node_start, node_end;
		get_pfn_range_for_nid(0, &node_start, &node_end);
		movable_start_pfn = (movable_start_pfn + MAX_ORDER_NR_PAGES - 1) & ~(MAX_ORDER_NR_PAGES - 1);
		if (movable_start_pfn >= node_end)
			movable_start_pfn = 0;
	}
out:
	return;
}

/* ---- Node and zone sizes ------------------------------------------------- */

static void zone_range_in_node(int zone_type, unsigned long node_start_pfn, unsigned long node_end_pfn,
			       unsigned long *zone_start_pfn, unsigned long *zone_end_pfn)
{
	unsigned long low = zone_lowest_pfn[zone_type], high = zone_highest_pfn[zone_type];

	*zone_start_pfn = node_start_pfn < low ? low : (node_start_pfn > high ? high : node_start_pfn);
	*zone_end_pfn = node_end_pfn < low ? low : (node_end_pfn > high ? high : node_end_pfn);

	if (movable_start_pfn) {
		if (zone_type == ZONE_MOVABLE) {
			*zone_start_pfn = movable_start_pfn;
			*zone_end_pfn = node_end_pfn < zone_highest_pfn[movable_zone] ? node_end_pfn :
											  zone_highest_pfn[movable_zone];
		} else if (!kernelcore_mirror && *zone_start_pfn < movable_start_pfn &&
			   *zone_end_pfn > movable_start_pfn) {
			*zone_end_pfn = movable_start_pfn;
		} else if (*zone_start_pfn >= movable_start_pfn) {
			*zone_start_pfn = *zone_end_pfn;
		}
	}

	if (*zone_end_pfn < node_start_pfn || *zone_start_pfn > node_end_pfn) {
		*zone_start_pfn = *zone_end_pfn = 0;
		return;
	}
	if (*zone_end_pfn > node_end_pfn)
		*zone_end_pfn = node_end_pfn;
	if (*zone_start_pfn < node_start_pfn)
		*zone_start_pfn = node_start_pfn;
}

static unsigned long zone_absent_pages(int zone_type, unsigned long start, unsigned long end)
{
	unsigned long nr_absent = absent_pages_in_range(start, end);

	if (kernelcore_mirror && movable_start_pfn) {
		struct memblock_region *r;
		for_each_mem_region(r) {
			unsigned long s = PFN_DOWN(r->base), e = PFN_UP(r->base + r->size);
			s = s < start ? start : (s > end ? end : s);
			e = e < start ? start : (e > end ? end : e);
			if (zone_type == ZONE_MOVABLE && memblock_is_mirror(r))
				nr_absent += e - s;
			if (zone_type == ZONE_NORMAL && !memblock_is_mirror(r))
				nr_absent += e - s;
		}
	}
	return nr_absent;
}

static void init_waitqueue(wait_queue_head_t *wq)
{
	raw_spin_lock_init(&wq->lock);
	INIT_LIST_HEAD(&wq->head);
}

static void zone_init_free_lists(struct zone *zone)
{
	for (int order = 0; order < NR_PAGE_ORDERS; order++)
		for (int t = 0; t < MIGRATE_TYPES; t++) {
			INIT_LIST_HEAD(&zone->free_area[order].free_list[t]);
			zone->free_area[order].nr_free = 0;
		}
	INIT_LIST_HEAD(&zone->unaccepted_pages);
}

void free_area_init_node(int nid)
{
	pg_data_t *pgdat = NODE_DATA(nid);
	unsigned long start_pfn, end_pfn;

	WARN_ON(pgdat->nr_zones || pgdat->kswapd_highest_zoneidx);
	get_pfn_range_for_nid(nid, &start_pfn, &end_pfn);

	pgdat->node_id = nid;
	pgdat->node_start_pfn = start_pfn;
	pgdat->per_cpu_nodestats = nullptr;

	if (start_pfn != end_pfn) {
		pr_info("Initmem setup node %d [mem %#018Lx-%#018Lx]\n", nid, (u64)start_pfn << PAGE_SHIFT,
			end_pfn ? ((u64)end_pfn << PAGE_SHIFT) - 1 : 0);
	} else {
		pr_info("Initmem setup node %d as memoryless\n", nid);
		end_pfn = start_pfn = 0;
	}

	unsigned long totalpages = 0;
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = pgdat->node_zones + i;
		unsigned long zone_start_pfn = 0, zone_end_pfn = 0, spanned = 0, absent = 0;

		if (start_pfn != end_pfn) {
			zone_range_in_node(i, start_pfn, end_pfn, &zone_start_pfn, &zone_end_pfn);
			spanned = zone_end_pfn - zone_start_pfn;
			absent = spanned ? zone_absent_pages(i, zone_start_pfn, zone_end_pfn) : 0;
		}
		zone->zone_start_pfn = spanned ? zone_start_pfn : 0;
		zone->spanned_pages = spanned;
		zone->present_pages = spanned - absent;
		totalpages += zone->present_pages;
	}
	pgdat->node_spanned_pages = end_pfn - start_pfn;
	pgdat->node_present_pages = totalpages;

	init_waitqueue(&pgdat->kcompactd_wait);
	init_waitqueue(&pgdat->kswapd_wait);
	init_waitqueue(&pgdat->pfmemalloc_wait);
	for (int i = 0; i < 4; i++)
		init_waitqueue(&pgdat->reclaim_wait[i]);
	lruvec_init(&pgdat->__lruvec);
	pgdat->__lruvec.pgdat = pgdat;
	pgdat->per_cpu_nodestats = &boot_nodestats;

	for (int j = 0; j < MAX_NR_ZONES; j++) {
		struct zone *zone = pgdat->node_zones + j;

		zone->zone_pgdat = pgdat;
		zone->name = zone_names[j];
		atomic_long_set(&zone->managed_pages, zone->present_pages);
		spin_lock_init(&zone->lock);
		zone->per_cpu_pageset = &boot_pageset;
		zone->per_cpu_zonestats = &boot_zonestats;
		zone->pageset_high_min = 0;
		zone->pageset_high_max = 0;
		zone->pageset_batch = 1;
		zone_init_free_lists(zone);
		if (!zone->spanned_pages)
			continue;
		pgdat->nr_zones = j + 1;
		if (mminit_verbosity > 2)
			printk(KERN_DEBUG "mminit::memmap_init Initialising map node %d zone %lu pfns %lu -> %lu\n",
			       pgdat->node_id, (unsigned long)j, zone->zone_start_pfn, zone_end_pfn(zone));
		zone->initialized = 1;
	}
}

/* ---- Descriptors --------------------------------------------------------- */

void __init_single_page(struct page *page, unsigned long pfn, unsigned long zone, int nid)
{
	memset(page, 0, sizeof(*page));
	set_page_zone(page, static_cast<enum zone_type>(zone));
	init_page_count(page);
	page_mapcount_reset(page);
	INIT_LIST_HEAD(&page->lru);
}

void memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		       unsigned long zone_end_pfn, int context, void *altmap, int migratetype, bool isolate)
{
	unsigned long pfn, end_pfn = start_pfn + size;

	if (highest_memmap_frame < end_pfn - 1)
		highest_memmap_frame = end_pfn - 1;

	for (pfn = start_pfn; pfn < end_pfn;) {
		if (context == MEMINIT_EARLY && kernelcore_mirror && zone == ZONE_MOVABLE) {
			struct memblock_region *r;
			bool skipped = false;
			for_each_mem_region(r) {
				if (memblock_is_mirror(r) && pfn >= PFN_DOWN(r->base) &&
				    pfn < PFN_DOWN(r->base + r->size)) {
					pfn = PFN_DOWN(r->base + r->size);
					skipped = true;
					break;
				}
			}
			if (skipped)
				continue;
		}
		struct page *page = pfn_to_page(pfn);
		__init_single_page(page, pfn, zone, nid);
		if (context == MEMINIT_HOTPLUG)
			__SetPageOffline(page);
		if (!(pfn & (pageblock_nr_pages - 1)))
			init_pageblock_migratetype(page, migratetype, isolate);
		pfn++;
	}
}

static unsigned long init_unavailable_range(unsigned long spfn, unsigned long epfn, int zone, int node)
{
	unsigned long pgcnt = 0;

	for (unsigned long pfn = spfn; pfn < epfn; pfn++) {
		if (!pfn_valid(pageblock_start_pfn(pfn))) {
			pfn = pageblock_start_pfn(pfn) + pageblock_nr_pages - 1;
			continue;
		}
		__init_single_page(pfn_to_page(pfn), pfn, zone, node);
		__SetPageReserved(pfn_to_page(pfn));
		pgcnt++;
	}
	if (pgcnt)
		pr_info("On node %d, zone %s: %lld pages in unavailable ranges\n", node, zone_names[zone],
			(long long)pgcnt);
	return pgcnt;
}

void memmap_init(void)
{
	unsigned long start_pfn, end_pfn;
	unsigned long hole_pfn = 0;
	int i, j, zone_id = 0, nid;

	for_each_mem_pfn_range(i, NUMA_NO_NODE, &start_pfn, &end_pfn, &nid) {
		struct pglist_data *node = NODE_DATA(nid);

		for (j = 0; j < MAX_NR_ZONES; j++) {
			struct zone *zone = node->node_zones + j;
			if (!populated_zone(zone))
				continue;
			unsigned long zs = zone->zone_start_pfn, ze = zs + zone->spanned_pages;
			unsigned long s = start_pfn < zs ? zs : (start_pfn > ze ? ze : start_pfn);
			unsigned long e = end_pfn < zs ? zs : (end_pfn > ze ? ze : end_pfn);
			if (s >= e)
				continue;
			memmap_init_range(e - s, nid, j, s, ze, MEMINIT_EARLY, nullptr, MIGRATE_MOVABLE, false);
			if (hole_pfn < s)
				init_unavailable_range(hole_pfn, s, j, nid);
			hole_pfn = e;
			zone_id = j;
		}
	}
	end_pfn = (end_pfn + (1UL << 15) - 1) & ~((1UL << 15) - 1);
	if (hole_pfn < end_pfn)
		init_unavailable_range(hole_pfn, end_pfn, zone_id, 0);

	if (!high_memory)
		high_memory = reinterpret_cast<void *>(page_offset_base + (PFN_PHYS(max_low_frame ? max_low_frame : end_pfn)));
}

void reserve_bootmem_region(phys_addr_t start, phys_addr_t end, int nid)
{
	for (unsigned long pfn = PFN_DOWN(start); pfn < PFN_UP(end); pfn++)
		if (pfn_valid(pfn))
			__SetPageReserved(pfn_to_page(pfn));
}

/* ---- Boot checks ---------------------------------------------------------- */

// Where the fields of page->flags lie, as traces (verbosity above 2). Only
// the zone is kept in the flags word: sections, nodes, last CPU and tag
// take no bits; the LRU generation and tier sit below the zone.
void mminit_verify_pageflags_layout(void)
{
	if (mminit_verbosity <= 2)
		return;
	const int sections_shift = sparse_max_physmem_bits() - SECTION_SIZE_BITS;
	const int used = ZONES_WIDTH + LRU_GEN_WIDTH + LRU_REFS_WIDTH;

	printk(KERN_DEBUG "mminit::pageflags_layout_widths Section %d Node %d Zone %d Lastcpupid %d Kasantag %d "
			  "Gen %d Tier %d Flags %d\n",
	       0, 0, ZONES_WIDTH, 0, 0, LRU_GEN_WIDTH, LRU_REFS_WIDTH, (int)__NR_PAGEFLAGS);
	printk(KERN_DEBUG "mminit::pageflags_layout_shifts Section %d Node %d Zone %d Lastcpupid %d Kasantag %d\n",
	       sections_shift, 0, ZONES_WIDTH, 0, 0);
	printk(KERN_DEBUG "mminit::pageflags_layout_pgshifts Section %lu Node %lu Zone %lu Lastcpupid %lu "
			  "Kasantag %lu\n",
	       0UL, 0UL, (unsigned long)ZONES_PGSHIFT, 0UL, 0UL);
	printk(KERN_DEBUG "mminit::pageflags_layout_nodezoneid Node/Zone ID: %lu -> %lu\n", 64UL,
	       (unsigned long)ZONES_PGSHIFT);
	printk(KERN_DEBUG "mminit::pageflags_layout_usage location: %d -> %d layout %d -> %d unused %d -> %d "
			  "page-flags\n",
	       64, 64 - used, 64 - used, (int)__NR_PAGEFLAGS, (int)__NR_PAGEFLAGS, 0);
}

void free_area_init(unsigned long *max_zone_pfn)
{
	unsigned long start_pfn = PFN_DOWN(memblock_start_of_DRAM());
	unsigned long start, end;
	int i;

	memset(zone_lowest_pfn, 0, sizeof(zone_lowest_pfn));
	memset(zone_highest_pfn, 0, sizeof(zone_highest_pfn));
	for (i = 0; i < MAX_NR_ZONES; i++) {
		if (i == ZONE_MOVABLE)
			continue;
		unsigned long end_pfn = max_zone_pfn[i] > start_pfn ? max_zone_pfn[i] : start_pfn;
		zone_lowest_pfn[i] = start_pfn;
		zone_highest_pfn[i] = end_pfn;
		start_pfn = end_pfn;
	}

	find_zone_movable_pfns_for_nodes();

	pr_info("Zone ranges:\n");
	for (i = 0; i < MAX_NR_ZONES; i++) {
		if (i == ZONE_MOVABLE)
			continue;
		pr_info("  %-8s ", zone_names[i]);
		if (zone_lowest_pfn[i] == zone_highest_pfn[i])
			pr_cont("empty\n");
		else
			pr_cont("[mem %#018Lx-%#018Lx]\n", (u64)zone_lowest_pfn[i] << PAGE_SHIFT,
				((u64)zone_highest_pfn[i] << PAGE_SHIFT) - 1);
	}
	pr_info("Movable zone start for each node\n");
	if (movable_start_pfn)
		pr_info("  Node %d: %#018Lx\n", 0, (u64)movable_start_pfn << PAGE_SHIFT);
	pr_info("Early memory node ranges\n");
	for_each_mem_pfn_range(i, NUMA_NO_NODE, &start, &end, nullptr) {
		pr_info("  node %3d: [mem %#018Lx-%#018Lx]\n", 0, (u64)start << PAGE_SHIFT,
			((u64)end << PAGE_SHIFT) - 1);
		subsection_map_init(start, end - start);
	}
	mminit_verify_pageflags_layout();

	free_area_init_node(0);
	memmap_init();
}

/* ---- Hand-over ------------------------------------------------------------ */

void memblock_free_pages(struct page *page, unsigned long pfn, unsigned int order)
{
	__free_pages_core(page, order, MEMINIT_EARLY);
}

void totalram_pages_inc(void)
{
	totalram_pages_add(1);
}

static void free_frame_range(unsigned long start, unsigned long end)
{
	while (start < end) {
		unsigned int order = start ? __ffs(start) : MAX_PAGE_ORDER;
		if (order > MAX_PAGE_ORDER)
			order = MAX_PAGE_ORDER;
		while (start + (1UL << order) > end)
			order--;
		memblock_free_pages(pfn_to_page(start), start, order);
		start += 1UL << order;
	}
}

static bool managed_pages_reset;

unsigned long memblock_free_all(void)
{
	phys_addr_t start, end;
	unsigned long count = 0;
	u64 i;

	if (!managed_pages_reset) {
		struct zone *z;
		for_each_zone(z)
			atomic_long_set(&z->managed_pages, 0);
		managed_pages_reset = true;
	}

	memblock_clear_hotplug(0, -1);

	unsigned long prev_max;
	do {
		prev_max = memblock.reserved.max;
		struct memblock_region *r;
		for_each_mem_region(r)
			if (memblock_is_nomap(r))
				reserve_bootmem_region(r->base, r->base + r->size, 0);
	} while (prev_max != memblock.reserved.max);

	for (unsigned long idx = 0; idx < memblock.reserved.cnt; idx++) {
		struct memblock_region *r = &memblock.reserved.regions[idx];
		if (!(r->flags & MEMBLOCK_RSRV_NOINIT))
			reserve_bootmem_region(r->base, r->base + r->size, 0);
	}

	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &start, &end, nullptr) {
		unsigned long start_pfn = PFN_UP(start);
		unsigned long end_pfn = PFN_DOWN(end);
		if (end_pfn > max_low_frame)
			end_pfn = max_low_frame;
		if (start_pfn >= end_pfn)
			continue;
		free_frame_range(start_pfn, end_pfn);
		count += end_pfn - start_pfn;
	}
	totalram_pages_add(count);
	// From here on the page allocator owns free memory: boot allocations fail.
	memblock_handed_over = true;
	return count;
}

/* ---- Large boot-time hash tables ----------------------------------------- */

static int table_order(unsigned long size)
{
	int order = 0;
	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

void count_boot_free_frames(void)
{
	phys_addr_t start, end;
	u64 i;

	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &start, &end, nullptr) {
		unsigned long s = PFN_UP(start), e = PFN_DOWN(end);
		if (e > s) {
			boot_kernel_frames += e - s;
			boot_all_frames += e - s;
		}
	}
}

unsigned long large_system_hash_entries(unsigned long bucketsize, unsigned long numentries, int scale,
					unsigned long low_limit, unsigned long high_limit)
{
	if (!numentries) {
		numentries = boot_kernel_frames;
		numentries = (numentries + 255) & ~255UL;
		if (!high_limit && numentries > (64UL << 30 >> PAGE_SHIFT)) {
			unsigned long adapt;
			for (adapt = (64UL << 30 >> PAGE_SHIFT); adapt < numentries; adapt <<= 2)
				scale++;
		}
		if (scale > PAGE_SHIFT)
			numentries >>= (scale - PAGE_SHIFT);
		else
			numentries <<= (PAGE_SHIFT - scale);
		if (numentries * bucketsize < PAGE_SIZE)
			numentries = PAGE_SIZE / bucketsize;
	}
	return numentries;
}

void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries,
			      int scale, int flags, unsigned int *_hash_shift, unsigned int *_hash_mask,
			      unsigned long low_limit, unsigned long high_limit)
{
	unsigned long long max = high_limit;
	unsigned long log2qty, size;
	void *table;
	gfp_t gfp_flags;
	bool virt = false, huge = false;

	numentries = large_system_hash_entries(bucketsize, numentries, scale, low_limit, high_limit);
	if (numentries & (numentries - 1))
		numentries = 1UL << (64 - __builtin_clzl(numentries));

	if (max == 0) {
		max = ((unsigned long long)boot_all_frames << PAGE_SHIFT) >> 4;
		max /= bucketsize;
	}
	if (max > 1ULL << 31)
		max = 1ULL << 31;
	if (numentries < low_limit)
		numentries = low_limit;
	if (numentries > max)
		numentries = max;

	log2qty = 63 - __builtin_clzl(numentries);
	gfp_flags = (flags & HASH_TABLE_ZERO) ? GFP_ATOMIC | __GFP_ZERO : GFP_ATOMIC;
	do {
		size = bucketsize << log2qty;
		if (flags & HASH_TABLE_EARLY) {
			table = (flags & HASH_TABLE_ZERO) ? memblock_alloc(size, 64) :
							   memblock_alloc_try_nid_raw(size, 64, 0,
											MEMBLOCK_ALLOC_ACCESSIBLE,
											NUMA_NO_NODE);
		} else if (table_order(size) > MAX_PAGE_ORDER) {
			/* Above the largest block: vmalloc, with 2 MiB pages where it can. */
			table = vmalloc_huge_node_noprof(size, gfp_flags, NUMA_NO_NODE);
			virt = true;
			if (table) {
				struct vm_struct *vm = find_vm_area(table);
				huge = vm && vm->page_order;
			}
		} else {
			table = alloc_pages_exact(size, gfp_flags);
		}
	} while (!table && size > PAGE_SIZE && --log2qty);

	if (!table)
		panic("Failed to allocate %s hash table\n", tablename);

	pr_info("%s hash table entries: %ld (order: %d, %lu bytes, %s)\n", tablename, 1UL << log2qty,
		table_order(size), size, virt ? (huge ? "vmalloc hugepage" : "vmalloc") : "linear");

	if (_hash_shift)
		*_hash_shift = log2qty;
	if (_hash_mask)
		*_hash_mask = (1 << log2qty) - 1;
	return table;
}
