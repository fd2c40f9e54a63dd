// The buddy allocator on a host memory map.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "page_alloc_fixture.h"
#include "host_shim.h"

#include <vorex/errno.h>
#include <vorex/int_sqrt.h>
#include <vorex/jiffies.h>

namespace {

struct zone *Z(int i) { return &contig_page_data.node_zones[i]; }

void drain_all() { __drain_all_pages(nullptr, true); }

// Empties a zone's free lists (pages stay out) so a case can free exactly the blocks it needs.
void empty_zone(struct zone *zone)
{
	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	for (int o = 0; o < NR_PAGE_ORDERS; o++)
		for (int t = 0; t < MIGRATE_TYPES; t++)
			while (take_smallest_free(zone, o, t))
				;
	spin_unlock_irqrestore(&zone->lock, flags);
}

void put_block(unsigned long pfn, unsigned int order, int mt)
{
	struct page *p = pfn_to_page(pfn);
	for (unsigned long b = pfn; b < pfn + (1UL << order); b += pageblock_nr_pages)
		set_block_migratetype(pfn_to_page(b), mt);
	unsigned long flags;
	spin_lock_irqsave(&page_zone(p)->lock, flags);
	__free_one_page(p, pfn, page_zone(p), order, mt, FPI_NONE);
	spin_unlock_irqrestore(&page_zone(p)->lock, flags);
}

TEST(PageAlloc, RandomAllocFreeKeepsTheFreeSetConsistent)
{
	test_mem_init();
	ASSERT_EQ(check_free_lists(), "");
	const unsigned long initial = walk_free_pages();
	EXPECT_EQ(initial, TEST_NPAGES);

	std::mt19937 rng(9);
	const gfp_t masks[] = {GFP_KERNEL, GFP_KERNEL | __GFP_MOVABLE, GFP_KERNEL | __GFP_RECLAIMABLE,
			       GFP_KERNEL | __GFP_DMA, GFP_KERNEL | __GFP_DMA32, GFP_ATOMIC,
			       GFP_KERNEL | __GFP_COMP, GFP_KERNEL | __GFP_ZERO};
	struct held { struct page *page; unsigned order; gfp_t gfp; };
	std::vector<held> held;
	std::set<unsigned long> owned;

	for (int step = 0; step < 6000; step++) {
		if (held.empty() || rng() % 3) {
			unsigned order = rng() % 4 == 0 ? rng() % 11 : rng() % 4;
			gfp_t gfp = masks[rng() % 8];
			struct page *p = alloc_pages(gfp, order);
			if (!p)
				continue;
			unsigned long pfn = page_to_pfn(p);
			ASSERT_EQ(pfn & ((1UL << order) - 1), 0u);
			if (gfp & __GFP_DMA)
				ASSERT_LT(pfn + (1UL << order), TEST_DMA_END + 1);
			if (gfp & __GFP_DMA32)
				ASSERT_LE(pfn + (1UL << order), TEST_DMA32_END);
			ASSERT_EQ(page_count(p), 1);
			ASSERT_FALSE(PageBuddy(p));
			for (unsigned long i = 0; i < (1UL << order); i++)
				ASSERT_TRUE(owned.insert(pfn + i).second) << "pfn " << pfn + i << " handed out twice";
			if (gfp & __GFP_ZERO)
				for (unsigned long i = 0; i < (1UL << order); i++)
					ASSERT_EQ(*static_cast<unsigned long *>(page_address(p + i)), 0u);
			*static_cast<unsigned long *>(page_address(p)) = 0x5a5a;
			if (order && (gfp & __GFP_COMP)) {
				ASSERT_TRUE(PageHead(p));
				ASSERT_EQ(compound_head(p + (1UL << order) - 1), p);
				ASSERT_EQ(folio_order(page_folio(p)), order);
			}
			held.push_back({p, order, gfp});
		} else {
			size_t i = rng() % held.size();
			for (unsigned long j = 0; j < (1UL << held[i].order); j++)
				owned.erase(page_to_pfn(held[i].page) + j);
			__free_pages(held[i].page, held[i].order);
			held[i] = held.back();
			held.pop_back();
		}
		if (step % 500 == 0) {
			ASSERT_EQ(check_free_lists(), "") << "step " << step;
			ASSERT_EQ(walk_free_pages() + pcp_pages() + owned.size(), TEST_NPAGES);
		}
	}
	for (auto &h : held)
		__free_pages(h.page, h.order);
	drain_all();
	EXPECT_EQ(check_free_lists(), "");
	EXPECT_EQ(walk_free_pages(), initial);
	unsigned long ev[NR_VM_EVENT_ITEMS];
	sum_vm_events(ev);
	EXPECT_EQ(ev[PGALLOC_DMA] + ev[PGALLOC_DMA32] + ev[PGALLOC_NORMAL], ev[PGFREE] - TEST_NPAGES);
}

TEST(PageAlloc, MergingStopsAtTheLargestOrderAndAtHighatomicBuddies)
{
	test_mem_init(false);
	struct zone *z = Z(ZONE_NORMAL);
	const unsigned long base = TEST_DMA32_END; // 2048-aligned

	// Two halves of an order-10 block merge to order 10; the neighbouring order-10 block stays apart.
	put_block(base, 9, MIGRATE_MOVABLE);
	put_block(base + 512, 9, MIGRATE_MOVABLE);
	put_block(base + 1024, 10, MIGRATE_MOVABLE);
	EXPECT_EQ(z->free_area[10].nr_free, 2u);
	EXPECT_EQ(check_free_lists(), "");

	// Order 9 beside a free highatomic buddy: two blocks; beside a reclaimable one: merged, retyped.
	test_mem_init(false);
	put_block(base, 9, MIGRATE_HIGHATOMIC);
	put_block(base + 512, 9, MIGRATE_MOVABLE);
	EXPECT_EQ(z->free_area[9].nr_free, 2u);
	EXPECT_EQ(z->nr_free_highatomic, 512u);
	test_mem_init(false);
	put_block(base, 9, MIGRATE_RECLAIMABLE);
	put_block(base + 512, 9, MIGRATE_MOVABLE);
	EXPECT_EQ(z->free_area[10].nr_free, 1u);
	EXPECT_EQ(get_pageblock_migratetype(pfn_to_page(base)), (unsigned long)MIGRATE_MOVABLE);
	EXPECT_EQ(check_free_lists(), "");
	// The last page of a free order-3 block is a free buddy page.
	put_block(base + 2048, 3, MIGRATE_MOVABLE);
	EXPECT_TRUE(is_free_buddy_page(pfn_to_page(base + 2048 + 7)));
	EXPECT_FALSE(is_free_buddy_page(pfn_to_page(base + 2048 + 8)));
}

TEST(PageAlloc, FallbackStealsClaimsAndHonoursNoFragment)
{
	struct zone *z = Z(ZONE_NORMAL);
	const unsigned long base = TEST_DMA32_END;
	enum rmqueue_mode mode;

	// A movable order-0 request finding only an unmovable order-2 block steals it; the block keeps its type.
	test_mem_init(false);
	put_block(base, 2, MIGRATE_UNMOVABLE);
	mode = RMQUEUE_NORMAL;
	struct page *p = take_free_block(z, 0, MIGRATE_MOVABLE, 0, &mode);
	ASSERT_EQ(p, pfn_to_page(base));
	EXPECT_EQ(mode, RMQUEUE_STEAL);
	EXPECT_EQ(get_pageblock_migratetype(p), (unsigned long)MIGRATE_UNMOVABLE);
	EXPECT_EQ(z->free_area[0].nr_free + z->free_area[1].nr_free, 2u);
	EXPECT_EQ(check_free_lists(), "");

	// An unmovable order-0 request claims a movable pageblock with at least 256 free pages.
	test_mem_init(false);
	for (unsigned long pfn = base; pfn < base + 256; pfn += 8)
		put_block(pfn, 3, MIGRATE_MOVABLE);
	mode = RMQUEUE_NORMAL;
	p = take_free_block(z, 0, MIGRATE_UNMOVABLE, 0, &mode);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(mode, RMQUEUE_NORMAL);
	EXPECT_EQ(get_pageblock_migratetype(pfn_to_page(base)), (unsigned long)MIGRATE_UNMOVABLE);
	EXPECT_EQ(check_free_lists(), "");

	// With NOFRAGMENT a small request neither claims small blocks nor steals.
	test_mem_init(false);
	put_block(base, 3, MIGRATE_MOVABLE);
	mode = RMQUEUE_NORMAL;
	EXPECT_EQ(take_free_block(z, 0, MIGRATE_UNMOVABLE, ALLOCF_NOFRAGMENT, &mode), nullptr);
	put_block(base + 1024, 10, MIGRATE_MOVABLE);
	p = take_free_block(z, 0, MIGRATE_UNMOVABLE, ALLOCF_NOFRAGMENT, &mode);
	ASSERT_NE(p, nullptr);
	EXPECT_GE(page_to_pfn(p), base + 1024);
	EXPECT_EQ(get_pageblock_migratetype(p), (unsigned long)MIGRATE_UNMOVABLE);
	EXPECT_EQ(check_free_lists(), "");
}

TEST(PageAlloc, HighatomicReserveKeepsTheLastBlockUnlessForced)
{
	test_mem_init();
	struct zone *z = Z(ZONE_NORMAL);
	struct page *p = alloc_pages(GFP_ATOMIC, 1);
	ASSERT_NE(p, nullptr);
	reserve_highatomic_block(p, 1, z);
	EXPECT_EQ(z->nr_reserved_highatomic, 512u);
	EXPECT_EQ(check_free_lists(), "");
	EXPECT_GT(z->nr_free_highatomic, 0u);

	struct alloc_context ac = {};
	ac.zonelist = &contig_page_data.node_zonelists[0];
	ac.highest_zoneidx = ZONE_NORMAL;
	ac.migratetype = MIGRATE_MOVABLE;
	EXPECT_FALSE(unreserve_highatomic_pageblock(&ac, false));
	EXPECT_EQ(z->nr_reserved_highatomic, 512u);
	EXPECT_TRUE(unreserve_highatomic_pageblock(&ac, true));
	EXPECT_EQ(z->nr_reserved_highatomic, 0u);
	EXPECT_EQ(z->nr_free_highatomic, 0u);
	EXPECT_EQ(check_free_lists(), "");
	__free_pages(p, 1);
}

TEST(PageAlloc, WatermarkReserveFractions)
{
	test_mem_init();
	struct zone *z = Z(ZONE_NORMAL);
	const unsigned long min = 800;
	z->lowmem_reserve[ZONE_NORMAL] = 0;
	// GFP_ATOMIC in the slow path reaches 3/8 of the min watermark; the first attempt needs all of it.
	struct { long free; unsigned flags; bool ok; } cases[] = {
		{301, ALLOCF_WMARK_MIN | ALLOCF_MIN_RESERVE | ALLOCF_NON_BLOCK, true},
		{300, ALLOCF_WMARK_MIN | ALLOCF_MIN_RESERVE | ALLOCF_NON_BLOCK, false},
		{401, ALLOCF_WMARK_MIN | ALLOCF_MIN_RESERVE, true},
		{400, ALLOCF_WMARK_MIN | ALLOCF_MIN_RESERVE, false},
		{401, ALLOCF_OOM, true},
		{400, ALLOCF_OOM, false},
		{801, 0, true},
		{800, 0, false},
	};
	for (auto &c : cases)
		EXPECT_EQ(__zone_watermark_ok(z, 0, min, ZONE_NORMAL, c.flags, c.free), c.ok)
			<< c.free << " flags " << c.flags;
	// Higher orders also need a free block of that order or above.
	z->lowmem_reserve[ZONE_NORMAL] = 100;
	EXPECT_FALSE(__zone_watermark_ok(z, 0, min, ZONE_NORMAL, 0, 900));
	EXPECT_TRUE(__zone_watermark_ok(z, 4, min, ZONE_NORMAL, 0, 2000));
}

TEST(PageAlloc, AtMinWatermarkKernelFailsAtomicAndMemallocSucceed)
{
	test_mem_init();
	// Use up every zone down to its min watermark.
	std::vector<struct page *> held;
	for (size_t got = 1; got;) {
		size_t before = held.size();
		while (struct page *p = alloc_pages(GFP_KERNEL | __GFP_NOWARN | __GFP_DMA32, 0))
			held.push_back(p);
		drain_all();
		got = held.size() - before;
	}
	test_log_take();
	EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_NOWARN | __GFP_DMA32, 0), nullptr);
	struct page *a = alloc_pages(GFP_ATOMIC | __GFP_DMA32, 0);
	EXPECT_NE(a, nullptr);

	// Exhaustion reports once; the second failure within ten seconds does not.
	std::vector<struct page *> atomic;
	jiffies = 100000;
	while (struct page *p = alloc_pages(GFP_ATOMIC | __GFP_DMA32, 0))
		atomic.push_back(p);
	std::string log = test_log_take();
	EXPECT_NE(log.find("swapper/0: page allocation failure: order:0, mode:0x824(GFP_ATOMIC|GFP_DMA32), nodemask=(null)\n"), std::string::npos)
		<< log;
	EXPECT_EQ(alloc_pages(GFP_ATOMIC | __GFP_DMA32, 0), nullptr);
	EXPECT_EQ(test_log_take().find("page allocation failure"), std::string::npos);
	jiffies += 10 * HZ + 1;
	EXPECT_EQ(alloc_pages(GFP_ATOMIC | __GFP_DMA32, 0), nullptr);
	EXPECT_NE(test_log_take().find("page allocation failure: order:0"), std::string::npos);

	// __GFP_MEMALLOC ignores the watermarks and marks the page.
	struct page *m = alloc_pages(GFP_ATOMIC | __GFP_MEMALLOC | __GFP_DMA32, 0);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(reinterpret_cast<unsigned long>(m->lru.next), PAGE_PFMEMALLOC_MARK);

	__free_pages(m, 0);
	__free_pages(a, 0);
	for (auto *p : atomic)
		__free_pages(p, 0);
	for (auto *p : held)
		__free_pages(p, 0);
	drain_all();
	EXPECT_EQ(walk_free_pages(), TEST_NPAGES);
	EXPECT_EQ(check_free_lists(), "");
}

