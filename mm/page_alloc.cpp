/*
 * The buddy page allocator: page descriptors' free-time checks, zones and
 * their free lists, pageblock types, fallback between migrate types, the
 * highatomic reserve, per-CPU page lists, the allocation fast path and the
 * free paths.
 */
#include <vorex/bug.h>
#include <vorex/cpumask.h>
#include <vorex/jiffies.h>
#include <vorex/module.h>
#include <vorex/panic.h>
#include <vorex/printk.h>
#include <vorex/sched/debug.h>
#include <vorex/string.h>

#include "page_alloc.h"

struct pglist_data contig_page_data;
gfp_t allowed_gfp_bits = 0x1fff33f;
int mobility_grouping_off;
atomic_long_t _totalram_pages;
unsigned long totalreserve_pages;

DEFINE_STATIC_KEY_FALSE(init_on_alloc);
DEFINE_STATIC_KEY_FALSE(init_on_free);
DEFINE_STATIC_KEY_FALSE(page_checks_key);

DEFINE_PER_CPU(struct per_cpu_pages, boot_pageset);
DEFINE_PER_CPU(struct per_cpu_zonestat, boot_zonestats);

static_assert(~0u >> 24 == PGTY_mapcount_underflow);

/* ---- Page descriptors ---------------------------------------------------- */

void prep_compound_page(struct page *page, unsigned int order)
{
	unsigned long nr_pages = 1UL << order;
	struct folio *folio = reinterpret_cast<struct folio *>(page);

	if (WARN_ON_ONCE(order == 0)) {
		atomic_set(&folio->_large_mapcount, -1);
		atomic_set(&folio->_entire_mapcount, -1);
		atomic_set(&folio->_nr_pages_mapped, 0);
		atomic_set(&folio->_pincount, 0);
		return;
	}

	__SetPageHead(page);
	for (unsigned long i = 1; i < nr_pages; i++) {
		struct page *p = page + i;
		p->mapping = reinterpret_cast<struct address_space *>(TAIL_MAPPING);
		set_compound_head(p, page);
		set_page_private(p, 0);
	}

	folio->_flags_1 = (folio->_flags_1 & ~0xffUL) | order;
	folio->_nr_pages = 1u << order;
	atomic_set(&folio->_large_mapcount, -1);
	atomic_set(&folio->_entire_mapcount, -1);
	atomic_set(&folio->_nr_pages_mapped, 0);
	atomic_set(&folio->_pincount, 0);
	folio->_mm_id_mapcount[0] = -1;
	folio->_mm_id_mapcount[1] = -1;
	folio->_mm_ids = 0;
	if (order > 1)
		INIT_LIST_HEAD(&folio->_deferred_list);
}

/*
 * The head of a descriptor, allowing for a shared copy of a head that
 * starts a page of descriptors when huge-page memory maps are shared.
 */
static struct page *page_fixed_head(const struct page *page)
{
	if (static_branch_unlikely(&hugetlb_optimize_vmemmap_key) && PageHead(page) &&
	    !(reinterpret_cast<unsigned long>(page) & (PAGE_SIZE - 1))) {
		unsigned long head = READ_ONCE(page[1].compound_head);
		if (head & 1)
			return reinterpret_cast<struct page *>(head - 1);
	}
	return compound_head(page);
}

static bool page_is_fake_head(const struct page *page)
{
	return page_fixed_head(page) != page && PageHead(page);
}

void split_page(struct page *page, unsigned int order)
{
	for (unsigned long i = 1; i < (1UL << order); i++)
		set_page_refcounted(page + i);
	split_page_memcg(page_fixed_head(page), order);
}

bool is_free_buddy_page(const struct page *page)
{
	unsigned long pfn = page_to_pfn(page);

	for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
		const struct page *head = page - (pfn & ((1UL << order) - 1));
		if (PageBuddy(head) && buddy_order_unsafe(head) >= order)
			return true;
	}
	return false;
}

static unsigned long bad_page_shown;
static unsigned long bad_page_suppressed;
static unsigned long bad_page_resume;

