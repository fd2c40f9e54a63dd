#include <sys/mman.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "page_alloc_fixture.h"

#include <vorex/panic.h>
#include <vorex/printk.h>
#include <vorex/sprintf.h>

#include "host_shim.h"

extern "C" {
unsigned long page_offset_base;
unsigned long vmemmap_base;
unsigned long phys_base;
unsigned int __pgtable_l5_enabled;
}

DEFINE_PER_CPU(struct per_cpu_pages, test_pcp[MAX_NR_ZONES]);
DEFINE_PER_CPU(struct per_cpu_zonestat, test_zonestats[MAX_NR_ZONES]);
DEFINE_PER_CPU(struct per_cpu_nodestat, test_nodestats);

static std::string log_text;
static int taints;

extern "C" int vprintk(const char *fmt, va_list args)
{
	char buf[1024];
	vsnprintf(buf, sizeof(buf), fmt, args);
	const char *p = buf;
	while (p[0] == '\001' && p[1])
		p += 2;
	log_text += p;
	return 0;
}

void add_taint(unsigned flag, enum lockdep_ok) { taints++; }
__attribute__((weak)) void panic(const char *fmt, ...)
{
	fprintf(stderr, "panic: %s\n", fmt);
	abort();
}
void dump_stack(void) { log_text += "Call Trace:\n"; }

std::string test_log_take()
{
	std::string s;
	s.swap(log_text);
	return s;
}

int test_taints() { return taints; }

/* Counters with every CPU's differential added, whatever the online mask says. */
long test_zone_stat_precise(struct zone *zone, enum zone_stat_item item)
{
	long x = atomic_long_read(&zone->vm_stat[item]);
	for (int cpu = 0; cpu < HOST_NR_CPUS; cpu++)
		x += per_cpu_ptr(zone->per_cpu_zonestats, cpu)->vm_stat_diff[item];
	return x;
}

long test_total_stat_precise(enum zone_stat_item item)
{
	long x = atomic_long_read(&zone_stat_totals[item]);
	for (int z = 0; z < MAX_NR_ZONES; z++)
		for (int cpu = 0; cpu < HOST_NR_CPUS; cpu++)
			x += per_cpu_ptr(&test_zonestats[z], cpu)->vm_stat_diff[item];
	return x;
}

void test_clear_vmstat()
{
	memset(zone_stat_totals, 0, sizeof(zone_stat_totals));
	memset(node_stat_totals, 0, sizeof(node_stat_totals));
	for (int z = 0; z < MAX_NR_ZONES; z++)
		memset(contig_page_data.node_zones[z].vm_stat, 0, sizeof(contig_page_data.node_zones[z].vm_stat));
	memset(contig_page_data.vm_stat, 0, sizeof(contig_page_data.vm_stat));
	for (int cpu = 0; cpu < HOST_NR_CPUS; cpu++) {
		memset(per_cpu_ptr(&test_zonestats[0], cpu), 0, sizeof(test_zonestats));
		memset(per_cpu_ptr(&test_nodestats, cpu), 0, sizeof(test_nodestats));
	}
}

static struct page *desc;
static char *mem;

/* The test's frames as early sections, each with descriptors and a usage record. */
static struct mem_section *test_roots[1];
static struct mem_section test_root0[SECTIONS_PER_ROOT];
static struct mem_section_usage test_usage[TEST_NPAGES / PAGES_PER_SECTION];

static void test_sections_init()
{
	memset(test_root0, 0, sizeof(test_root0));
	memset(test_usage, 0, sizeof(test_usage));
	test_roots[0] = test_root0;
	mem_section = test_roots;
	for (unsigned long s = 0; s < TEST_NPAGES / PAGES_PER_SECTION; s++) {
		test_root0[s].section_mem_map = reinterpret_cast<unsigned long>(pfn_to_page(0)) | SECTION_MARKED_PRESENT |
						SECTION_HAS_MEM_MAP | SECTION_IS_EARLY | SECTION_IS_ONLINE;
		test_root0[s].usage = &test_usage[s];
	}
}