TEST(PageAlloc, BadPageReportsAreLimitedAndBadPagesLeak)
{
	test_mem_init();
	static_branch_enable(&page_checks_key);
	jiffies = 5000000;
	int taints = test_taints();
	// A page freed with a mapping is reported and never reaches a list.
	for (int i = 0; i < 61; i++) {
		struct page *p = alloc_pages(GFP_KERNEL, 0);
		ASSERT_NE(p, nullptr);
		p->mapping = reinterpret_cast<struct address_space *>(0x1000);
		__free_pages(p, 0);
		if (i == 0) {
			std::string log = test_log_take();
			EXPECT_NE(log.find("BUG: Bad page state in process swapper/0  pfn:"), std::string::npos) << log;
			EXPECT_NE(log.find("page dumped because: non-NULL mapping"), std::string::npos) << log;
		}
		EXPECT_FALSE(is_free_buddy_page(p));
	}
	std::string log = test_log_take();
	size_t shown = 0;
	for (size_t at = log.find("Bad page state in"); at != std::string::npos; at = log.find("Bad page state in", at + 1))
		shown++;
	EXPECT_EQ(shown, 59u); // the 61st within the minute is suppressed
	EXPECT_EQ(test_taints() - taints, 61);
	jiffies += 60 * HZ;
	struct page *p = alloc_pages(GFP_KERNEL, 0);
	p->mapping = reinterpret_cast<struct address_space *>(0x1000);
	__free_pages(p, 0);
	log = test_log_take();
	EXPECT_EQ(log.find("BUG: Bad page state: 1 messages suppressed\n"), 0u) << log;
	drain_all();
	EXPECT_EQ(check_free_lists(), "");
	EXPECT_EQ(walk_free_pages(), TEST_NPAGES - 62);
}