void bad_page(struct page *page, const char *reason)
{
	if (bad_page_shown == 60) {
		if (time_before(jiffies, bad_page_resume)) {
			bad_page_suppressed++;
			goto out;
		}
		if (bad_page_suppressed) {
			pr_alert("BUG: Bad page state: %lu messages suppressed\n", bad_page_suppressed);
			bad_page_suppressed = 0;
		}
		bad_page_shown = 0;
	}
	if (bad_page_shown++ == 0)
		bad_page_resume = jiffies + 60 * HZ;

	pr_alert("BUG: Bad page state in process %s  pfn:%05lx\n", current->comm, page_to_pfn(page));
	dump_page(page, reason);
	print_modules();
	dump_stack();
out:
	/* Nobody may take it for a free page any more. */
	if (PageBuddy(page))
		__ClearPageBuddy(page);
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

static const char *page_bad_reason(struct page *page, unsigned long flags)
{
	const char *bad_reason = nullptr;

	if (unlikely(atomic_read(&page->_mapcount) != -1))
		bad_reason = "nonzero mapcount";
	if (unlikely(page->mapping != nullptr))
		bad_reason = "non-NULL mapping";
	if (unlikely(page_ref_count(page) != 0))
		bad_reason = "nonzero _refcount";
	if (unlikely(page->flags.f & flags)) {
		if (flags == PAGE_FLAGS_CHECK_AT_PREP)
			bad_reason = "PAGE_FLAGS_CHECK_AT_PREP flag(s) set";
		else
			bad_reason = "PAGE_FLAGS_CHECK_AT_FREE flag(s) set";
	}
	if (unlikely(page->memcg_data))
		bad_reason = "page still charged to cgroup";
	if (unlikely((page->pp_magic & PP_MAGIC_MASK) == PP_SIGNATURE))
		bad_reason = "page_pool leak";
	return bad_reason;
}

static bool page_expected_state(struct page *page, unsigned long check_flags)
{
	return page_bad_reason(page, check_flags) == nullptr;
}

bool free_page_is_bad(struct page *page)
{
	if (likely(page_expected_state(page, PAGE_FLAGS_CHECK_AT_FREE)))
		return false;
	bad_page(page, page_bad_reason(page, PAGE_FLAGS_CHECK_AT_FREE));
	return true;
}

static bool check_new_page(struct page *page)
{
	if (likely(page_expected_state(page, PAGE_FLAGS_CHECK_AT_PREP)))
		return false;
	bad_page(page, page_bad_reason(page, PAGE_FLAGS_CHECK_AT_PREP));
	return true;
}

bool new_page_is_bad(struct page *page, unsigned int order)
{
	for (unsigned long i = 0; i < (1UL << order); i++)
		if (unlikely(check_new_page(page + i)))
			return true;
	return false;
}

int free_tail_page_prepare(struct page *head_page, struct page *page)
{
	struct folio *folio = reinterpret_cast<struct folio *>(head_page);
	int ret = 1;

	if (!static_branch_unlikely(&page_checks_key)) {
		ret = 0;
		goto out;
	}
	switch (page - head_page) {
	case 1:
		if (unlikely(atomic_read(&folio->_large_mapcount) != -1)) {
			bad_page(page, "nonzero large_mapcount");
			goto out;
		}
		if (unlikely(atomic_read(&folio->_nr_pages_mapped))) {
			bad_page(page, "nonzero nr_pages_mapped");
			goto out;
		}
		if (unlikely(folio->_mm_id_mapcount[0] != -1)) {
			bad_page(page, "nonzero mm mapcount 0");
			goto out;
		}
		if (unlikely(folio->_mm_id_mapcount[1] != -1)) {
			bad_page(page, "nonzero mm mapcount 1");
			goto out;
		}
		if (unlikely(atomic_read(&folio->_entire_mapcount) != -1)) {
			bad_page(page, "nonzero entire_mapcount");
			goto out;
		}
		if (unlikely(atomic_read(&folio->_pincount))) {
			bad_page(page, "nonzero pincount");
			goto out;
		}
		break;
	case 2:
		if (unlikely(!list_empty(&folio->_deferred_list))) {
			bad_page(page, "on deferred list");
			goto out;
		}
		break;
	case 3:
		break;
	default:
		if (page->mapping != reinterpret_cast<struct address_space *>(TAIL_MAPPING)) {
			bad_page(page, "corrupted mapping in tail page");
			goto out;
		}
		break;
	}
	if (unlikely(!PageTail(page))) {
		bad_page(page, "PageTail not set");
		goto out;
	}
	if (unlikely(compound_head(page) != head_page)) {
		bad_page(page, "compound_head not consistent");
		goto out;
	}
	ret = 0;
out:
	page->mapping = nullptr;
	clear_compound_head(page);
	return ret;
}

/* ---- Pageblock flags ----------------------------------------------------- */

/* Pageblock i of a 128 MiB section: word i / 16, bits 4 * (i mod 16). */
static unsigned long *pfnblock_word(unsigned long pfn, unsigned int *bitidx)
{
	unsigned long i = (pfn >> pageblock_order) & 63;
	*bitidx = (i % 16) * __NR_PAGEBLOCK_BITS;
	return section_pageblock_flags(pfn) + i / 16;
}

unsigned long __get_pfnblock_flags_mask(const struct page *page, unsigned long pfn, unsigned long mask)
{
	unsigned int bitidx;
	unsigned long *word = pfnblock_word(pfn, &bitidx);
	return (READ_ONCE(*word) >> bitidx) & mask;
}

void __set_pfnblock_flags_mask(struct page *page, unsigned long pfn, unsigned long flags, unsigned long mask)
{
	unsigned int bitidx;
	unsigned long *word = pfnblock_word(pfn, &bitidx);
	unsigned long old = READ_ONCE(*word);

	mask <<= bitidx;
	flags <<= bitidx;
	while (!__atomic_compare_exchange_n(word, &old, (old & ~mask) | flags, false, __ATOMIC_SEQ_CST,
					    __ATOMIC_RELAXED))
		;
}

unsigned long get_pfnblock_migratetype(const struct page *page, unsigned long pfn)
{
	return __get_pfnblock_flags_mask(page, pfn, MIGRATETYPE_MASK);
}

static bool pfnblock_bit_ok(enum pageblock_bits pb_bit)
{
	return !WARN_ON_ONCE(pb_bit != PB_compact_skip);
}

bool get_pfnblock_bit(const struct page *page, unsigned long pfn, enum pageblock_bits pb_bit)
{
	if (!pfnblock_bit_ok(pb_bit))
		return false;
	unsigned int bitidx;
	unsigned long *word = pfnblock_word(pfn, &bitidx);
	return test_bit(bitidx + pb_bit, word);
}

void set_pfnblock_bit(const struct page *page, unsigned long pfn, enum pageblock_bits pb_bit)
{
	if (!pfnblock_bit_ok(pb_bit))
		return;
	unsigned int bitidx;
	unsigned long *word = pfnblock_word(pfn, &bitidx);
	set_bit(bitidx + pb_bit, word);
}

void clear_pfnblock_bit(const struct page *page, unsigned long pfn, enum pageblock_bits pb_bit)
{
	if (!pfnblock_bit_ok(pb_bit))
		return;
	unsigned int bitidx;
	unsigned long *word = pfnblock_word(pfn, &bitidx);
	clear_bit(bitidx + pb_bit, word);
}

void set_block_migratetype(struct page *page, int migratetype)
{
	if (unlikely(mobility_grouping_off && migratetype_is_mergeable(migratetype)))
		migratetype = MIGRATE_UNMOVABLE;
	__set_pfnblock_flags_mask(page, page_to_pfn(page), migratetype, MIGRATETYPE_MASK);
}

void init_pageblock_migratetype(struct page *page, int migratetype, bool isolate)
{
	set_block_migratetype(page, migratetype);
}

/* ---- Free lists ---------------------------------------------------------- */

static inline void account_freepages(struct zone *zone, long nr_pages, int migratetype)
{
	if (is_migrate_highatomic(migratetype))
		WRITE_ONCE(zone->nr_free_highatomic, zone->nr_free_highatomic + nr_pages);
	__mod_zone_page_state(zone, NR_FREE_PAGES, nr_pages);
}

static inline void set_buddy_order(struct page *page, unsigned int order)
{
	set_page_private(page, order);
	__SetPageBuddy(page);
}

static inline void __add_to_free_list(struct page *page, struct zone *zone, unsigned int order,
				      int migratetype, bool tail)
{
	struct free_area *area = &zone->free_area[order];
	if (tail)
		list_add_tail(&page->buddy_list, &area->free_list[migratetype]);
	else
		list_add(&page->buddy_list, &area->free_list[migratetype]);
	area->nr_free++;
	if (order >= pageblock_order)
		__mod_zone_page_state(zone, NR_FREE_PAGES_BLOCKS, 1L << order);
}

static inline void move_to_free_list(struct page *page, struct zone *zone, unsigned int order, int old_mt,
				     int new_mt)
{
	struct free_area *area = &zone->free_area[order];
	long nr_pages = 1L << order;

	list_move_tail(&page->buddy_list, &area->free_list[new_mt]);
	account_freepages(zone, -nr_pages, old_mt);
	account_freepages(zone, nr_pages, new_mt);
}

static inline void __del_page_from_free_list(struct page *page, struct zone *zone, unsigned int order,
					     int migratetype)
{
	list_del(&page->buddy_list);
	__ClearPageBuddy(page);
	set_page_private(page, 0);
	zone->free_area[order].nr_free--;
	if (order >= pageblock_order)
		__mod_zone_page_state(zone, NR_FREE_PAGES_BLOCKS, -(1L << order));
}

static inline void del_page_from_free_list(struct page *page, struct zone *zone, unsigned int order,
					   int migratetype)
{
	__del_page_from_free_list(page, zone, order, migratetype);
	account_freepages(zone, -(1L << order), migratetype);
}

static inline struct page *buddy_page_of(struct list_head *l)
{
	return reinterpret_cast<struct page *>(reinterpret_cast<char *>(l) - offsetof(struct page, buddy_list));
}

static inline struct page *get_page_from_free_area(struct free_area *area, int migratetype)
{
	struct list_head *head = &area->free_list[migratetype];
	return list_empty(head) ? nullptr : buddy_page_of(head->next);
}

/* Adds the upper halves of a block of order high as free blocks, down to order low. */
static int expand(struct zone *zone, struct page *page, int low, int high, int migratetype)
{
	int nr_added = 0;
	while (high > low) {
		high--;
		unsigned long size = 1UL << high;
		__add_to_free_list(page + size, zone, high, migratetype, false);
		set_buddy_order(page + size, high);
		nr_added += size;
	}
	return nr_added;
}

void split_down(struct zone *zone, struct page *page, int low, int high, int migratetype)
{
	int nr_pages = 1 << high;
	nr_pages -= expand(zone, page, low, high, migratetype);
	account_freepages(zone, -nr_pages, migratetype);
}

static void page_del_and_split(struct zone *zone, struct page *page, int low, int high, int migratetype)
{
	__del_page_from_free_list(page, zone, high, migratetype);
	split_down(zone, page, low, high, migratetype);
}

struct page *take_smallest_free(struct zone *zone, unsigned int order, int migratetype)
{
	for (unsigned int current_order = order; current_order < NR_PAGE_ORDERS; current_order++) {
		struct page *page = get_page_from_free_area(&zone->free_area[current_order], migratetype);
		if (!page)
			continue;
		page_del_and_split(zone, page, order, current_order, migratetype);
		return page;
	}
	return nullptr;
}

void change_pageblock_range(struct page *page, int start_order, int migratetype)
{
	int nr_pageblocks = 1 << (start_order - pageblock_order);
	while (nr_pageblocks--) {
		set_block_migratetype(page, migratetype);
		page += pageblock_nr_pages;
	}
}

int __move_freepages_block(struct zone *zone, unsigned long start_pfn, int old_mt, int new_mt)
{
	unsigned long pfn = start_pfn, end_pfn = start_pfn + pageblock_nr_pages;
	int pages_moved = 0;

	while (pfn < end_pfn) {
		struct page *page = pfn_to_page(pfn);
		if (!PageBuddy(page)) {
			pfn++;
			continue;
		}
		unsigned int order = buddy_order(page);
		move_to_free_list(page, zone, order, old_mt, new_mt);
		pfn += 1UL << order;
		pages_moved += 1 << order;
	}
	return pages_moved;
}

static bool prep_move_freepages_block(struct zone *zone, struct page *page, unsigned long *start_pfn,
				      int *num_free, int *num_movable)
{
	unsigned long pfn = page_to_pfn(page);
	unsigned long start = pageblock_start_pfn(pfn), end = pageblock_end_pfn(pfn) - 1;

	*start_pfn = start;
	if (num_free) {
		*num_free = 0;
		*num_movable = 0;
	}
	if (!zone_spans_pfn(zone, start) || !zone_spans_pfn(zone, end))
		return false;
	if (!num_free)
		return true;

	for (pfn = start; pfn <= end;) {
		page = pfn_to_page(pfn);
		if (PageBuddy(page)) {
			int nr = 1 << buddy_order(page);
			*num_free += nr;
			pfn += nr;
			continue;
		}
		struct page *head = compound_head(page);
		if (PageLRU(head) ||
		    (PageMovableOps(head) && (PageOffline(page) || PageZsmalloc(page))))
			(*num_movable)++;
		pfn++;
	}
	return true;
}

int move_freepages_block(struct zone *zone, struct page *page, int old_mt, int new_mt)
{
	unsigned long start_pfn;
	if (!prep_move_freepages_block(zone, page, &start_pfn, nullptr, nullptr))
		return -1;
	int res = __move_freepages_block(zone, start_pfn, old_mt, new_mt);
	set_block_migratetype(pfn_to_page(start_pfn), new_mt);
	return res;
}

static const int fallbacks[MIGRATE_PCPTYPES][2] = {
	[MIGRATE_UNMOVABLE] = {MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE},
	[MIGRATE_MOVABLE] = {MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE},
	[MIGRATE_RECLAIMABLE] = {MIGRATE_UNMOVABLE, MIGRATE_MOVABLE},
};

static bool should_try_claim_block(unsigned int order, int start_mt)
{
	if (order >= pageblock_order)
		return true;
	if (order > PAGE_ALLOC_COSTLY_ORDER)
		return true;
	if (mobility_grouping_off)
		return true;
	return start_mt != MIGRATE_MOVABLE;
}

int find_suitable_fallback(struct free_area *area, unsigned int order, int migratetype, bool claimable)
{
	if (claimable && !should_try_claim_block(order, migratetype))
		return -2;
	if (area->nr_free == 0)
		return -1;
	for (int i = 0; i < 2; i++) {
		int fallback_mt = fallbacks[migratetype][i];
		if (!list_empty(&area->free_list[fallback_mt]))
			return fallback_mt;
	}
	return -1;
}

bool boost_zone_watermark(struct zone *zone)
{
	if (!watermark_boost_factor)
		return false;
	if (elfcorehdr_addr != ~0ULL)
		return false;
	if (zone_managed_pages(zone) < pageblock_nr_pages * 4)
		return false;

	unsigned long high = zone->_watermark[WMARK_HIGH];
	unsigned long max_boost = (high / 10000) * watermark_boost_factor +
				  ((high % 10000) * watermark_boost_factor) / 10000;
	if (!max_boost)
		return false;
	max_boost = max_boost > pageblock_nr_pages ? max_boost : pageblock_nr_pages;
	unsigned long boost = zone->watermark_boost + pageblock_nr_pages;
	zone->watermark_boost = boost < max_boost ? boost : max_boost;
	return true;
}

struct page *try_to_claim_block(struct zone *zone, struct page *page, int current_order, int order,
				int start_type, int block_type, unsigned int alloc_flags)
{
	int free_pages, movable_pages, alike_pages;
	unsigned long start_pfn;

	if (current_order >= pageblock_order) {
		del_page_from_free_list(page, zone, current_order, block_type);
		change_pageblock_range(page, current_order, start_type);
		int nr_added = expand(zone, page, order, current_order, start_type);
		account_freepages(zone, nr_added, start_type);
		return page;
	}

	if (boost_zone_watermark(zone) && (alloc_flags & ALLOCF_KSWAPD))
		set_bit(ZONE_BOOSTED_WATERMARK, &zone->flags);

	if (!prep_move_freepages_block(zone, page, &start_pfn, &free_pages, &movable_pages))
		return nullptr;

	if (start_type == MIGRATE_MOVABLE)
		alike_pages = movable_pages;
	else if (block_type == MIGRATE_MOVABLE)
		alike_pages = pageblock_nr_pages - (free_pages + movable_pages);
	else
		alike_pages = 0;

	if (free_pages + alike_pages >= (1 << (pageblock_order - 1)) || mobility_grouping_off) {
		__move_freepages_block(zone, start_pfn, block_type, start_type);
		set_block_migratetype(pfn_to_page(start_pfn), start_type);
		return take_smallest_free(zone, order, start_type);
	}
	return nullptr;
}

static struct page *claim_fallback_block(struct zone *zone, int order, int start_migratetype,
					 unsigned int alloc_flags)
{
	int min_order = order;

	if (order < pageblock_order && (alloc_flags & ALLOCF_NOFRAGMENT))
		min_order = pageblock_order;

	for (int current_order = MAX_PAGE_ORDER; current_order >= min_order; --current_order) {
		struct free_area *area = &zone->free_area[current_order];
		int fallback_mt = find_suitable_fallback(area, current_order, start_migratetype, true);
		if (fallback_mt == -1)
			continue;
		if (fallback_mt == -2)
			break;
		struct page *page = get_page_from_free_area(area, fallback_mt);
		page = try_to_claim_block(zone, page, current_order, order, start_migratetype, fallback_mt,
					  alloc_flags);
		if (page)
			return page;
	}
	return nullptr;
}

static struct page *steal_fallback_block(struct zone *zone, int order, int start_migratetype)
{
	for (int current_order = order; current_order < NR_PAGE_ORDERS; current_order++) {
		struct free_area *area = &zone->free_area[current_order];
		int fallback_mt = find_suitable_fallback(area, current_order, start_migratetype, false);
		if (fallback_mt < 0)
			continue;
		struct page *page = get_page_from_free_area(area, fallback_mt);
		page_del_and_split(zone, page, order, current_order, fallback_mt);
		return page;
	}
	return nullptr;
}

struct page *take_free_block(struct zone *zone, unsigned int order, int migratetype, unsigned int alloc_flags,
			     enum rmqueue_mode *mode)
{
	struct page *page;

	switch (*mode) {
	case RMQUEUE_NORMAL:
		page = take_smallest_free(zone, order, migratetype);
		if (page)
			return page;
		fallthrough;
	case RMQUEUE_CMA:
	case RMQUEUE_CLAIM:
		page = claim_fallback_block(zone, order, migratetype, alloc_flags);
		if (page) {
			*mode = RMQUEUE_NORMAL;
			return page;
		}
		fallthrough;
	case RMQUEUE_STEAL:
		if (!(alloc_flags & ALLOCF_NOFRAGMENT)) {
			page = steal_fallback_block(zone, order, migratetype);
			if (page) {
				*mode = RMQUEUE_STEAL;
				return page;
			}
		}
	}
	return nullptr;
}

/* ---- Highatomic reserve -------------------------------------------------- */

void reserve_highatomic_block(struct page *page, int order, struct zone *zone)
{
	unsigned long flags;

	if ((zone_managed_pages(zone) / 100) < pageblock_nr_pages)
		return;
	unsigned long max_managed = ((zone_managed_pages(zone) / 100) + pageblock_nr_pages - 1) &
				    ~(pageblock_nr_pages - 1);
	if (zone->nr_reserved_highatomic >= max_managed)
		return;

	spin_lock_irqsave(&zone->lock, flags);
	if (zone->nr_reserved_highatomic >= max_managed)
		goto out_unlock;
	{
		int mt = get_pageblock_migratetype(page);
		if (!migratetype_is_mergeable(mt))
			goto out_unlock;
		if (order < pageblock_order) {
			if (move_freepages_block(zone, page, mt, MIGRATE_HIGHATOMIC) == -1)
				goto out_unlock;
			zone->nr_reserved_highatomic += pageblock_nr_pages;
		} else {
			change_pageblock_range(page, order, MIGRATE_HIGHATOMIC);
			zone->nr_reserved_highatomic += 1UL << order;
		}
	}
out_unlock:
	spin_unlock_irqrestore(&zone->lock, flags);
}

bool unreserve_highatomic_pageblock(const struct alloc_context *ac, bool force)
{
	struct zonelist *zonelist = ac->zonelist;
	struct zoneref *z;
	struct zone *zone;
	unsigned long flags;

	for_each_zone_zonelist(zone, z, zonelist, ac->highest_zoneidx) {
		if (!force && zone->nr_reserved_highatomic <= pageblock_nr_pages)
			continue;

		spin_lock_irqsave(&zone->lock, flags);
		for (int order = 0; order < NR_PAGE_ORDERS; order++) {
			struct free_area *area = &zone->free_area[order];
			struct page *page = get_page_from_free_area(area, MIGRATE_HIGHATOMIC);
			if (!page)
				continue;

			unsigned long size = pageblock_nr_pages > (1UL << order) ? pageblock_nr_pages : 1UL << order;
			if (WARN_ON_ONCE(size > zone->nr_reserved_highatomic))
				zone->nr_reserved_highatomic = 0;
			else
				zone->nr_reserved_highatomic -= size;

			if (order < pageblock_order) {
				int ret = move_freepages_block(zone, page, MIGRATE_HIGHATOMIC, ac->migratetype);
				if (WARN_ON_ONCE(ret == -1))
					continue;
				if (ret > 0) {
					spin_unlock_irqrestore(&zone->lock, flags);
					return true;
				}
			} else {
				move_to_free_list(page, zone, order, MIGRATE_HIGHATOMIC, ac->migratetype);
				change_pageblock_range(page, order, ac->migratetype);
				spin_unlock_irqrestore(&zone->lock, flags);
				return true;
			}
		}
		spin_unlock_irqrestore(&zone->lock, flags);
	}
	return false;
}

/* ---- Freeing into the buddy lists --------------------------------------- */

static inline bool page_is_buddy(struct page *page, struct page *buddy, unsigned int order)
{
	if (!PageBuddy(buddy))
		return false;
	if (buddy_order(buddy) != order)
		return false;
	return page_zonenum(page) == page_zonenum(buddy);
}

static struct capture_control *task_capc(struct zone *zone)
{
	struct capture_control *capc = *task_capture_control(current);

	if (unlikely(capc) && !task_is_kthread(current) && !capc->page && capc->zone == zone)
		return capc;
	return nullptr;
}

static bool compaction_capture(struct capture_control *capc, struct page *page, int order, int migratetype)
{
	if (!capc || order != capc->order)
		return false;
	if (order < pageblock_order && migratetype == MIGRATE_MOVABLE && capc->migratetype != MIGRATE_MOVABLE)
		return false;
	capc->page = page;
	return true;
}

static inline bool buddy_merge_likely(unsigned long pfn, unsigned long buddy_pfn, struct page *page,
				      unsigned int order)
{
	if (order >= MAX_PAGE_ORDER - 1)
		return false;
	unsigned long higher_page_pfn = buddy_pfn & pfn;
	struct page *higher_page = page + (higher_page_pfn - pfn);
	struct page *higher_buddy = page + ((higher_page_pfn ^ (1UL << (order + 1))) - pfn);
	return page_is_buddy(higher_page, higher_buddy, order + 1);
}

void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order,
		     int migratetype, fpi_t fpi_flags)
{
	struct capture_control *capc = task_capc(zone);
	unsigned long buddy_pfn = 0;

	account_freepages(zone, 1L << order, migratetype);

	while (order < MAX_PAGE_ORDER) {
		if (compaction_capture(capc, page, order, migratetype)) {
			account_freepages(zone, -(1L << order), migratetype);
			return;
		}

		buddy_pfn = pfn ^ (1UL << order);
		struct page *buddy = page + (buddy_pfn - pfn);
		if (!page_is_buddy(page, buddy, order))
			goto done_merging;

		int buddy_mt = migratetype;
		if (order == pageblock_order) {
			buddy_mt = get_pfnblock_migratetype(buddy, buddy_pfn);
			if (migratetype != buddy_mt &&
			    (!migratetype_is_mergeable(migratetype) || !migratetype_is_mergeable(buddy_mt)))
				goto done_merging;
		}

		__del_page_from_free_list(buddy, zone, order, buddy_mt);
		if (unlikely(buddy_mt != migratetype))
			set_block_migratetype(buddy, migratetype);

		struct page *combined = page + ((buddy_pfn & pfn) - pfn);
		pfn = buddy_pfn & pfn;
		page = combined;
		order++;
	}

done_merging:
	set_buddy_order(page, order);

	bool to_tail;
	if (fpi_flags & FREE_TO_TAIL)
		to_tail = true;
	else
		to_tail = buddy_merge_likely(pfn, buddy_pfn, page, order);

	__add_to_free_list(page, zone, order, migratetype, to_tail);
}

