// The page allocator on the real machine: every order in every zone,
// watermarks and reserves at exhaustion, zeroing, compound pages, bad-page
// and double-free reports, the exact, bulk, lock-free and fragment paths,
// and the free counters against the free lists.
#include <initializer_list>

#include <vorex/jump_label.h>
#include <vorex/panic.h>
#include <vorex/sprintf.h>
#include <vorex/string.h>

#include "../../../mm/page_alloc.h"
#include "../ktest.h"
#include "mm_common.h"

#ifndef NUMA_NO_NODE
#define NUMA_NO_NODE (-1)
#endif

namespace {

constexpr unsigned long FOUR_GIB_PFN = 0x100000;

struct zone_request {
	const char *name;
	gfp_t gfp;
	enum zone_type highest;
};

const struct zone_request zone_requests[] = {
	{ "DMA", GFP_KERNEL | __GFP_DMA, ZONE_DMA },
	{ "DMA32", GFP_KERNEL | __GFP_DMA32, ZONE_DMA32 },
	{ "Normal", GFP_KERNEL, ZONE_NORMAL },
	{ "Movable", GFP_HIGHUSER_MOVABLE, ZONE_MOVABLE },
};

struct zone *zone_of(enum zone_type t)
{
	return &contig_page_data.node_zones[t];
}

// Highest populated zone a request may use: where its zone list starts.
enum zone_type first_usable_zone(enum zone_type highest)
{
	for (int t = highest; t >= 0; t--)
		if (managed_zone(zone_of(static_cast<enum zone_type>(t))))
			return static_cast<enum zone_type>(t);
	return ZONE_DMA;
}

struct page *page_of_link(struct list_head *l, size_t offset)
{
	return reinterpret_cast<struct page *>(reinterpret_cast<char *>(l) - offset);
}

bool all_bytes(const void *p, size_t n, unsigned char v)
{
	const auto *b = static_cast<const unsigned char *>(p);
	for (size_t i = 0; i < n; i++)
		if (b[i] != v)
			return false;
	return true;
}

} // namespace

// Every order of every zone's requests is served from a zone the request
// allows, aligned to its size and backed by mapped memory; giving all back
// restores the free total exactly.
KTEST(mm, orders_in_every_zone)
{
	unsigned long before = mm_settled_free_pages();

	for (const struct zone_request &zr : zone_requests) {
		if (!managed_zone(zone_of(ZONE_DMA)) && zr.highest == ZONE_DMA)
			continue;
		for (unsigned int order = 0; order <= MAX_PAGE_ORDER; order++) {
			bool exists = mm_free_block_exists(zr.highest, order);
			struct page *page = alloc_pages(zr.gfp | __GFP_NOWARN, order);
			// Without reclaim or compaction a request is served exactly
			// when a large enough free block is there.
			KT_EXPECT(exists || !page);
			if (!page && !exists)
				continue;
			if (!page) {
				static char what[64];
				snprintf(what, sizeof(what), "no order-%u block for a %s request", order, zr.name);
				ktest_fail(__FILE__, __LINE__, what);
				continue;
			}
			unsigned long pfn = page_to_pfn(page);
			KT_EXPECT_EQ(pfn & ((1UL << order) - 1), 0);
			KT_EXPECT(page_zonenum(page) <= zr.highest);
			KT_EXPECT(page_zonenum(page + (1UL << order) - 1) == page_zonenum(page));
			KT_EXPECT_EQ(page_count(page), 1);
			KT_EXPECT(!PageBuddy(page) && !PageReserved(page));
			if (zr.highest <= ZONE_DMA32)
				KT_EXPECT(pfn + (1UL << order) <= FOUR_GIB_PFN);
			// Writable through the direct map, first and last byte.
			auto *p = static_cast<unsigned char *>(page_address(page));
			p[0] = 0xa5;
			p[(PAGE_SIZE << order) - 1] = 0x5a;
			KT_EXPECT(p[0] == 0xa5 && p[(PAGE_SIZE << order) - 1] == 0x5a);
			__free_pages(page, order);
		}
	}
	// A zone with free memory is the first choice of its own requests.
	for (const struct zone_request &zr : zone_requests) {
		enum zone_type want = first_usable_zone(zr.highest);
		struct page *page = alloc_pages(zr.gfp | __GFP_NOWARN, 0);
		KT_ASSERT(page != nullptr);
		KT_EXPECT_EQ(page_zonenum(page), want);
		__free_pages(page, 0);
	}
	KT_EXPECT_EQ(mm_settled_free_pages(), before);
}