TEST(PageAlloc, DoubleFreeOfAFreeBlockIsReportedNotLinkedTwice)
{
	test_mem_init();
	struct page *p = alloc_pages(GFP_KERNEL, 5);
	ASSERT_NE(p, nullptr);
	__free_pages(p, 5);
	ASSERT_TRUE(PageBuddy(p) || is_free_buddy_page(p));
	// Freed again while typed free: reported, nothing linked.
	struct page *head = p;
	while (!PageBuddy(head))
		head -= 1;
	unsigned long before = walk_free_pages();
	__free_frozen_pages(head, buddy_order(head), FPI_NONE);
	EXPECT_NE(test_log_take().find("BUG: Bad page state"), std::string::npos);
	EXPECT_EQ(walk_free_pages(), before);
	EXPECT_TRUE(PageBuddy(head));
	EXPECT_EQ(check_free_lists(), "");
}

TEST(PageAlloc, TrylockFreeIsDeferredWhileTheZoneLockIsHeld)
{
	test_mem_init();
	struct zone *z = Z(ZONE_NORMAL);
	struct page *p = alloc_pages(GFP_KERNEL, 5);
	ASSERT_NE(p, nullptr);
	unsigned long before = walk_free_pages();
	spin_lock(&z->lock);
	free_pages_nolock(p, 5);
	spin_unlock(&z->lock);
	EXPECT_FALSE(llist_empty(&z->trylock_free_pages));
	EXPECT_EQ(walk_free_pages(), before);
	struct page *q = alloc_pages(GFP_KERNEL, 4);
	__free_pages(q, 4);
	EXPECT_TRUE(llist_empty(&z->trylock_free_pages));
	EXPECT_EQ(walk_free_pages(), before + 32);
	EXPECT_EQ(check_free_lists(), "");
	// The lock-free allocation never waits for a held zone lock.
	drain_all();
	spin_lock(&z->lock);
	EXPECT_EQ(alloc_pages_nolock(GFP_KERNEL, 0, 4), nullptr);
	spin_unlock(&z->lock);
}