void split_large_buddy(struct zone *zone, struct page *page, unsigned long pfn, int order, fpi_t fpi)
{
	unsigned long end = pfn + (1UL << order);

	if (order > pageblock_order)
		order = pageblock_order;
	do {
		int mt = get_pfnblock_migratetype(page, pfn);
		__free_one_page(page, pfn, zone, order, mt, fpi);
		pfn += 1UL << order;
		if (pfn == end)
			break;
		page = pfn_to_page(pfn);
	} while (1);
}

static void add_page_to_zone_llist(struct zone *zone, struct page *page, unsigned int order)
{
	/* The order travels in private while the block waits. */
	set_page_private(page, order);
	llist_add(&page->pcp_llist, &zone->trylock_free_pages);
}

static inline struct page *llist_page_of(struct llist_node *n)
{
	return reinterpret_cast<struct page *>(reinterpret_cast<char *>(n) - offsetof(struct page, pcp_llist));
}

void free_one_page(struct zone *zone, struct page *page, unsigned long pfn, unsigned int order, fpi_t fpi_flags)
{
	unsigned long flags;

	if (unlikely(fpi_flags & FREE_TRYLOCK)) {
		local_irq_save(flags);
		if (!spin_trylock(&zone->lock)) {
			local_irq_restore(flags);
			add_page_to_zone_llist(zone, page, order);
			return;
		}
	} else {
		spin_lock_irqsave(&zone->lock, flags);
	}

	if (unlikely(!llist_empty(&zone->trylock_free_pages))) {
		struct llist_node *llnode = llist_del_all(&zone->trylock_free_pages);
		while (llnode) {
			struct llist_node *next = llnode->next;
			struct page *p = llist_page_of(llnode);
			unsigned int p_order = page_private(p);
			set_page_private(p, 0);
			split_large_buddy(zone, p, page_to_pfn(p), p_order, fpi_flags);
			__count_vm_events(PGFREE, 1L << p_order);
			llnode = next;
		}
	}
	split_large_buddy(zone, page, pfn, order, fpi_flags);
	spin_unlock_irqrestore(&zone->lock, flags);

	__count_vm_events(PGFREE, 1L << order);
}

