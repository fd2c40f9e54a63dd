/*
 * Page flags, page types and the tests on them. The flags word holds the
 * page flags in bits 0-21, the LRU reference tier in 57-58, the LRU
 * generation in 59-61 and the zone index in 62-63.
 */
#pragma once

#include <vorex/bitops.h>
#include <vorex/mm_types.h>

enum pageflags {
	PG_locked = 0,
	PG_writeback = 1,
	PG_referenced = 2,
	PG_uptodate = 3,
	PG_dirty = 4,
	PG_lru = 5,
	PG_head = 6,
	PG_waiters = 7,
	PG_active = 8,
	PG_workingset = 9,
	PG_owner_priv_1 = 10,
	PG_owner_2 = 11,
	PG_arch_1 = 12,
	PG_reserved = 13,
	PG_private = 14,
	PG_private_2 = 15,
	PG_reclaim = 16,
	PG_swapbacked = 17,
	PG_unevictable = 18,
	PG_dropbehind = 19,
	PG_mlocked = 20,
	PG_arch_2 = 21,
	__NR_PAGEFLAGS = 22,

	PG_readahead = PG_reclaim,
	PG_swapcache = PG_owner_priv_1,
	PG_checked = PG_owner_priv_1,
	PG_anon_exclusive = PG_owner_2,
	PG_mappedtodisk = PG_owner_2,
	PG_fscache = PG_private_2,
	PG_pinned = PG_owner_priv_1,
	PG_savepinned = PG_dirty,
	PG_foreign = PG_owner_priv_1,
	PG_xen_remapped = PG_owner_priv_1,
	PG_movable_ops_isolated = PG_reclaim,
	PG_movable_ops = PG_uptodate,
	PG_reported = PG_uptodate,

	/* In the second descriptor's flags word (_flags_1) of a large folio. */
	PG_has_hwpoisoned = PG_active,
	PG_large_rmappable = PG_workingset,
	PG_partially_mapped = PG_reclaim,
};

static_assert(__NR_PAGEFLAGS == 22);
static_assert(PG_arch_2 == 21 && PG_reserved == 13 && PG_head == 6);

#define LRU_REFS_PGOFF 57
#define LRU_REFS_WIDTH 2
#define LRU_GEN_PGOFF 59
#define LRU_GEN_WIDTH 3
#define ZONES_PGSHIFT 62
#define ZONES_WIDTH 2
#define ZONES_MASK 3UL

#define LRU_REFS_MASK (((1UL << LRU_REFS_WIDTH) - 1) << LRU_REFS_PGOFF)
#define LRU_GEN_MASK (((1UL << LRU_GEN_WIDTH) - 1) << LRU_GEN_PGOFF)
#define __PG_PAGEFLAGS_MASK ((1UL << __NR_PAGEFLAGS) - 1)

static_assert(LRU_REFS_MASK == 0x0600000000000000UL);
static_assert(LRU_GEN_MASK == 0x3800000000000000UL);
static_assert(ZONES_PGSHIFT + ZONES_WIDTH == 64);

/* Flags that must be clear when a page is freed (plus the LRU generation bits). */
#define PAGE_FLAGS_CHECK_AT_FREE                                                            \
	((1UL << PG_locked) | (1UL << PG_writeback) | (1UL << PG_lru) | (1UL << PG_active) |   \
	 (1UL << PG_reserved) | (1UL << PG_private) | (1UL << PG_private_2) |                  \
	 (1UL << PG_unevictable) | (1UL << PG_mlocked) | LRU_GEN_MASK)
/* Flags that must be clear on a page taken off the free lists. */
#define PAGE_FLAGS_CHECK_AT_PREP (__PG_PAGEFLAGS_MASK | LRU_GEN_MASK | LRU_REFS_MASK)

/* Page types: the top byte of page_type for pages not mapped to user space. */
enum pagetype {
	PGTY_buddy = 0xf0,
	PGTY_offline = 0xf1,
	PGTY_table = 0xf2,
	PGTY_guard = 0xf3,
	PGTY_hugetlb = 0xf4,
	PGTY_slab = 0xf5,
	PGTY_zsmalloc = 0xf6,
	PGTY_unaccepted = 0xf7,
	PGTY_large_kmalloc = 0xf8,
	PGTY_mapcount_underflow = 0xff,
};

#define PAGE_TYPE_NONE 0xffffffffu

static inline bool page_has_type(const struct page *page)
{
	return (int)page->page_type < (int)(PGTY_mapcount_underflow << 24);
}

static inline bool page_has_pagetype(const struct page *page, enum pagetype t)
{
	return (page->page_type >> 24) == (unsigned int)t;
}

static inline void __set_page_type(struct page *page, enum pagetype t)
{
	if (page_has_pagetype(page, t))
		return;
	page->page_type = (unsigned int)t << 24;
}

static inline void __clear_page_type(struct page *page)
{
	page->page_type = PAGE_TYPE_NONE;
}

#define PAGE_TYPE_OPS(uname, lname)                                                               \
	static inline bool Page##uname(const struct page *page) { return page_has_pagetype(page, PGTY_##lname); } \
	static inline void __SetPage##uname(struct page *page) { __set_page_type(page, PGTY_##lname); } \
	static inline void __ClearPage##uname(struct page *page)                                 \
	{                                                                                         \
		if (Page##uname(page))                                                            \
			__clear_page_type(page);                                                  \
	}

PAGE_TYPE_OPS(Buddy, buddy)
PAGE_TYPE_OPS(Offline, offline)
PAGE_TYPE_OPS(Table, table)
PAGE_TYPE_OPS(Guard, guard)
PAGE_TYPE_OPS(Slab, slab)
PAGE_TYPE_OPS(Zsmalloc, zsmalloc)
PAGE_TYPE_OPS(Unaccepted, unaccepted)
PAGE_TYPE_OPS(LargeKmalloc, large_kmalloc)

/* Compound pages. */
static inline bool PageTail(const struct page *page)
{
	return READ_ONCE(page->compound_head) & 1;
}

static inline bool PageHead(const struct page *page)
{
	return test_bit(PG_head, &page->flags.f);
}

static inline bool PageCompound(const struct page *page)
{
	return PageHead(page) || PageTail(page);
}

#define PAGEFLAG_OPS(uname, lname)                                                                \
	static inline bool Page##uname(const struct page *page) { return test_bit(PG_##lname, &page->flags.f); } \
	static inline void SetPage##uname(struct page *page) { set_bit(PG_##lname, &page->flags.f); } \
	static inline void ClearPage##uname(struct page *page) { clear_bit(PG_##lname, &page->flags.f); } \
	static inline void __SetPage##uname(struct page *page) { __set_bit(PG_##lname, &page->flags.f); } \
	static inline void __ClearPage##uname(struct page *page) { __clear_bit(PG_##lname, &page->flags.f); }

PAGEFLAG_OPS(Reserved, reserved)
PAGEFLAG_OPS(Locked, locked)
PAGEFLAG_OPS(LRU, lru)
PAGEFLAG_OPS(Active, active)
PAGEFLAG_OPS(Mlocked, mlocked)
PAGEFLAG_OPS(Reported, reported)
PAGEFLAG_OPS(MovableOps, movable_ops)
PAGEFLAG_OPS(Dirty, dirty)

static inline void __SetPageHead(struct page *page) { __set_bit(PG_head, &page->flags.f); }
static inline void __ClearPageHead(struct page *page) { __clear_bit(PG_head, &page->flags.f); }

/* Descriptors of a 4 KiB page of descriptors that may be shared copies. */
#define PAGE_DESCS_PER_PAGE (4096 / sizeof(struct page))