TEST(PageAlloc, PartialFreeOfAReferencedBlockAndExactAllocations)
{
	test_mem_init();
	drain_all();
	struct page *p = alloc_pages(GFP_KERNEL, 2);
	get_page(p);
	unsigned long before = walk_free_pages() + pcp_pages();
	__free_pages(p, 2);
	EXPECT_EQ(walk_free_pages() + pcp_pages(), before + 3);
	__free_pages(p, 0);
	EXPECT_EQ(walk_free_pages() + pcp_pages(), before + 4);

	before = walk_free_pages() + pcp_pages();
	void *v = alloc_pages_exact(5 * PAGE_SIZE, GFP_KERNEL);
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(walk_free_pages() + pcp_pages(), before - 5);
	free_pages_exact(v, 5 * PAGE_SIZE);
	drain_all();
	EXPECT_EQ(walk_free_pages(), TEST_NPAGES);
	EXPECT_EQ(check_free_lists(), "");

	struct page *arr[40] = {};
	EXPECT_EQ(alloc_pages_bulk(GFP_KERNEL, 40, arr), 40u);
	std::set<struct page *> uniq(arr, arr + 40);
	EXPECT_EQ(uniq.size(), 40u);
	for (auto *q : arr)
		__free_pages(q, 0);

	struct page_frag_cache nc = {};
	void *f1 = page_frag_alloc(&nc, 100, GFP_KERNEL);
	void *f2 = page_frag_alloc(&nc, 100, GFP_KERNEL);
	EXPECT_EQ(static_cast<char *>(f2) - static_cast<char *>(f1), 100);
	EXPECT_EQ(page_frag_alloc(&nc, 4097 + 32768, GFP_KERNEL), nullptr);
	page_frag_free(f1);
	page_frag_free(f2);
	page_frag_cache_drain(&nc);
	drain_all();
	EXPECT_EQ(walk_free_pages(), TEST_NPAGES);
}