int __isolate_free_page(struct page *page, unsigned int order)
{
	struct zone *zone = page_zone(page);
	int mt = get_pageblock_migratetype(page);

	long free_pages = (long)zone_page_state(zone, NR_FREE_PAGES) - (long)zone->nr_free_highatomic;
	unsigned long watermark = zone->_watermark[WMARK_MIN] + (1UL << order);
	if (!(free_pages > (long)(watermark + zone->lowmem_reserve[0])))
		return 0;

	del_page_from_free_list(page, zone, order, mt);

	if (order >= pageblock_order - 1) {
		struct page *endpage = page + (1UL << order) - 1;
		for (; page < endpage; page += pageblock_nr_pages) {
			int bmt = get_pageblock_migratetype(page);
			if (migratetype_is_mergeable(bmt))
				move_freepages_block(zone, page, bmt, MIGRATE_MOVABLE);
		}
	}
	return 1UL << order;
}

void __putback_isolated_page(struct page *page, unsigned int order, int mt)
{
	struct zone *zone = page_zone(page);
	__free_one_page(page, page_to_pfn(page), zone, order, mt, FREE_SKIP_REPORT | FREE_TO_TAIL);
}

struct page *__pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn, struct zone *zone)
{
	end_pfn--;
	if (!pfn_valid(end_pfn) || !pfn_valid(start_pfn))
		return nullptr;
	struct page *start_page = pfn_to_page(start_pfn);
	if (page_zone(start_page) != zone)
		return nullptr;
	struct page *end_page = pfn_to_page(end_pfn);
	if (page_zone(end_page) != zone)
		return nullptr;
	return start_page;
}

/* ---- Watermarks ---------------------------------------------------------- */

bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			 unsigned int alloc_flags, long free_pages)
{
	long min = mark;

	free_pages -= (1L << order) - 1;
	if (!(alloc_flags & ALLOCF_RESERVES))
		free_pages -= (long)z->nr_free_highatomic;

	if (alloc_flags & ALLOCF_MIN_RESERVE) {
		min -= min / 2;
		if (alloc_flags & ALLOCF_NON_BLOCK)
			min -= min / 4;
	}
	if (alloc_flags & ALLOCF_OOM)
		min -= min / 2;

	if (free_pages <= min + z->lowmem_reserve[highest_zoneidx])
		return false;
	if (!order)
		return true;

	for (unsigned int o = order; o < NR_PAGE_ORDERS; o++) {
		struct free_area *area = &z->free_area[o];
		if (!area->nr_free)
			continue;
		for (int mt = 0; mt < MIGRATE_PCPTYPES; mt++)
			if (!list_empty(&area->free_list[mt]))
				return true;
		if ((alloc_flags & (ALLOCF_HIGHATOMIC | ALLOCF_OOM)) &&
		    !list_empty(&area->free_list[MIGRATE_HIGHATOMIC]))
			return true;
	}
	return false;
}

bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
		       unsigned int alloc_flags)
{
	return __zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags,
				   (long)zone_page_state(z, NR_FREE_PAGES));
}

bool watermark_fast_check(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			  unsigned int alloc_flags, gfp_t gfp_mask)
{
	long free_pages = (long)zone_page_state(z, NR_FREE_PAGES);

	if (!order) {
		long usable_free = free_pages;
		if (!(alloc_flags & ALLOCF_RESERVES)) {
			long ha = (long)z->nr_free_highatomic;
			usable_free -= usable_free < ha ? usable_free : ha;
		}
		if (usable_free > (long)mark + z->lowmem_reserve[highest_zoneidx])
			return true;
	}
	if (__zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags, free_pages))
		return true;

	if (!order && (alloc_flags & ALLOCF_MIN_RESERVE) && z->watermark_boost &&
	    (alloc_flags & ALLOCF_WMARK_MASK) == ALLOCF_WMARK_MIN) {
		mark = z->_watermark[WMARK_MIN];
		return __zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags, free_pages);
	}
	return false;
}

/* ---- Per-CPU lists --------------------------------------------------------- */

static inline struct page *pcp_page_of(struct list_head *l)
{
	return reinterpret_cast<struct page *>(reinterpret_cast<char *>(l) - offsetof(struct page, pcp_list));
}

void per_cpu_pages_init(struct per_cpu_pages *pcp, struct per_cpu_zonestat *pzstats)
{
	memset(pcp, 0, sizeof(*pcp));
	memset(pzstats, 0, sizeof(*pzstats));
	spin_lock_init(&pcp->lock);
	for (int pindex = 0; pindex < NR_PCP_LISTS; pindex++)
		INIT_LIST_HEAD(&pcp->lists[pindex]);
	pcp->high_min = 0;
	pcp->high_max = 0;
	pcp->batch = 1;
}

static inline int clamp_int(int v, int lo, int hi)
{
	return v < lo ? lo : (v > hi ? hi : v);
}

int pcp_refill_size(struct per_cpu_pages *pcp, struct zone *zone, int order)
{
	int high = clamp_int(pcp->high, pcp->high_min, pcp->high_max);
	pcp->high = high;

	if (high < pcp->batch)
		return 1;

	int batch = order ? pcp->batch : pcp->batch << pcp->alloc_factor;

	if (pcp->high_min != pcp->high_max && !test_bit(ZONE_BELOW_HIGH, &zone->flags)) {
		int grown = pcp->high + batch;
		pcp->high = grown < pcp->high_max ? grown : pcp->high_max;
	}

	if (!order) {
		int room = pcp->high - pcp->count - pcp->batch;
		if (room < pcp->batch)
			room = pcp->batch;
		if (batch <= room && pcp->alloc_factor < 5)
			pcp->alloc_factor++;
		if (batch > room)
			batch = room;
	}

	if (batch > 1) {
		batch >>= order;
		if (batch < 2)
			batch = 2;
	}
	return batch;
}

/* Takes up to count blocks under one hold of the zone lock, in ascending order onto list. */
static int rmqueue_bulk(struct zone *zone, unsigned int order, unsigned long count, struct list_head *list,
			int migratetype, unsigned int alloc_flags)
{
	enum rmqueue_mode rmqm = RMQUEUE_NORMAL;
	unsigned long flags;
	unsigned long i;

	if (unlikely(alloc_flags & ALLOCF_TRYLOCK)) {
		local_irq_save(flags);
		if (!spin_trylock(&zone->lock)) {
			local_irq_restore(flags);
			return 0;
		}
	} else {
		spin_lock_irqsave(&zone->lock, flags);
	}
	for (i = 0; i < count; ++i) {
		struct page *page = take_free_block(zone, order, migratetype, alloc_flags, &rmqm);
		if (unlikely(page == nullptr))
			break;
		list_add_tail(&page->pcp_list, list);
	}
	spin_unlock_irqrestore(&zone->lock, flags);
	return i;
}

struct page *__rmqueue_pcplist(struct zone *zone, unsigned int order, int migratetype, unsigned int alloc_flags,
			       struct per_cpu_pages *pcp, struct list_head *list)
{
	struct page *page;

	do {
		if (list_empty(list)) {
			int batch = pcp_refill_size(pcp, zone, order);
			int alloced = rmqueue_bulk(zone, order, batch, list, migratetype, alloc_flags);
			pcp->count += alloced << order;
			if (unlikely(list_empty(list)))
				return nullptr;
		}
		page = pcp_page_of(list->next);
		list_del(&page->pcp_list);
		pcp->count -= 1 << order;
	} while (static_branch_unlikely(&page_checks_key) && new_page_is_bad(page, order));