// DMA32 requests stay below 4 GiB even when most free memory lies above.
KTEST(mm, dma32_below_4g)
{
	struct mm_block_chain chain;
	mm_chain_init(&chain);
	unsigned long before = mm_settled_free_pages();

	bool blocks = mm_free_block_exists(ZONE_DMA32, pageblock_order);
	for (unsigned int i = 0; i < 512; i++) {
		unsigned int order = i % 64 == 0 && blocks ? pageblock_order : i % 4;
		struct page *page = alloc_pages(GFP_KERNEL | __GFP_DMA32 | __GFP_NOWARN, order);
		if (!page)
			break;
		mm_chain_add(&chain, page, order);
		KT_EXPECT(page_to_pfn(page) + (1UL << order) <= FOUR_GIB_PFN);
		KT_EXPECT(page_zonenum(page) <= ZONE_DMA32);
	}
	KT_EXPECT_EQ(chain.blocks, 512);
	mm_chain_free(&chain);
	KT_EXPECT_EQ(mm_settled_free_pages(), before);
}

// Draining the DMA zone: a normal request stops exactly at the minimum
// watermark, an atomic one goes on to three eighths of it, an emergency one
// below that. The first atomic failure is reported once, the next not at
// all. The per-CPU lists are off and boosting is disabled so that every
// request moves the zone's free count by exactly one page.
KTEST(mm, min_watermark_and_reserves)
{
	struct zone *zone = zone_of(ZONE_DMA);
	if (!managed_zone(zone))
		return;
	struct mm_block_chain chain;
	mm_chain_init(&chain);
	unsigned long before = mm_settled_free_pages();

	int boost_factor = watermark_boost_factor;
	watermark_boost_factor = 0;
	unsigned long boost = zone->watermark_boost;
	zone->watermark_boost = 0;
	zone_pcp_disable(zone);

	auto zone_free = [zone]() {
		refresh_cpu_vm_stats(false);
		return static_cast<long>(zone_page_state(zone, NR_FREE_PAGES));
	};
	const long min = static_cast<long>(min_wmark_pages(zone));
	long atomic_floor = min - min / 2;
	atomic_floor -= atomic_floor / 4;
	KT_ASSERT(min > 0);

	// Ordinary requests: served while the usable free count is above min.
	long free_now;
	for (;;) {
		free_now = zone_free();
		struct page *page = alloc_pages(GFP_KERNEL | __GFP_DMA | __GFP_NOWARN, 0);
		if (!page)
			break;
		mm_chain_add(&chain, page, 0);
	}
	KT_EXPECT_EQ(free_now - static_cast<long>(zone->nr_free_highatomic), min);

	// Atomic requests dig into the reserve down to three eighths of min.
	unsigned long atomic_served = 0;
	for (;;) {
		free_now = zone_free();
		struct page *page = alloc_pages(GFP_ATOMIC | __GFP_DMA | __GFP_NOWARN, 0);
		if (!page)
			break;
		mm_chain_add(&chain, page, 0);
		atomic_served++;
	}
	KT_EXPECT_EQ(free_now, atomic_floor);
	KT_EXPECT(atomic_served > 0);

	// The exhaustion report: once, then suppressed.
	u64 seq = mm_log_next_seq();
	KT_EXPECT(alloc_pages(GFP_ATOMIC | __GFP_DMA, 0) == nullptr);
	KT_EXPECT(alloc_pages(GFP_ATOMIC | __GFP_DMA, 0) == nullptr);
	KT_EXPECT_EQ(mm_log_count_since(seq, "page allocation failure: order:0"), 1);

	// An emergency request ignores the watermarks.
	unsigned long emergency = 0;
	for (; emergency < 4 && zone_free() > static_cast<long>(zone->nr_free_highatomic); emergency++) {
		struct page *page = alloc_pages(GFP_KERNEL | __GFP_DMA | __GFP_MEMALLOC | __GFP_NOWARN, 0);
		KT_EXPECT(page != nullptr);
		if (!page)
			break;
		mm_chain_add(&chain, page, 0);
	}
	KT_EXPECT(emergency > 0);
	KT_EXPECT(zone_free() < atomic_floor);

	mm_chain_free(&chain);
	zone_pcp_enable(zone);
	zone->watermark_boost = boost;
	watermark_boost_factor = boost_factor;
	KT_EXPECT_EQ(mm_settled_free_pages(), before);
}