TEST(PageAlloc, PerCpuRefillSizes)
{
	struct zone zone = {};
	struct per_cpu_pages pcp = {};
	zone.flags = 0;
	// Boot state: high below batch gives single pages.
	pcp.batch = 1;
	EXPECT_EQ(pcp_refill_size(&pcp, &zone, 0), 1);
	// Order 0 grows the factor while room allows; high grows by the batch up to high_max.
	pcp = {};
	pcp.batch = 63;
	pcp.high_min = 252;
	pcp.high_max = 2000;
	pcp.high = 0;
	EXPECT_EQ(pcp_refill_size(&pcp, &zone, 0), 63);
	EXPECT_EQ(pcp.high, 315);
	EXPECT_EQ(pcp.alloc_factor, 1);
	EXPECT_EQ(pcp_refill_size(&pcp, &zone, 0), 126);
	EXPECT_EQ(pcp_refill_size(&pcp, &zone, 2), 63 >> 2);
	// Equal bounds: high never grows.
	pcp = {};
	pcp.batch = 31;
	pcp.high_min = pcp.high_max = 500;
	pcp_refill_size(&pcp, &zone, 1);
	EXPECT_EQ(pcp.high, 500);
	EXPECT_EQ(pcp_refill_size(&pcp, &zone, 3), 3);
}

TEST(PageAlloc, ZoneTuningFormulas)
{
	test_mem_init();
	struct zone *z = Z(ZONE_NORMAL);
	struct { long managed; int batch; } batches[] = {{3000, 1}, {1000000, 63}, {65536, 15}, {8192, 1}};
	for (auto &b : batches) {
		atomic_long_set(&z->managed_pages, b.managed);
		EXPECT_EQ(zone_batchsize(z), b.batch) << b.managed;
	}
	test_mem_init();
	// Movable zone min watermark 32..128 whatever min_free_kbytes says.
	EXPECT_EQ(percpu_pagelist_high_fraction_set(4), -EINVAL);
	EXPECT_EQ(percpu_pagelist_high_fraction, 0);
	EXPECT_EQ(percpu_pagelist_high_fraction_set(8), 0);
	struct per_cpu_pages *pcp = this_cpu_ptr(z->per_cpu_pageset);
	EXPECT_EQ(pcp->high_min, 65536 / 8);
	EXPECT_EQ(pcp->high_max, pcp->high_min);

	int ratios[4] = {256, -5, 32, 0};
	lowmem_reserve_ratio_set(ratios);
	EXPECT_EQ(sysctl_lowmem_reserve_ratio[1], 0);
	EXPECT_EQ(Z(ZONE_DMA32)->lowmem_reserve[ZONE_NORMAL], 0);
	EXPECT_EQ(Z(ZONE_DMA)->lowmem_reserve[ZONE_NORMAL], (28672 + 65536) / 256);

	// A user's min_free_kbytes wins over a smaller computed one and loses to a larger one.
	min_free_kbytes_set(100000);
	test_log_take();
	calculate_min_free_kbytes();
	EXPECT_EQ(min_free_kbytes, 100000);
	EXPECT_NE(test_log_take().find("min_free_kbytes is not updated to"), std::string::npos);
	min_free_kbytes_set(100);
	calculate_min_free_kbytes();
	EXPECT_EQ(min_free_kbytes, (int)int_sqrt(nr_free_buffer_pages() * 64));
	EXPECT_EQ(z->_watermark[WMARK_LOW] - z->_watermark[WMARK_MIN], z->_watermark[WMARK_HIGH] - z->_watermark[WMARK_LOW]);
}

} // namespace