	return page;
}

static struct page *rmqueue_pcplist(struct zone *zone, unsigned int order, int migratetype,
				    unsigned int alloc_flags)
{
	struct per_cpu_pages *pcp = this_cpu_ptr(zone->per_cpu_pageset);

	if (!spin_trylock(&pcp->lock))
		return nullptr;
	pcp->free_count >>= 1;
	struct list_head *list = &pcp->lists[order_to_pindex(migratetype, order)];
	struct page *page = __rmqueue_pcplist(zone, order, migratetype, alloc_flags, pcp, list);
	spin_unlock(&pcp->lock);
	if (page)
		__count_zid_vm_events(PGALLOC_DMA, zone_idx(zone), 1L << order);
	return page;
}

static struct page *rmqueue_buddy(struct zone *zone, unsigned int order, unsigned int alloc_flags,
				  int migratetype)
{
	struct page *page;
	unsigned long flags;

	do {
		page = nullptr;
		if (unlikely(alloc_flags & ALLOCF_TRYLOCK)) {
			local_irq_save(flags);
			if (!spin_trylock(&zone->lock)) {
				local_irq_restore(flags);
				return nullptr;
			}
		} else {
			spin_lock_irqsave(&zone->lock, flags);
		}
		if (alloc_flags & ALLOCF_HIGHATOMIC)
			page = take_smallest_free(zone, order, MIGRATE_HIGHATOMIC);
		if (!page) {
			enum rmqueue_mode rmqm = RMQUEUE_NORMAL;
			page = take_free_block(zone, order, migratetype, alloc_flags, &rmqm);
			if (!page && (alloc_flags & (ALLOCF_OOM | ALLOCF_NON_BLOCK)))
				page = take_smallest_free(zone, order, MIGRATE_HIGHATOMIC);
		}
		spin_unlock_irqrestore(&zone->lock, flags);
		if (!page)
			return nullptr;
	} while (static_branch_unlikely(&page_checks_key) && new_page_is_bad(page, order));

	__count_zid_vm_events(PGALLOC_DMA, zone_idx(zone), 1L << order);
	return page;
}

static struct page *take_page(struct zone *zone, unsigned int order, unsigned int alloc_flags, int migratetype)
{
	struct page *page = nullptr;

	if (pcp_allowed_order(order))
		page = rmqueue_pcplist(zone, order, migratetype, alloc_flags);
	if (!page)
		page = rmqueue_buddy(zone, order, alloc_flags, migratetype);

	if ((alloc_flags & ALLOCF_KSWAPD) && unlikely(test_bit(ZONE_BOOSTED_WATERMARK, &zone->flags))) {
		clear_bit(ZONE_BOOSTED_WATERMARK, &zone->flags);
		wakeup_kswapd(zone, 0, 0, static_cast<enum zone_type>(zone_idx(zone)));
	}
	return page;
}

static void clear_block(struct page *page, unsigned int order)
{
	for (unsigned long i = 0; i < (1UL << order); i++)
		memset(page_address(page + i), 0, PAGE_SIZE);
}

static inline bool want_init_on_alloc(gfp_t flags)
{
	if (static_branch_unlikely(&init_on_free))
		return false;
	return static_branch_unlikely(&init_on_alloc) || (flags & __GFP_ZERO);
}

void post_alloc_hook(struct page *page, unsigned int order, gfp_t gfp_flags)
{
	set_page_private(page, 0);
	if (want_init_on_alloc(gfp_flags))
		clear_block(page, order);
}

void prepare_new_page(struct page *page, unsigned int order, gfp_t gfp_flags, unsigned int alloc_flags)
{
	post_alloc_hook(page, order, gfp_flags);
	if (order && (gfp_flags & __GFP_COMP))
		prep_compound_page(page, order);
	/* Pages handed out while watermarks were ignored carry the emergency mark. */
	page->lru.next = reinterpret_cast<struct list_head *>(
		(alloc_flags & ALLOCF_NO_WATERMARKS) ? PAGE_PFMEMALLOC_MARK : 0UL);
}

struct page *get_page_from_freelist(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
				    const struct alloc_context *ac)
{
	struct zoneref *z;
	struct zone *zone;
	struct pglist_data *last_pgdat = nullptr;
	bool last_pgdat_dirty_ok = false;
	bool no_fallback;

retry:
	no_fallback = alloc_flags & ALLOCF_NOFRAGMENT;
	z = ac->preferred_zoneref;
	for_next_zone_zonelist(zone, z, ac->highest_zoneidx) {
		struct page *page;
		unsigned long mark;

		if (ac->spread_dirty_pages) {
			if (last_pgdat != zone->zone_pgdat) {
				last_pgdat = zone->zone_pgdat;
				last_pgdat_dirty_ok = node_dirty_ok(zone->zone_pgdat);
			}
			if (!last_pgdat_dirty_ok)
				continue;
		}

		if (zone_has_unaccepted(zone) && !(alloc_flags & ALLOCF_TRYLOCK))
			cond_accept_memory(zone, order, alloc_flags);

		if (!test_bit(ZONE_BELOW_HIGH, &zone->flags)) {
			mark = high_wmark_pages(zone);
			if (watermark_fast_check(zone, order, mark, ac->highest_zoneidx, alloc_flags, gfp_mask))
				goto try_this_zone;
			set_bit(ZONE_BELOW_HIGH, &zone->flags);
		}

		mark = wmark_pages(zone, static_cast<enum zone_watermarks>(alloc_flags & ALLOCF_WMARK_MASK));
		if (!watermark_fast_check(zone, order, mark, ac->highest_zoneidx, alloc_flags, gfp_mask)) {
			if (zone_has_unaccepted(zone) && !(alloc_flags & ALLOCF_TRYLOCK) &&
			    cond_accept_memory(zone, order, alloc_flags))
				goto try_this_zone;
			if (!(alloc_flags & ALLOCF_NO_WATERMARKS))
				continue;
		}

try_this_zone:
		page = take_page(zone, order, alloc_flags, ac->migratetype);
		if (page) {
			prepare_new_page(page, order, gfp_mask, alloc_flags);
			if (unlikely(alloc_flags & ALLOCF_HIGHATOMIC))
				reserve_highatomic_block(page, order, zone);
			return page;
		}
		if (zone_has_unaccepted(zone) && !(alloc_flags & ALLOCF_TRYLOCK) &&
		    cond_accept_memory(zone, order, alloc_flags))
			goto try_this_zone;
	}

	if (no_fallback && !defrag_mode) {
		alloc_flags &= ~ALLOCF_NOFRAGMENT;
		goto retry;
	}
	return nullptr;
}

static inline gfp_t current_gfp_context(gfp_t flags)
{
	unsigned int pflags = READ_ONCE(current->flags);

	if (unlikely(pflags & (PF_ALLOC_NOIO | PF_ALLOC_NOFS | PF_ALLOC_NO_MOVABLE))) {
		if (pflags & PF_ALLOC_NOIO)
			flags &= ~(__GFP_IO | __GFP_FS);
		else if (pflags & PF_ALLOC_NOFS)
			flags &= ~__GFP_FS;
		if (pflags & PF_ALLOC_NO_MOVABLE)
			flags &= ~__GFP_MOVABLE;
	}
	return flags;
}

bool prepare_alloc_pages(gfp_t gfp_mask, unsigned int order, int preferred_nid, nodemask_t *nodemask,
			 struct alloc_context *ac, gfp_t *alloc_gfp, unsigned int *alloc_flags)
{
	ac->highest_zoneidx = gfp_zone(gfp_mask);
	ac->zonelist = &NODE_DATA(preferred_nid)->node_zonelists[0];
	ac->nodemask = nodemask;
	ac->migratetype = gfp_migratetype(gfp_mask);
	ac->reclaim_compact_order = 0;
	/* Cpusets are not built: no hardwall and no allowed-node mask to apply. */
	ac->spread_dirty_pages = (gfp_mask & __GFP_WRITE);
	ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx);
	*alloc_gfp = gfp_mask;
	return true;
}

struct page *__alloc_frozen_pages_noprof(gfp_t gfp, unsigned int order, int preferred_nid,
					 nodemask_t *nodemask)
{
	struct page *page;
	unsigned int alloc_flags = ALLOCF_WMARK_LOW;
	gfp_t alloc_gfp;
	struct alloc_context ac = {};

	if (order > MAX_PAGE_ORDER) {
		if (!(gfp & __GFP_NOWARN))
			WARN_ON_ONCE(1);
		return nullptr;
	}

	gfp &= allowed_gfp_bits;
	gfp = current_gfp_context(gfp);
	alloc_gfp = gfp;
	if (!prepare_alloc_pages(gfp, order, preferred_nid, nodemask, &ac, &alloc_gfp, &alloc_flags))
		return nullptr;

	alloc_flags |= gfp & __GFP_KSWAPD_RECLAIM;
	if (defrag_mode || (ac.preferred_zoneref->zone && ac.preferred_zoneref->zone_idx == ZONE_NORMAL))
		alloc_flags |= ALLOCF_NOFRAGMENT;

	page = get_page_from_freelist(alloc_gfp, order, alloc_flags, &ac);
	if (likely(page))
		goto out;

	alloc_gfp = gfp;
	ac.spread_dirty_pages = false;
	ac.nodemask = nodemask;
	page = __alloc_pages_slowpath(alloc_gfp, order, &ac);

out:
	if (static_branch_unlikely(&memcg_kmem_online_key) && (gfp & __GFP_ACCOUNT) && page &&
	    unlikely(__memcg_kmem_charge_page(page, gfp, order) != 0)) {
		__free_frozen_pages(page, order, FPI_NONE);
		page = nullptr;
	}
	return page;
}