// Descriptors and memory (made once), sections, node, counters and totals
// back to their empty state.
static void test_mem_reset()
{
	if (!desc) {
		desc = static_cast<struct page *>(aligned_alloc(4096, TEST_NPAGES * sizeof(struct page)));
		mem = static_cast<char *>(mmap(nullptr, TEST_NPAGES * PAGE_SIZE, PROT_READ | PROT_WRITE,
					       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
		vmemmap_base = reinterpret_cast<unsigned long>(desc);
		page_offset_base = reinterpret_cast<unsigned long>(mem);
	}
	memset(desc, 0, TEST_NPAGES * sizeof(struct page));
	test_sections_init();
	memset(&contig_page_data, 0, sizeof(contig_page_data));
	test_clear_vmstat();
	atomic_long_set(&_totalram_pages, 0);
}

void test_mem_map_only()
{
	test_mem_reset();
	allowed_gfp_bits = __GFP_BITS_MASK;
	mobility_grouping_off = 0;
}

void test_mem_init(bool handover)
{
	test_mem_reset();
	mobility_grouping_off = 0;
	defrag_mode = 0;
	percpu_pagelist_high_fraction = 0;
	min_free_kbytes = 1024;
	user_min_free_kbytes = -1;
	watermark_boost_factor = 15000;
	int ratios[4] = {256, 256, 32, 0};
	memcpy(sysctl_lowmem_reserve_ratio, ratios, sizeof(ratios));
	static_branch_disable(&init_on_free);
	static_branch_disable(&init_on_alloc);
	static_branch_disable(&page_checks_key);

	static const char *names[] = {"DMA", "DMA32", "Normal", "Movable"};
	static const unsigned long starts[] = {0, TEST_DMA_END, TEST_DMA32_END, 0};
	static const unsigned long ends[] = {TEST_DMA_END, TEST_DMA32_END, TEST_NPAGES, 0};
	pg_data_t *pgdat = &contig_page_data;
	pgdat->per_cpu_nodestats = &test_nodestats;
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *z = &pgdat->node_zones[i];
		z->zone_pgdat = pgdat;
		z->name = names[i];
		z->zone_start_pfn = starts[i];
		z->spanned_pages = ends[i] - starts[i];
		z->present_pages = z->spanned_pages;
		spin_lock_init(&z->lock);
		for (int o = 0; o < NR_PAGE_ORDERS; o++)
			for (int t = 0; t < MIGRATE_TYPES; t++)
				INIT_LIST_HEAD(&z->free_area[o].free_list[t]);
		INIT_LIST_HEAD(&z->unaccepted_pages);
		z->per_cpu_pageset = &test_pcp[i];
		z->per_cpu_zonestats = &test_zonestats[i];
		z->pageset_batch = 1;
		for (int cpu = 0; cpu < HOST_NR_CPUS; cpu++)
			per_cpu_pages_init(per_cpu_ptr(&test_pcp[i], cpu), per_cpu_ptr(&test_zonestats[i], cpu));
		for (unsigned long pfn = starts[i]; pfn < ends[i]; pfn++) {
			struct page *p = pfn_to_page(pfn);
			set_page_zone(p, static_cast<enum zone_type>(i));
			init_page_count(p);
			page_mapcount_reset(p);
			INIT_LIST_HEAD(&p->lru);
			__SetPageReserved(p);
			if (!(pfn & (pageblock_nr_pages - 1)))
				init_pageblock_migratetype(p, MIGRATE_MOVABLE, false);
		}
	}
	build_all_zonelists(nullptr);
	test_log_take();
	// The system is up: every gfp bit allowed; grouping by mobility on, as
	// on any machine with more than four pageblocks.
	allowed_gfp_bits = __GFP_BITS_MASK;
	mobility_grouping_off = 0;
	if (!handover)
		return;
	for (unsigned long pfn = 0; pfn < TEST_NPAGES; pfn += MAX_ORDER_NR_PAGES)
		__free_pages_core(pfn_to_page(pfn), MAX_PAGE_ORDER, 0);
	totalram_pages_add(TEST_NPAGES);
	init_per_zone_wmark_min();
}

unsigned long walk_free_pages()
{
	unsigned long n = 0;
	struct zone *zone;
	for_each_zone(zone)
		for (int o = 0; o < NR_PAGE_ORDERS; o++)
			for (int t = 0; t < MIGRATE_TYPES; t++) {
				struct list_head *pos;
				list_for_each(pos, &zone->free_area[o].free_list[t])
					n += 1UL << o;
			}
	return n;
}

unsigned long pcp_pages()
{
	unsigned long n = 0;
	struct zone *zone;
	for_each_zone(zone)
		for (int cpu = 0; cpu < HOST_NR_CPUS; cpu++)
			n += per_cpu_ptr(zone->per_cpu_pageset, cpu)->count;
	return n;
}

std::string check_free_lists()
{
	char why[256];
	struct zone *zone;
	std::map<unsigned long, std::pair<unsigned, int>> blocks; // pfn -> order, type
	long total_free = 0;

	for_each_zone(zone) {
		long free = 0, blocks_free = 0, ha = 0;
		for (int o = 0; o < NR_PAGE_ORDERS; o++) {
			unsigned long nr = 0;
			for (int t = 0; t < MIGRATE_TYPES; t++) {
				struct list_head *pos;
				list_for_each(pos, &zone->free_area[o].free_list[t]) {
					struct page *p = reinterpret_cast<struct page *>(
						reinterpret_cast<char *>(pos) - offsetof(struct page, buddy_list));
					unsigned long pfn = page_to_pfn(p);
					if (!PageBuddy(p) || buddy_order(p) != (unsigned)o) {
						snprintf(why, sizeof(why), "pfn %lu on order-%d list: buddy %d order %lu", pfn,
							 o, PageBuddy(p), p->private_);
						return why;
					}
					if (pfn & ((1UL << o) - 1) || !zone_spans_pfn(zone, pfn) ||
					    !zone_spans_pfn(zone, pfn + (1UL << o) - 1)) {
						snprintf(why, sizeof(why), "block %lu order %d misplaced", pfn, o);
						return why;
					}
					if (o < pageblock_order && (int)get_pageblock_migratetype(p) != t) {
						snprintf(why, sizeof(why), "block %lu order %d on type %d list, block type %lu",
							 pfn, o, t, get_pageblock_migratetype(p));
						return why;
					}
					auto next = blocks.lower_bound(pfn);
					if ((next != blocks.end() && next->first < pfn + (1UL << o)) ||
					    (next != blocks.begin() &&
					     std::prev(next)->first + (1UL << std::prev(next)->second.first) > pfn)) {
						snprintf(why, sizeof(why), "block %lu order %d overlaps another", pfn, o);
						return why;
					}
					blocks[pfn] = {(unsigned)o, t};
					nr++;
					free += 1L << o;
					if (o >= pageblock_order)
						blocks_free += 1L << o;
					if (t == MIGRATE_HIGHATOMIC)
						ha += 1L << o;
				}
			}
			if (zone->free_area[o].nr_free != nr) {
				snprintf(why, sizeof(why), "%s order %d nr_free %lu, lists hold %lu", zone->name, o,
					 zone->free_area[o].nr_free, nr);
				return why;
			}
		}
		if (test_zone_stat_precise(zone, NR_FREE_PAGES) != free ||
		    test_zone_stat_precise(zone, NR_FREE_PAGES_BLOCKS) != blocks_free ||
		    (long)zone->nr_free_highatomic != ha) {
			snprintf(why, sizeof(why), "%s counters: free %ld/%ld blocks %ld/%ld highatomic %lu/%ld", zone->name,
				 test_zone_stat_precise(zone, NR_FREE_PAGES), free,
				 test_zone_stat_precise(zone, NR_FREE_PAGES_BLOCKS), blocks_free,
				 zone->nr_free_highatomic, ha);
			return why;
		}
		total_free += free;
	}
	if (test_total_stat_precise(NR_FREE_PAGES) != total_free)
		return "global free counter differs";

	for (auto &[pfn, ot] : blocks) {
		auto [o, t] = ot;
		if (o == MAX_PAGE_ORDER)
			continue;
		auto b = blocks.find(pfn ^ (1UL << o));
		if (b == blocks.end() || b->second.first != o)
			continue;
		if (page_zonenum(pfn_to_page(pfn)) != page_zonenum(pfn_to_page(b->first)))
			continue;
		int bt = b->second.second;
		if (o == pageblock_order && t != bt && (t == MIGRATE_HIGHATOMIC || bt == MIGRATE_HIGHATOMIC))
			continue;
		snprintf(why, sizeof(why), "buddies %lu and %lu of order %u left unmerged", pfn, b->first, o);
		return why;
	}
	return "";
}