// A failed memory-group charge (the group code stands in as "charge fails" here).
static bool fail_charge;
int __memcg_kmem_charge_page(struct page *page, gfp_t gfp, int order) { return fail_charge ? -ENOMEM : 0; }

namespace {

TEST(PageAlloc, PerCpuListsStayWithinTheirBoundAndBatchFoliosByOrder)
{
	test_mem_init();
	struct zone *z = Z(ZONE_NORMAL);
	struct per_cpu_pages *pcp = this_cpu_ptr(z->per_cpu_pageset);
	ASSERT_EQ(pcp->batch, 15);
	std::vector<struct page *> pages;
	for (int i = 0; i < 2000; i++)
		pages.push_back(alloc_pages(GFP_KERNEL, 0));
	drain_all();
	for (auto *p : pages) {
		__free_pages(p, 0);
		ASSERT_LE(pcp->count, pcp->high_max);
		ASSERT_GE(pcp->high, pcp->high_min);
	}
	EXPECT_GT(pcp->count, 0);
	EXPECT_EQ(check_free_lists(), "");

	// A lock-free free never drains: the list may pass its bound until the next drain.
	drain_all();
	pages.clear();
	for (int i = 0; i < 9000; i++)
		pages.push_back(alloc_pages(GFP_KERNEL, 0));
	drain_all();
	for (auto *p : pages)
		free_pages_nolock(p, 0);
	EXPECT_GT(pcp->count, pcp->high_max);
	drain_all();

	// Batched folio frees: order 9 to its per-CPU list, order 4 straight to the buddy lists.
	struct folio *f9 = folio_alloc(GFP_KERNEL | __GFP_MOVABLE, 9);
	struct folio *f4 = folio_alloc(GFP_KERNEL, 4);
	ASSERT_TRUE(f9 && f4);
	EXPECT_TRUE(test_bit(PG_large_rmappable, &f9->_flags_1));
	atomic_set(&f9->_refcount, 0);
	atomic_set(&f4->_refcount, 0);
	struct folio_batch fb = {};
	fb.folios[fb.nr++] = f9;
	fb.folios[fb.nr++] = f4;
	unsigned long before = walk_free_pages();
	free_unref_folios(&fb);
	EXPECT_EQ(fb.nr, 0);
	EXPECT_EQ(walk_free_pages(), before + 16 + (pcp->high_max < 512 ? 512 : 0));
	EXPECT_TRUE(list_empty(&pcp->lists[12]));
	drain_all();
	EXPECT_EQ(walk_free_pages(), TEST_NPAGES);
	EXPECT_EQ(check_free_lists(), "");
}

TEST(PageAlloc, DecayLowersTheBoundAndDrainsTheExcess)
{
	test_mem_init();
	struct zone *z = Z(ZONE_NORMAL);
	struct per_cpu_pages *pcp = this_cpu_ptr(z->per_cpu_pageset);
	std::vector<struct page *> pages;
	for (int i = 0; i < 300; i++)
		pages.push_back(alloc_pages(GFP_KERNEL, 0));
	drain_all();
	for (auto *p : pages) {
		spin_lock(&pcp->lock);
		free_frozen_page_commit(z, pcp, p, MIGRATE_UNMOVABLE, 0, FREE_TRYLOCK);
		spin_unlock(&pcp->lock);
		atomic_set(&p->_refcount, 0);
	}
	pcp->high = 2000;
	int count = pcp->count;
	ASSERT_EQ(count, 300);
	EXPECT_TRUE(decay_pcp_high(z, pcp));
	int want = std::max({count - (pcp->batch << 5), 2000 - 2000 / 8, pcp->high_min});
	EXPECT_EQ(pcp->high, want);
	while (decay_pcp_high(z, pcp))
		;
	EXPECT_EQ(pcp->high, pcp->high_min);
	EXPECT_LE(pcp->count, pcp->high);
	drain_all();
	EXPECT_EQ(check_free_lists(), "");
	EXPECT_EQ(walk_free_pages(), TEST_NPAGES);
}

TEST(PageAlloc, IsolationRespectsTheMinWatermark)
{
	test_mem_init();
	struct zone *z = Z(ZONE_DMA);
	struct page *p = alloc_pages(GFP_KERNEL | __GFP_DMA, 3);
	ASSERT_NE(p, nullptr);
	set_page_count(p, 0);
	__free_pages_ok(p, 3, FPI_NONE);
	while (!PageBuddy(p))
		p--; // merged into a larger block
	unsigned int order = buddy_order(p);
	unsigned long flags;
	long free = zone_page_state(z, NR_FREE_PAGES) - z->nr_free_highatomic;
	z->_watermark[WMARK_MIN] = free - (1L << order) - z->lowmem_reserve[0];
	spin_lock_irqsave(&z->lock, flags);
	EXPECT_EQ(__isolate_free_page(p, order), 0);
	spin_unlock_irqrestore(&z->lock, flags);
	EXPECT_TRUE(PageBuddy(p));
	z->_watermark[WMARK_MIN] -= 1;
	spin_lock_irqsave(&z->lock, flags);
	EXPECT_EQ(__isolate_free_page(p, order), 1 << order);
	spin_unlock_irqrestore(&z->lock, flags);
	EXPECT_FALSE(PageBuddy(p));
	EXPECT_EQ(check_free_lists(), "");
	spin_lock_irqsave(&z->lock, flags);
	__putback_isolated_page(p, order, get_pageblock_migratetype(p));
	spin_unlock_irqrestore(&z->lock, flags);
	drain_all();
	EXPECT_EQ(walk_free_pages(), TEST_NPAGES);
	EXPECT_EQ(check_free_lists(), "");
}

TEST(PageAlloc, WatermarkBoost)
{
	test_mem_init();
	struct zone *z = Z(ZONE_NORMAL);
	z->_watermark[WMARK_HIGH] = 1000;
	z->watermark_boost = 0;
	EXPECT_TRUE(boost_zone_watermark(z));
	EXPECT_EQ(z->watermark_boost, 512u); // max(512, 1000 * 1.5)
	EXPECT_TRUE(boost_zone_watermark(z));
	EXPECT_EQ(z->watermark_boost, 1024u);
	EXPECT_TRUE(boost_zone_watermark(z));
	EXPECT_EQ(z->watermark_boost, 1500u);
	watermark_boost_factor = 0;
	EXPECT_FALSE(boost_zone_watermark(z));
	watermark_boost_factor = 15000;
	atomic_long_set(&z->managed_pages, 2047);
	EXPECT_FALSE(boost_zone_watermark(z));
}

TEST(PageAlloc, SlowPathFlagsAndRequestsThatMayNotFail)
{
	struct { gfp_t gfp; unsigned order; unsigned flags; } cases[] = {
		{GFP_NOWAIT, 0, ALLOCF_WMARK_MIN | ALLOCF_CPUSET | ALLOCF_KSWAPD | ALLOCF_NON_BLOCK},
		{GFP_ATOMIC, 0, ALLOCF_WMARK_MIN | ALLOCF_KSWAPD | ALLOCF_NON_BLOCK | ALLOCF_MIN_RESERVE},
		{GFP_ATOMIC, 2,
		 ALLOCF_WMARK_MIN | ALLOCF_KSWAPD | ALLOCF_NON_BLOCK | ALLOCF_MIN_RESERVE | ALLOCF_HIGHATOMIC},
		{GFP_ATOMIC | __GFP_NOMEMALLOC, 0, ALLOCF_WMARK_MIN | ALLOCF_KSWAPD | ALLOCF_MIN_RESERVE},
		{GFP_KERNEL, 3, ALLOCF_WMARK_MIN | ALLOCF_CPUSET | ALLOCF_KSWAPD},
	};
	for (auto &c : cases)
		EXPECT_EQ(slow_alloc_flags(c.gfp, c.order), c.flags) << std::hex << c.gfp;
	EXPECT_EQ(reserve_flags_for(__GFP_MEMALLOC), ALLOCF_NO_WATERMARKS);
	EXPECT_EQ(reserve_flags_for(__GFP_MEMALLOC | __GFP_NOMEMALLOC), 0u);

	test_mem_init();
	int warns = host_warn_count();
	EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_NOWARN, 11), nullptr);
	EXPECT_EQ(host_warn_count(), warns);

	// Below the min watermark a GFP_KERNEL request fails, a __GFP_NOFAIL one still gets a page.
	std::vector<struct page *> held;
	for (size_t got = 1; got;) {
		size_t before = held.size();
		while (struct page *p = alloc_pages(GFP_KERNEL | __GFP_NOWARN | __GFP_DMA, 0))
			held.push_back(p);
		drain_all();
		got = held.size() - before;
	}
	struct page *nf = alloc_pages(GFP_KERNEL | __GFP_NOFAIL | __GFP_DMA, 0);
	EXPECT_NE(nf, nullptr);
	// GFP_NOWAIT fails without a report: it carries __GFP_NOWARN.
	test_log_take();
	EXPECT_EQ(alloc_pages(GFP_NOWAIT | __GFP_DMA, 0), nullptr);
	EXPECT_EQ(test_log_take().find("page allocation failure"), std::string::npos);
	__free_pages(nf, 0);
	for (auto *p : held)
		__free_pages(p, 0);
	drain_all();
	EXPECT_EQ(walk_free_pages(), TEST_NPAGES);
}