struct page *__alloc_pages_noprof(gfp_t gfp, unsigned int order, int preferred_nid, nodemask_t *nodemask)
{
	struct page *page = __alloc_frozen_pages_noprof(gfp, order, preferred_nid, nodemask);
	if (page)
		set_page_refcounted(page);
	return page;
}

struct folio *__folio_alloc_noprof(gfp_t gfp, unsigned int order, int preferred_nid, nodemask_t *nodemask)
{
	struct page *page = __alloc_frozen_pages_noprof(gfp | __GFP_COMP, order, preferred_nid, nodemask);
	if (!page)
		return nullptr;
	set_page_refcounted(page);
	struct folio *folio = reinterpret_cast<struct folio *>(page);
	if (order > 0)
		set_bit(PG_large_rmappable, &folio->_flags_1);
	return folio;
}

unsigned long get_free_pages_noprof(gfp_t gfp_mask, unsigned int order)
{
	struct page *page = __alloc_pages_noprof(gfp_mask & ~__GFP_HIGHMEM, order, 0, nullptr);
	if (!page)
		return 0;
	return reinterpret_cast<unsigned long>(page_address(page));
}

unsigned long get_zeroed_page_noprof(gfp_t gfp_mask)
{
	return get_free_pages_noprof(gfp_mask | __GFP_ZERO, 0);
}

/* ---- Returning per-CPU pages ------------------------------------------------ */

void free_pcppages_bulk(struct zone *zone, int count, struct per_cpu_pages *pcp, int pindex)
{
	unsigned long flags;

	if (count > pcp->count)
		count = pcp->count;
	if (count <= 0)
		return;

	spin_lock_irqsave(&zone->lock, flags);
	while (count > 0) {
		struct list_head *list;
		while (list_empty(list = &pcp->lists[pindex]))
			pindex = (pindex + 1) % NR_PCP_LISTS;

		int order = pindex_to_order(pindex);
		int nr_pages = 1 << order;
		do {
			struct page *page = pcp_page_of(list->prev);
			unsigned long pfn = page_to_pfn(page);
			int mt = get_pfnblock_migratetype(page, pfn);

			list_del(&page->pcp_list);
			count -= nr_pages;
			pcp->count -= nr_pages;
			__free_one_page(page, pfn, zone, order, mt, FPI_NONE);
		} while (count > 0 && !list_empty(list));
		pindex = (pindex + 1) % NR_PCP_LISTS;
	}
	spin_unlock_irqrestore(&zone->lock, flags);
}

bool decay_pcp_high(struct zone *zone, struct per_cpu_pages *pcp)
{
	int high_min = READ_ONCE(pcp->high_min);
	int batch = READ_ONCE(pcp->batch);
	bool todo = false;

	if (pcp->high > high_min) {
		int a = pcp->count - (batch << 5), b = pcp->high - (pcp->high >> 3);
		int h = a > b ? a : b;
		pcp->high = h > high_min ? h : high_min;
		if (pcp->high > high_min)
			todo = true;
	}

	int to_drain = pcp->count - pcp->high;
	if (to_drain > 0) {
		spin_lock(&pcp->lock);
		free_pcppages_bulk(zone, to_drain < batch ? to_drain : batch, pcp, 0);
		spin_unlock(&pcp->lock);
		todo = true;
	}
	return todo;
}

void drain_pages_zone(unsigned int cpu, struct zone *zone)
{
	struct per_cpu_pages *pcp = per_cpu_ptr(zone->per_cpu_pageset, cpu);
	int count;

	do {
		spin_lock(&pcp->lock);
		count = pcp->count;
		if (count) {
			int to_drain = pcp->batch << 5;
			free_pcppages_bulk(zone, count < to_drain ? count : to_drain, pcp, 0);
			count = pcp->count;
		}
		spin_unlock(&pcp->lock);
	} while (count);
}

static void drain_pages(unsigned int cpu)
{
	struct zone *zone;
	for_each_populated_zone(zone)
		drain_pages_zone(cpu, zone);
}

void drain_local_pages(struct zone *zone)
{
	int cpu = smp_processor_id();
	if (zone)
		drain_pages_zone(cpu, zone);
	else
		drain_pages(cpu);
}

/* Serialises the drains of all CPUs: only ever held by one drainer at a time. */
static DEFINE_SPINLOCK(pcpu_drain_mutex);
static cpumask_t cpus_with_pcps;

void __drain_all_pages(struct zone *zone, bool force_all_cpus)
{
	if (!spin_trylock(&pcpu_drain_mutex)) {
		if (!zone)
			return;
		spin_lock(&pcpu_drain_mutex);
	}

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpumask_test_cpu(cpu, cpu_online_mask))
			continue;
		bool has_pcps = false;
		if (force_all_cpus) {
			has_pcps = true;
		} else if (zone) {
			has_pcps = per_cpu_ptr(zone->per_cpu_pageset, cpu)->count != 0;
		} else {
			struct zone *z;
			for_each_populated_zone(z) {
				if (per_cpu_ptr(z->per_cpu_pageset, cpu)->count) {
					has_pcps = true;
					break;
				}
			}
		}
		if (has_pcps)
			cpumask_set_cpu(cpu, &cpus_with_pcps);
		else
			cpumask_clear_cpu(cpu, &cpus_with_pcps);
	}

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpumask_test_cpu(cpu, &cpus_with_pcps))
			continue;
		if (zone)
			drain_pages_zone(cpu, zone);
		else
			drain_pages(cpu);
	}
	spin_unlock(&pcpu_drain_mutex);
}

void drain_all_pages(struct zone *zone)
{
	__drain_all_pages(zone, false);
}

/* Serialises changes of the per-CPU list bounds. */
DEFINE_SPINLOCK(pcp_batch_high_lock);

int page_alloc_cpu_online(unsigned int cpu)
{
	struct zone *zone;
	spin_lock(&pcp_batch_high_lock);
	for_each_populated_zone(zone)
		zone_set_pageset_high_and_batch(zone, 1);
	spin_unlock(&pcp_batch_high_lock);
	return 0;
}

int page_alloc_cpu_dead(unsigned int cpu)
{
	struct zone *zone;

	lru_add_drain_cpu(cpu);
	mlock_drain_remote(cpu);
	drain_pages(cpu);
	vm_events_fold_cpu(cpu);
	cpu_vm_stats_fold(cpu);

	spin_lock(&pcp_batch_high_lock);
	for_each_populated_zone(zone)
		zone_set_pageset_high_and_batch(zone, 0);
	spin_unlock(&pcp_batch_high_lock);
	return 0;
}

/* ---- Freeing ------------------------------------------------------------- */

bool __free_pages_prepare(struct page *page, unsigned int order, fpi_t fpi_flags)
{
	int bad = 0;
	bool init = static_branch_unlikely(&init_on_free);
	bool compound = PageCompound(page);
	struct folio *folio = page_folio(page);

	if (static_branch_unlikely(&memcg_kmem_online_key) && (folio->memcg_data & 2))
		__memcg_kmem_uncharge_page(page, order);

	if (unlikely(test_bit(PG_mlocked, &folio->flags.f))) {
		long nr_pages = folio_nr_pages(folio);
		__clear_bit(PG_mlocked, &folio->flags.f);
		__mod_zone_page_state(page_zone(page), NR_MLOCK, -nr_pages);
		count_vm_events(UNEVICTABLE_PGCLEARED, nr_pages);
	}

	if (unlikely(order)) {
		if (compound) {
			folio->_flags_1 &= ~(0xffUL | (1UL << PG_has_hwpoisoned) | (1UL << PG_large_rmappable) |
					     (1UL << PG_partially_mapped));
			folio->_nr_pages = 0;
		}
		for (unsigned long i = 1; i < (1UL << order); i++) {
			if (compound)
				bad += free_tail_page_prepare(page, page + i);
			if (static_branch_unlikely(&page_checks_key)) {
				if (free_page_is_bad(page + i)) {
					bad++;
					continue;
				}
			}
			(page + i)->flags.f &= ~PAGE_FLAGS_CHECK_AT_PREP;
		}
	}

	if (reinterpret_cast<unsigned long>(folio->mapping) & 1)
		folio->mapping = nullptr;

	/*
	 * A block that is still typed free is already on a free list: resetting
	 * the type would let it pass the checks and be linked a second time.
	 */
	if (unlikely(PageBuddy(page))) {
		unsigned long order_on_list = buddy_order(page);
		bad_page(page, "nonzero mapcount");
		/* It is still linked on its free list: keep it typed as such. */
		set_buddy_order(page, order_on_list);
		return false;
	}
	if (unlikely(page_has_type(page)))
		page->page_type = PAGE_TYPE_NONE;

	if (static_branch_unlikely(&page_checks_key)) {
		if (free_page_is_bad(page))
			bad++;
	}
	if (bad)
		return false;

	set_page_private(page, 0);
	page->flags.f &= ~PAGE_FLAGS_CHECK_AT_PREP;
	if (init)
		clear_block(page, order);
	return true;
}

bool free_pages_prepare(struct page *page, unsigned int order)
{
	return __free_pages_prepare(page, order, FPI_NONE);
}

void __free_pages_ok(struct page *page, unsigned int order, fpi_t fpi_flags)
{
	if (__free_pages_prepare(page, order, fpi_flags))
		free_one_page(page_zone(page), page, page_to_pfn(page), order, fpi_flags);
}