// A zeroing request gets zeroes where the last user left a pattern; with
// init-on-free a block is zero as soon as it is freed.
KTEST(mm, zeroed_pages)
{
	for (unsigned int order : { 0u, 3u, 9u }) {
		if (!mm_free_block_exists(ZONE_NORMAL, order))
			continue;
		size_t size = PAGE_SIZE << order;
		struct page *page = alloc_pages(GFP_KERNEL, order);
		KT_ASSERT(page != nullptr);
		void *p = page_address(page);
		memset(p, 0xc3, size);
		__free_pages(page, order);
		if (static_branch_unlikely(&init_on_free))
			KT_EXPECT(all_bytes(p, size, 0));
		// The freed block is the most recent one of its size: usually the
		// same comes back, dirty unless cleared.
		page = alloc_pages(GFP_KERNEL | __GFP_ZERO, order);
		KT_ASSERT(page != nullptr);
		KT_EXPECT(all_bytes(page_address(page), size, 0));
		__free_pages(page, order);
	}
	unsigned long addr = get_zeroed_page(GFP_KERNEL);
	KT_ASSERT(addr != 0);
	KT_EXPECT(all_bytes(reinterpret_cast<void *>(addr), PAGE_SIZE, 0));
	free_page(addr);
}

// Compound blocks: a head, tails pointing at it, the order in the folio;
// freeing through the head returns the whole block.
KTEST(mm, compound_pages)
{
	unsigned long before = mm_settled_free_pages();
	for (unsigned int order : { 1u, 3u, 4u, 9u, 10u }) {
		if (!mm_free_block_exists(ZONE_NORMAL, order))
			continue;
		struct page *page = alloc_pages(GFP_KERNEL | __GFP_COMP, order);
		KT_ASSERT(page != nullptr);
		struct folio *folio = page_folio(page);
		KT_EXPECT(PageHead(page) && !PageTail(page));
		KT_EXPECT_EQ(folio_order(folio), order);
		KT_EXPECT_EQ(folio_nr_pages(folio), 1L << order);
		KT_EXPECT_EQ(compound_order(page), order);
		bool tails = true;
		for (unsigned long i = 1; i < (1UL << order); i++)
			tails &= PageTail(page + i) && compound_head(page + i) == page &&
				 page_folio(page + i) == folio;
		KT_EXPECT(tails);
		__free_pages(page, order);
		KT_EXPECT(!PageHead(page));
	}
	struct folio *folio = folio_alloc(GFP_KERNEL, 2);
	KT_ASSERT(folio != nullptr);
	KT_EXPECT_EQ(folio_nr_pages(folio), 4);
	__free_pages(&folio->page, 2);
	KT_EXPECT_EQ(mm_settled_free_pages(), before);
}

// A block freed in a bad state is reported and never reused: the page
// leaks, the kernel is tainted.
KTEST(mm, bad_page_reported_and_leaked)
{
	bool checks = static_key_enabled(&page_checks_key);
	if (!checks)
		static_branch_enable(&page_checks_key);

	struct page *page = alloc_pages(GFP_KERNEL, 0);
	KT_ASSERT(page != nullptr);
	unsigned long before = mm_settled_free_pages();
	u64 seq = mm_log_next_seq();

	page->mapping = reinterpret_cast<struct address_space *>(0x1000);
	__free_pages(page, 0);

	KT_EXPECT_EQ(mm_settled_free_pages(), before);
	KT_EXPECT(!PageBuddy(page));
	KT_EXPECT_EQ(mm_log_count_since(seq, "BUG: Bad page state in process"), 1);
	KT_EXPECT_EQ(mm_log_count_since(seq, "page dumped because: non-NULL mapping"), 1);
	KT_EXPECT(test_taint(TAINT_BAD_PAGE));
	// Not handed out again.
	for (int i = 0; i < 64; i++) {
		struct page *p = alloc_pages(GFP_KERNEL, 0);
		KT_ASSERT(p != nullptr);
		KT_EXPECT(p != page);
		__free_pages(p, 0);
	}
	if (!checks)
		static_branch_disable(&page_checks_key);
}