TEST(PageAlloc, FailedChargeGivesThePageBack)
{
	test_mem_init();
	static_branch_enable(&memcg_kmem_online_key);
	fail_charge = true;
	EXPECT_EQ(alloc_pages(GFP_KERNEL_ACCOUNT, 4), nullptr);
	fail_charge = false;
	static_branch_disable(&memcg_kmem_online_key);
	drain_all();
	EXPECT_EQ(walk_free_pages(), TEST_NPAGES);
	EXPECT_EQ(check_free_lists(), "");
}

} // namespace

namespace {

int lines_starting(const std::string &log, const std::string &prefix)
{
	int n = 0;
	for (size_t at = 0; at < log.size();) {
		if (log.compare(at, prefix.size(), prefix) == 0)
			n++;
		size_t nl = log.find('\n', at);
		at = nl == std::string::npos ? log.size() : nl + 1;
	}
	return n;
}

TEST(PageDump, LinesFollowTheSnapshot)
{
	test_mem_init();
	test_log_take();
	// A small free page: its type word holds the buddy type.
	struct page *p = alloc_pages(GFP_KERNEL, 0);
	set_page_count(p, 0);
	__free_pages_ok(p, 0, FPI_NONE);
	struct page *free_head = p;
	while (!PageBuddy(free_head))
		free_head--;
	dump_page(free_head, nullptr);
	std::string log = test_log_take();
	EXPECT_NE(log.find("page: refcount:0 mapcount:0 mapping:0000000000000000 index:0x0 pfn:"), std::string::npos) << log;
	EXPECT_NE(log.find("page_type: f0(buddy)\n"), std::string::npos) << log;
	EXPECT_EQ(log.find("head:"), std::string::npos);
	EXPECT_EQ(log.find("page dumped because"), std::string::npos);
	EXPECT_EQ(lines_starting(log, "raw: "), 2);

	// An anonymous order-9 folio: kind, head line and two dumps, the second four lines long.
	struct folio *f = folio_alloc(GFP_KERNEL | __GFP_MOVABLE, 9);
	ASSERT_NE(f, nullptr);
	f->mapping = reinterpret_cast<struct address_space *>(0x1001);
	dump_page(&f->page + 3, "testing");
	log = test_log_take();
	EXPECT_NE(log.find("head: order:9 mapcount:0 entire_mapcount:0 nr_pages_mapped:0 pincount:0\n"), std::string::npos)
		<< log;
	EXPECT_NE(log.find("anon flags: 0x"), std::string::npos) << log;
	EXPECT_NE(log.find("(head|"), std::string::npos) << log;
	EXPECT_NE(log.find("index:0x3 "), std::string::npos) << log;
	EXPECT_EQ(lines_starting(log, "head: ") - 1, 4);
	EXPECT_NE(log.find("page dumped because: testing\n"), std::string::npos);
	f->mapping = nullptr;

	// Poisoned descriptors and unknown types.
	struct page fake = {};
	fake.flags.f = ~0UL;
	dump_page(&fake, "x");
	log = test_log_take();
	EXPECT_NE(log.find("is uninitialized and poisoned\n"), std::string::npos);
	EXPECT_EQ(log.find("raw:"), std::string::npos);
	struct page *t = alloc_pages(GFP_KERNEL, 0);
	t->page_type = 0xf8000000;
	dump_page(t, nullptr);
	EXPECT_NE(test_log_take().find("page_type: f8(unknown)\n"), std::string::npos);
	t->page_type = 0xf6000000;
	dump_page(t, nullptr);
	EXPECT_NE(test_log_take().find("page_type: f6((null))\n"), std::string::npos);
}

} // namespace