static inline int pcp_effective_high(struct zone *zone, struct per_cpu_pages *pcp, int batch, bool free_high)
{
	int high = clamp_int(pcp->high, pcp->high_min, pcp->high_max);
	pcp->high = high;

	if (!high)
		return 0;
	if (free_high) {
		int h = high - (batch << 5);
		pcp->high = h > pcp->high_min ? h : pcp->high_min;
		return 0;
	}
	if (test_bit(ZONE_RECLAIM_ACTIVE, &zone->flags)) {
		int fc = pcp->free_count > batch ? pcp->free_count : batch;
		int h = high - fc;
		pcp->high = h > pcp->high_min ? h : pcp->high_min;
		return (batch << 2) < pcp->high ? (batch << 2) : pcp->high;
	}
	if (pcp->high_min == pcp->high_max)
		return high;
	if (test_bit(ZONE_BELOW_HIGH, &zone->flags)) {
		int fc = pcp->free_count > batch ? pcp->free_count : batch;
		int h = high - fc;
		pcp->high = h > pcp->high_min ? h : pcp->high_min;
		return pcp->count > pcp->high_min ? pcp->count : pcp->high_min;
	}
	if (pcp->count >= high && high < pcp->free_count + batch)
		pcp->high = clamp_int(pcp->free_count + batch, pcp->high_min, pcp->high_max);
	return high;
}

static int nr_pcp_free(struct per_cpu_pages *pcp, int batch, int high, bool free_high)
{
	if (free_high)
		return pcp->count < (batch << 5) ? pcp->count : (batch << 5);
	if (high < batch)
		return 1;
	return clamp_int(pcp->free_count, batch, high - batch);
}

void free_frozen_page_commit(struct zone *zone, struct per_cpu_pages *pcp, struct page *page, int migratetype,
			     unsigned int order, fpi_t fpi_flags)
{
	int batch = READ_ONCE(pcp->batch);
	bool free_high = false;

	pcp->alloc_factor >>= 1;
	__count_vm_events(PGFREE, 1L << order);
	int pindex = order_to_pindex(migratetype, order);
	list_add(&page->pcp_list, &pcp->lists[pindex]);
	pcp->count += 1 << order;

	if (order && order <= PAGE_ALLOC_COSTLY_ORDER) {
		free_high = pcp->free_count >= (batch + pcp->high_min / 2) &&
			    (pcp->flags & PCP_FLAG_PREV_HIGH_ORDER) &&
			    (!(pcp->flags & PCP_FLAG_HIGH_BATCH) || pcp->count >= batch);
		pcp->flags |= PCP_FLAG_PREV_HIGH_ORDER;
	} else if (pcp->flags & PCP_FLAG_PREV_HIGH_ORDER) {
		pcp->flags &= ~PCP_FLAG_PREV_HIGH_ORDER;
	}
	if (pcp->free_count < (batch << 5))
		pcp->free_count += 1 << order;

	if (fpi_flags & FREE_TRYLOCK)
		return;

	int high = pcp_effective_high(zone, pcp, batch, free_high);
	if (pcp->count >= high) {
		free_pcppages_bulk(zone, nr_pcp_free(pcp, batch, high, free_high), pcp, pindex);
		if (test_bit(ZONE_BELOW_HIGH, &zone->flags) &&
		    zone_watermark_ok(zone, 0, high_wmark_pages(zone), ZONE_MOVABLE, 0))
			clear_bit(ZONE_BELOW_HIGH, &zone->flags);
	}
}

void __free_frozen_pages(struct page *page, unsigned int order, fpi_t fpi_flags)
{
	unsigned long pfn = page_to_pfn(page);

	if (!pcp_allowed_order(order)) {
		__free_pages_ok(page, order, fpi_flags);
		return;
	}
	if (!__free_pages_prepare(page, order, fpi_flags))
		return;

	struct zone *zone = page_zone(page);
	int migratetype = get_pfnblock_migratetype(page, pfn);
	if (unlikely(migratetype > MIGRATE_RECLAIMABLE))
		migratetype = MIGRATE_MOVABLE;

	struct per_cpu_pages *pcp = this_cpu_ptr(zone->per_cpu_pageset);
	if (spin_trylock(&pcp->lock)) {
		free_frozen_page_commit(zone, pcp, page, migratetype, order, fpi_flags);
		spin_unlock(&pcp->lock);
	} else {
		free_one_page(zone, page, pfn, order, fpi_flags);
	}
}

void free_frozen_pages(struct page *page, unsigned int order)
{
	__free_frozen_pages(page, order, FPI_NONE);
}

void ___free_pages(struct page *page, unsigned int order, fpi_t fpi_flags)
{
	bool head = PageHead(page) && !page_is_fake_head(page);

	if (put_page_testzero(page)) {
		__free_frozen_pages(page, order, fpi_flags);
	} else if (!head) {
		while (order-- > 0)
			__free_frozen_pages(page + (1 << order), order, fpi_flags);
	}
}

void __free_pages(struct page *page, unsigned int order)
{
	___free_pages(page, order, FPI_NONE);
}

void free_pages_nolock(struct page *page, unsigned int order)
{
	___free_pages(page, order, FREE_TRYLOCK);
}

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr != 0)
		__free_pages(virt_to_page(reinterpret_cast<void *>(addr)), order);
}

void free_unref_folios(struct folio_batch *folios)
{
	struct per_cpu_pages *pcp = nullptr;
	struct zone *locked_zone = nullptr;
	int i, j;

	for (i = 0, j = 0; i < folios->nr; i++) {
		struct folio *folio = folios->folios[i];
		unsigned int order = folio_order(folio);

		if (!free_pages_prepare(&folio->page, order))
			continue;
		if (!pcp_allowed_order(order)) {
			free_one_page(page_zone(&folio->page), &folio->page, page_to_pfn(&folio->page), order,
				      FPI_NONE);
			continue;
		}
		folio->private_ = reinterpret_cast<void *>(static_cast<unsigned long>(order));
		if (j != i)
			folios->folios[j] = folio;
		j++;
	}
	folios->nr = j;

	for (i = 0; i < folios->nr; i++) {
		struct folio *folio = folios->folios[i];
		struct zone *zone = page_zone(&folio->page);
		unsigned long pfn = page_to_pfn(&folio->page);
		unsigned int order = reinterpret_cast<unsigned long>(folio->private_);

		folio->private_ = nullptr;
		int migratetype = get_pfnblock_migratetype(&folio->page, pfn);

		if (zone != locked_zone) {
			if (pcp) {
				spin_unlock(&pcp->lock);
				locked_zone = nullptr;
				pcp = nullptr;
			}
			struct per_cpu_pages *p = this_cpu_ptr(zone->per_cpu_pageset);
			if (unlikely(!spin_trylock(&p->lock))) {
				free_one_page(zone, &folio->page, pfn, order, FPI_NONE);
				continue;
			}
			pcp = p;
			locked_zone = zone;
		}
		if (unlikely(migratetype > MIGRATE_RECLAIMABLE))
			migratetype = MIGRATE_MOVABLE;
		free_frozen_page_commit(zone, pcp, &folio->page, migratetype, order, FPI_NONE);
	}
	if (pcp)
		spin_unlock(&pcp->lock);
	folios->nr = 0;
	folios->i = 0;
}

void free_contig_range(unsigned long pfn, unsigned long nr_pages)
{
	struct page *page = pfn_to_page(pfn);
	struct folio *folio = page_folio(page);

	if (folio_test_large(folio)) {
		long expected = folio_nr_pages(folio);
		if (WARN((long)nr_pages != expected, "PFN %lu: nr_pages %lu != expected %d\n", pfn, nr_pages,
			 (int)expected))
			return;
		if (put_page_testzero(&folio->page))
			__free_frozen_pages(&folio->page, folio_order(folio), FPI_NONE);
		return;
	}

	unsigned long count = 0;
	for (; nr_pages--; pfn++) {
		struct page *p = pfn_to_page(pfn);
		count += page_count(p) != 1;
		__free_page(p);
	}
	WARN(count != 0, "%lu pages are still in use!\n", count);
}

/* ---- Exact-size and bulk allocations --------------------------------------- */