// A block freed a second time while it sits on a free list is reported and
// not linked again: the lists and counters stay as they were.
KTEST(mm, double_free_reported)
{
	constexpr unsigned int order = 4; // not kept on per-CPU lists
	constexpr unsigned int N = 16;
	struct page *blocks[N];
	for (unsigned int i = 0; i < N; i++) {
		blocks[i] = alloc_pages(GFP_KERNEL, order);
		KT_ASSERT(blocks[i] != nullptr);
	}
	// A block whose buddy is also ours: freed, it cannot merge.
	int victim = -1;
	for (unsigned int i = 0; i < N && victim < 0; i++)
		for (unsigned int j = 0; j < N; j++)
			if ((page_to_pfn(blocks[i]) ^ (1UL << order)) == page_to_pfn(blocks[j])) {
				victim = i;
				break;
			}
	KT_ASSERT(victim >= 0);
	struct page *page = blocks[victim];
	struct zone *zone = page_zone(page);

	__free_pages(page, order);
	KT_EXPECT(PageBuddy(page));
	KT_EXPECT_EQ(buddy_order(page), order);
	unsigned long free_before = mm_settled_free_pages();
	unsigned long nr_free = zone->free_area[order].nr_free;
	u64 seq = mm_log_next_seq();

	free_frozen_pages(page, order);

	KT_EXPECT_EQ(mm_log_count_since(seq, "BUG: Bad page state in process"), 1);
	KT_EXPECT_EQ(mm_settled_free_pages(), free_before);
	KT_EXPECT_EQ(zone->free_area[order].nr_free, nr_free);
	KT_EXPECT(PageBuddy(page));
	KT_EXPECT_EQ(buddy_order(page), order);

	blocks[victim] = nullptr;
	for (unsigned int i = 0; i < N; i++)
		if (blocks[i])
			__free_pages(blocks[i], order);
	// Still one well-formed free block: it can be taken and returned.
	KT_EXPECT_EQ(mm_settled_free_pages(), free_before + (N - 1) * (1UL << order));
}

// Exact-size blocks keep only the pages asked for; the rest goes back.
KTEST(mm, exact_size)
{
	unsigned long before = mm_settled_free_pages();
	for (size_t pages : { 1ul, 3ul, 5ul, 9ul, 17ul }) {
		void *p = alloc_pages_exact(pages * PAGE_SIZE - 100, GFP_KERNEL);
		KT_ASSERT(p != nullptr);
		KT_EXPECT_EQ(before - mm_settled_free_pages(), pages);
		struct page *page = virt_to_page(p);
		bool counted = true;
		for (size_t i = 0; i < pages; i++)
			counted &= page_count(page + i) == 1;
		KT_EXPECT(counted);
		memset(p, 0x77, pages * PAGE_SIZE);
		free_pages_exact(p, pages * PAGE_SIZE - 100);
		KT_EXPECT_EQ(mm_settled_free_pages(), before);
	}
}

// Bulk allocation fills only the empty slots, with distinct pages.
KTEST(mm, bulk)
{
	constexpr unsigned int N = 48;
	static struct page *pages[N];
	unsigned long before = mm_settled_free_pages();

	memset(pages, 0, sizeof(pages));
	struct page *kept = alloc_pages(GFP_KERNEL, 0);
	KT_ASSERT(kept != nullptr);
	pages[5] = kept;
	KT_EXPECT_EQ(alloc_pages_bulk(GFP_KERNEL, N, pages), N);
	KT_EXPECT(pages[5] == kept);
	bool ok = true;
	for (unsigned int i = 0; i < N; i++) {
		ok &= pages[i] != nullptr && page_count(pages[i]) == 1 && !PageBuddy(pages[i]);
		for (unsigned int j = 0; j < i; j++)
			ok &= pages[i] != pages[j];
	}
	KT_EXPECT(ok);
	// A full array is left alone.
	KT_EXPECT_EQ(alloc_pages_bulk(GFP_KERNEL, N, pages), N);
	for (unsigned int i = 0; i < N; i++)
		__free_pages(pages[i], 0);
	KT_EXPECT_EQ(mm_settled_free_pages(), before);
}