static unsigned int order_for_size(size_t size)
{
	unsigned int order = 0;
	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

void *make_alloc_exact(unsigned long addr, unsigned int order, size_t size)
{
	if (addr) {
		unsigned long nr = PFN_UP(size);
		struct page *page = virt_to_page(reinterpret_cast<void *>(addr));
		struct page *last = page + nr;

		split_page_memcg(page, order);
		for (unsigned long i = 1; i < nr; i++)
			set_page_refcounted(page + i);
		for (struct page *p = last; p < page + (1UL << order); p++)
			__free_pages_ok(p, 0, FREE_TO_TAIL);
	}
	return reinterpret_cast<void *>(addr);
}

void *alloc_pages_exact_noprof(size_t size, gfp_t gfp_mask)
{
	unsigned int order = order_for_size(size);

	if (WARN_ON_ONCE(gfp_mask & (__GFP_COMP | __GFP_HIGHMEM)))
		gfp_mask &= ~(__GFP_COMP | __GFP_HIGHMEM);
	unsigned long addr = get_free_pages_noprof(gfp_mask, order);
	return make_alloc_exact(addr, order, size);
}

void free_pages_exact(void *virt, size_t size)
{
	unsigned long addr = reinterpret_cast<unsigned long>(virt);
	unsigned long end = addr + ((size + PAGE_SIZE - 1) & PAGE_MASK);

	while (addr < end) {
		free_pages(addr, 0);
		addr += PAGE_SIZE;
	}
}

unsigned long alloc_pages_bulk_noprof(gfp_t gfp, int preferred_nid, nodemask_t *nodemask, int nr_pages,
				      struct page **page_array)
{
	struct zoneref *z;
	struct zone *zone;
	struct alloc_context ac = {};
	gfp_t alloc_gfp;
	unsigned int alloc_flags = ALLOCF_WMARK_LOW;
	int nr_populated = 0, nr_account = 0;

	if (unlikely(nr_pages <= 0))
		return 0;

	while (nr_populated < nr_pages && page_array[nr_populated])
		nr_populated++;
	if (unlikely(nr_pages - nr_populated == 0))
		return nr_pages;
	if (nr_pages - nr_populated == 1)
		goto failed;
	if (static_branch_unlikely(&memcg_kmem_online_key) && (gfp & __GFP_ACCOUNT))
		goto failed;

	gfp &= allowed_gfp_bits;
	alloc_gfp = gfp;
	if (!prepare_alloc_pages(gfp, 0, preferred_nid, nodemask, &ac, &alloc_gfp, &alloc_flags))
		goto failed;
	gfp = alloc_gfp;

	z = ac.preferred_zoneref;
	for_next_zone_zonelist(zone, z, ac.highest_zoneidx) {
		if (zone_has_unaccepted(zone))
			cond_accept_memory(zone, 0, alloc_flags);
		unsigned long mark = wmark_pages(zone, WMARK_LOW) + nr_pages;
		if (watermark_fast_check(zone, 0, mark, ac.highest_zoneidx, alloc_flags, gfp))
			break;
	}
	if (unlikely(!zone))
		goto failed;

	{
		struct per_cpu_pages *pcp = this_cpu_ptr(zone->per_cpu_pageset);
		if (!spin_trylock(&pcp->lock))
			goto failed;
		struct list_head *pcp_list = &pcp->lists[order_to_pindex(ac.migratetype, 0)];
		while (nr_populated < nr_pages) {
			if (page_array[nr_populated]) {
				nr_populated++;
				continue;
			}
			struct page *page = __rmqueue_pcplist(zone, 0, ac.migratetype, alloc_flags, pcp, pcp_list);
			if (unlikely(!page)) {
				if (!nr_account) {
					spin_unlock(&pcp->lock);
					goto failed;
				}
				break;
			}
			nr_account++;
			prepare_new_page(page, 0, gfp, 0);
			set_page_refcounted(page);
			page_array[nr_populated++] = page;
		}
		spin_unlock(&pcp->lock);
		__count_zid_vm_events(PGALLOC_DMA, zone_idx(zone), nr_account);
	}
	return nr_populated;

failed: {
	struct page *page = __alloc_pages_noprof(gfp, 0, preferred_nid, nodemask);
	if (page) {
		while (page_array[nr_populated])
			nr_populated++;
		page_array[nr_populated++] = page;
	}
	return nr_populated;
}
}

/* ---- Lock-free allocation --------------------------------------------------- */

struct page *alloc_frozen_pages_nolock_noprof(gfp_t gfp_flags, int nid, unsigned int order)
{
	gfp_t alloc_gfp = __GFP_NOWARN | __GFP_ZERO | __GFP_NOMEMALLOC | __GFP_COMP | gfp_flags;
	unsigned int alloc_flags = ALLOCF_TRYLOCK;
	struct alloc_context ac = {};

	if (!pcp_allowed_order(order))
		return nullptr;
	prepare_alloc_pages(alloc_gfp, order, 0, nullptr, &ac, &alloc_gfp, &alloc_flags);
	struct page *page = get_page_from_freelist(alloc_gfp, order, alloc_flags, &ac);

	if (page && static_branch_unlikely(&memcg_kmem_online_key) && (gfp_flags & __GFP_ACCOUNT) &&
	    __memcg_kmem_charge_page(page, alloc_gfp, order) != 0) {
		__free_frozen_pages(page, order, FREE_TRYLOCK);
		page = nullptr;
	}
	return page;
}

struct page *alloc_pages_nolock_noprof(gfp_t gfp_flags, int nid, unsigned int order)
{
	struct page *page = alloc_frozen_pages_nolock_noprof(gfp_flags, nid, order);
	if (page)
		set_page_refcounted(page);
	return page;
}

/* ---- Page fragments ------------------------------------------------------ */

#define PAGE_FRAG_CACHE_MAX_ORDER 3
#define PAGE_FRAG_CACHE_MAX_SIZE (PAGE_SIZE << PAGE_FRAG_CACHE_MAX_ORDER)
#define PAGE_FRAG_CACHE_ORDER_MASK 0xffUL
#define PAGE_FRAG_CACHE_PFMEMALLOC_BIT 0x100UL
#define PAGECNT_BIAS (PAGE_FRAG_CACHE_MAX_SIZE)

static_assert(PAGECNT_BIAS == 0x8000);

static inline struct page *encoded_page_decode_page(unsigned long encoded)
{
	return virt_to_page(reinterpret_cast<void *>(encoded & PAGE_MASK));
}

static inline unsigned long encoded_page_decode_order(unsigned long encoded)
{
	return encoded & PAGE_FRAG_CACHE_ORDER_MASK;
}

static inline bool page_is_pfmemalloc(const struct page *page)
{
	return reinterpret_cast<unsigned long>(page->lru.next) & PAGE_PFMEMALLOC_MARK;
}

static struct page *__page_frag_cache_refill(struct page_frag_cache *nc, gfp_t gfp_mask)
{
	gfp_t gfp = (gfp_mask & ~__GFP_DIRECT_RECLAIM) | __GFP_COMP | __GFP_NOWARN | __GFP_NORETRY |
		    __GFP_NOMEMALLOC;
	unsigned long order = PAGE_FRAG_CACHE_MAX_ORDER;

	struct page *page = __alloc_pages_noprof(gfp, PAGE_FRAG_CACHE_MAX_ORDER, 0, nullptr);
	if (unlikely(!page)) {
		page = __alloc_pages_noprof(gfp_mask, 0, 0, nullptr);
		order = 0;
	}
	if (!page) {
		nc->encoded_page = 0;
		return nullptr;
	}
	nc->encoded_page = reinterpret_cast<unsigned long>(page_address(page)) | order |
			   (page_is_pfmemalloc(page) ? PAGE_FRAG_CACHE_PFMEMALLOC_BIT : 0);
	return page;
}

void *__page_frag_alloc_align(struct page_frag_cache *nc, unsigned int fragsz, gfp_t gfp_mask,
			      unsigned int align_mask)
{
	unsigned long encoded = nc->encoded_page;
	unsigned int size, offset;
	struct page *page;

	if (unlikely(!encoded)) {
refill:
		page = __page_frag_cache_refill(nc, gfp_mask);
		if (!page)
			return nullptr;
		encoded = nc->encoded_page;
		page_ref_add(page, PAGECNT_BIAS);
		nc->pagecnt_bias = PAGECNT_BIAS + 1;
		nc->offset = 0;
	}

	size = PAGE_SIZE << encoded_page_decode_order(encoded);
	offset = (nc->offset + ~align_mask) & align_mask;
	if (unlikely(offset + fragsz > size)) {
		if (unlikely(fragsz > PAGE_SIZE))
			return nullptr;

		page = encoded_page_decode_page(encoded);
		if (!page_ref_sub_and_test(page, nc->pagecnt_bias))
			goto refill;
		if (unlikely(encoded & PAGE_FRAG_CACHE_PFMEMALLOC_BIT)) {
			free_frozen_pages(page, encoded_page_decode_order(encoded));
			goto refill;
		}
		set_page_count(page, PAGECNT_BIAS + 1);
		nc->pagecnt_bias = PAGECNT_BIAS + 1;
		offset = 0;
	}

	nc->pagecnt_bias--;
	nc->offset = offset + fragsz;
	return reinterpret_cast<void *>((encoded & PAGE_MASK) + offset);
}

void page_frag_free(void *addr)
{
	struct page *page = compound_head(virt_to_page(addr));
	if (unlikely(put_page_testzero(page)))
		free_frozen_pages(page, compound_order(page));
}

void __page_frag_cache_drain(struct page *page, unsigned int count)
{
	if (page_ref_sub_and_test(page, count))
		free_frozen_pages(page, compound_order(page));
}

void page_frag_cache_drain(struct page_frag_cache *nc)
{
	if (!nc->encoded_page)
		return;
	__page_frag_cache_drain(encoded_page_decode_page(nc->encoded_page), nc->pagecnt_bias);
	nc->encoded_page = 0;
}

/* ---- Boot-reserved memory ------------------------------------------------- */

void free_reserved_page(struct page *page)
{
	ClearPageReserved(page);
	init_page_count(page);
	__free_page(page);
	adjust_managed_page_count(page, 1);
}

unsigned long free_reserved_area(void *start, void *end, int poison, const char *s)
{
	unsigned long pages = 0;
	unsigned long pos = (reinterpret_cast<unsigned long>(start) + PAGE_SIZE - 1) & PAGE_MASK;
	unsigned long stop = reinterpret_cast<unsigned long>(end) & PAGE_MASK;

	for (; pos < stop; pos += PAGE_SIZE, pages++) {
		void *direct_map_addr = reinterpret_cast<void *>(pos);
		if (pos >= __START_KERNEL_map)
			direct_map_addr = reinterpret_cast<void *>(pos - __START_KERNEL_map + phys_base +
								   page_offset_base);
		if ((unsigned int)poison <= 0xff)
			memset(direct_map_addr, poison, PAGE_SIZE);
		free_reserved_page(virt_to_page(direct_map_addr));
	}

	if (pages && s)
		pr_info("Freeing %s memory: %ldK\n", s, pages << (PAGE_SHIFT - 10));
	return pages;
}

void __free_pages_core(struct page *page, unsigned int order, int context)
{
	unsigned int nr_pages = 1u << order;
	struct page *p = page;

	for (unsigned int loop = 0; loop < nr_pages; loop++, p++) {
		__ClearPageReserved(p);
		set_page_count(p, 0);
	}
	atomic_long_add(nr_pages, &page_zone(page)->managed_pages);
	/* Unaccepted memory is not reported by this platform: every block is usable as given. */
	__free_pages_ok(page, order, FREE_TO_TAIL);
}