// The lock-free entry serves the per-CPU orders only, zeroed.
KTEST(mm, nolock)
{
	unsigned long before = mm_settled_free_pages();
	for (unsigned int order : { 0u, 1u, 3u, 9u }) {
		if (!mm_free_block_exists(ZONE_NORMAL, order))
			continue;
		struct page *page = alloc_pages_nolock(0, NUMA_NO_NODE, order);
		KT_ASSERT(page != nullptr);
		KT_EXPECT_EQ(page_count(page), 1);
		KT_EXPECT(all_bytes(page_address(page), PAGE_SIZE << order, 0));
		memset(page_address(page), 0x11, PAGE_SIZE << order);
		free_pages_nolock(page, order);
	}
	KT_EXPECT(alloc_pages_nolock(0, NUMA_NO_NODE, 4) == nullptr);
	KT_EXPECT(alloc_pages_nolock(0, NUMA_NO_NODE, MAX_PAGE_ORDER) == nullptr);
	KT_EXPECT_EQ(mm_settled_free_pages(), before);
}

// Fragments are carved upwards from one cached block, aligned on request;
// the block returns when the cache and every fragment let go.
KTEST(mm, fragments)
{
	unsigned long before = mm_settled_free_pages();
	struct page_frag_cache nc = {};
	constexpr unsigned int N = 40;
	void *frags[N];

	for (unsigned int i = 0; i < N; i++) {
		frags[i] = page_frag_alloc(&nc, 100, GFP_KERNEL);
		KT_ASSERT(frags[i] != nullptr);
		memset(frags[i], i, 100);
		if (i)
			KT_EXPECT_EQ(reinterpret_cast<char *>(frags[i]) - reinterpret_cast<char *>(frags[i - 1]), 100);
	}
	void *aligned = __page_frag_alloc_align(&nc, 64, GFP_KERNEL, ~63u);
	KT_ASSERT(aligned != nullptr);
	KT_EXPECT_EQ(reinterpret_cast<unsigned long>(aligned) & 63, 0);
	KT_EXPECT(reinterpret_cast<char *>(aligned) >= reinterpret_cast<char *>(frags[N - 1]) + 100);
	struct page *head = compound_head(virt_to_page(frags[0]));
	KT_EXPECT(compound_head(virt_to_page(aligned)) == head);
	bool intact = true;
	for (unsigned int i = 0; i < N; i++)
		intact &= all_bytes(frags[i], 100, static_cast<unsigned char>(i));
	KT_EXPECT(intact);
	for (unsigned int i = 0; i < N; i++)
		page_frag_free(frags[i]);
	page_frag_free(aligned);
	KT_EXPECT(mm_settled_free_pages() < before);
	page_frag_cache_drain(&nc);
	KT_EXPECT_EQ(mm_settled_free_pages(), before);
}

// The free counters, per zone and in total, equal a walk of every free list,
// and every listed block is a free buddy of its list's order.
KTEST(mm, free_count_matches_lists)
{
	drain_all_pages(nullptr);
	refresh_cpu_vm_stats(false);
	unsigned long total = 0;
	struct zone *zone;
	for_each_populated_zone(zone) {
		unsigned long flags;
		spin_lock_irqsave(&zone->lock, flags);
		unsigned long free = 0;
		bool well_formed = true;
		for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++) {
			unsigned long blocks = 0;
			for (int t = 0; t < MIGRATE_TYPES; t++) {
				struct list_head *pos;
				list_for_each(pos, &zone->free_area[o].free_list[t]) {
					struct page *p = page_of_link(pos, offsetof(struct page, buddy_list));
					unsigned long pfn = page_to_pfn(p);
					well_formed &= PageBuddy(p) && buddy_order(p) == o && !(pfn & ((1UL << o) - 1)) &&
						       zone_spans_pfn(zone, pfn) && page_zone(p) == zone;
					blocks++;
				}
			}
			KT_EXPECT_EQ(zone->free_area[o].nr_free, blocks);
			free += blocks << o;
		}
		spin_unlock_irqrestore(&zone->lock, flags);
		KT_EXPECT(well_formed);
		KT_EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), free);
		total += free;
	}
	KT_EXPECT_EQ(global_zone_page_state(NR_FREE_PAGES), total);
	KT_EXPECT(total > 0);
}
