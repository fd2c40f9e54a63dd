/* Allocation flags. */
#pragma once

#include <vorex/types.h>

#define __GFP_DMA 0x1u
#define __GFP_HIGHMEM 0x2u
#define __GFP_DMA32 0x4u
#define __GFP_MOVABLE 0x8u
#define __GFP_RECLAIMABLE 0x10u
#define __GFP_HIGH 0x20u
#define __GFP_IO 0x40u
#define __GFP_FS 0x80u
#define __GFP_ZERO 0x100u
#define __GFP_DIRECT_RECLAIM 0x400u
#define __GFP_KSWAPD_RECLAIM 0x800u
#define __GFP_WRITE 0x1000u
#define __GFP_NOWARN 0x2000u
#define __GFP_RETRY_MAYFAIL 0x4000u
#define __GFP_NOFAIL 0x8000u
#define __GFP_NORETRY 0x10000u
#define __GFP_MEMALLOC 0x20000u
#define __GFP_COMP 0x40000u
#define __GFP_NOMEMALLOC 0x80000u
#define __GFP_HARDWALL 0x100000u
#define __GFP_THISNODE 0x200000u
#define __GFP_ACCOUNT 0x400000u
#define __GFP_ZEROTAGS 0x800000u
#define __GFP_NO_OBJ_EXT 0x1000000u
#define __GFP_RECLAIM (__GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM)

#define GFP_ATOMIC (__GFP_HIGH | __GFP_KSWAPD_RECLAIM)
#define GFP_KERNEL (__GFP_RECLAIM | __GFP_IO | __GFP_FS)
#define GFP_KERNEL_ACCOUNT (GFP_KERNEL | __GFP_ACCOUNT)
#define GFP_NOWAIT (__GFP_KSWAPD_RECLAIM | __GFP_NOWARN)
#define GFP_NOIO (__GFP_RECLAIM)
#define GFP_NOFS (__GFP_RECLAIM | __GFP_IO)
#define GFP_USER (__GFP_RECLAIM | __GFP_IO | __GFP_FS | __GFP_HARDWALL)
#define GFP_DMA __GFP_DMA
#define GFP_DMA32 __GFP_DMA32
#define GFP_HIGHUSER (GFP_USER | __GFP_HIGHMEM)
#define GFP_HIGHUSER_MOVABLE (GFP_HIGHUSER | __GFP_MOVABLE)

static inline bool gfpflags_allow_blocking(gfp_t gfp)
{
	return gfp & __GFP_DIRECT_RECLAIM;
}

/* Zone and migrate type of a request. */
#include <vorex/mmzone.h>

#define GFP_ZONEMASK (__GFP_DMA | __GFP_HIGHMEM | __GFP_DMA32 | __GFP_MOVABLE)
#define GFP_MOVABLE_MASK (__GFP_RECLAIMABLE | __GFP_MOVABLE)
#define GFP_MOVABLE_SHIFT 3
/* Highest zone per combination of the four zone bits, two bits each. */
#define GFP_ZONE_TABLE 0x1320122UL

static inline enum zone_type gfp_zone(gfp_t flags)
{
	unsigned int bit = flags & GFP_ZONEMASK;
	return static_cast<enum zone_type>((GFP_ZONE_TABLE >> (bit * 2)) & 3);
}

extern int mobility_grouping_off;

static inline int gfp_migratetype(gfp_t gfp_flags)
{
	if (unlikely(mobility_grouping_off))
		return MIGRATE_UNMOVABLE;
	return (gfp_flags & GFP_MOVABLE_MASK) >> GFP_MOVABLE_SHIFT;
}

/* Every gfp bit the allocator accepts now; narrowed while the system starts. */
extern gfp_t allowed_gfp_bits;
#define __GFP_BITS_MASK 0x1ffffffu

struct page;
struct folio;
struct zone;
struct page_frag_cache;
typedef struct nodemask {
	unsigned long bits[1];
} nodemask_t;

/* Page allocator entry points. */
struct page *__alloc_frozen_pages_noprof(gfp_t gfp, unsigned int order, int preferred_nid,
					 nodemask_t *nodemask);
struct page *__alloc_pages_noprof(gfp_t gfp, unsigned int order, int preferred_nid, nodemask_t *nodemask);
struct folio *__folio_alloc_noprof(gfp_t gfp, unsigned int order, int preferred_nid, nodemask_t *nodemask);
unsigned long get_free_pages_noprof(gfp_t gfp_mask, unsigned int order);
unsigned long get_zeroed_page_noprof(gfp_t gfp_mask);
void *alloc_pages_exact_noprof(size_t size, gfp_t gfp_mask);
void *alloc_pages_exact_nid_noprof(int nid, size_t size, gfp_t gfp_mask);
void *make_alloc_exact(unsigned long addr, unsigned int order, size_t size);
unsigned long alloc_pages_bulk_noprof(gfp_t gfp, int preferred_nid, nodemask_t *nodemask, int nr_pages,
				      struct page **page_array);
struct page *alloc_frozen_pages_nolock_noprof(gfp_t gfp_flags, int nid, unsigned int order);
struct page *alloc_pages_nolock_noprof(gfp_t gfp_flags, int nid, unsigned int order);

void __free_pages(struct page *page, unsigned int order);
void free_pages(unsigned long addr, unsigned int order);
void free_pages_nolock(struct page *page, unsigned int order);
void free_frozen_pages(struct page *page, unsigned int order);
void free_pages_exact(void *virt, size_t size);
void free_contig_range(unsigned long pfn, unsigned long nr_pages);

void *__page_frag_alloc_align(struct page_frag_cache *nc, unsigned int fragsz, gfp_t gfp_mask,
			      unsigned int align_mask);
void page_frag_free(void *addr);
void __page_frag_cache_drain(struct page *page, unsigned int count);
void page_frag_cache_drain(struct page_frag_cache *nc);

bool gfp_pfmemalloc_allowed(gfp_t gfp_mask);
void drain_local_pages(struct zone *zone);
void drain_all_pages(struct zone *zone);

/* Short names. */
static inline struct page *alloc_pages(gfp_t gfp, unsigned int order)
{
	return __alloc_pages_noprof(gfp, order, 0, nullptr);
}
static inline struct page *alloc_page(gfp_t gfp) { return alloc_pages(gfp, 0); }
static inline struct page *alloc_pages_node(int nid, gfp_t gfp, unsigned int order)
{
	return __alloc_pages_noprof(gfp, order, nid, nullptr);
}
static inline struct folio *folio_alloc(gfp_t gfp, unsigned int order)
{
	return __folio_alloc_noprof(gfp, order, 0, nullptr);
}
static inline unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
	return get_free_pages_noprof(gfp, order);
}
static inline unsigned long get_free_pages(gfp_t gfp, unsigned int order)
{
	return get_free_pages_noprof(gfp, order);
}
static inline unsigned long __get_free_page(gfp_t gfp) { return get_free_pages_noprof(gfp, 0); }
static inline unsigned long get_zeroed_page(gfp_t gfp) { return get_zeroed_page_noprof(gfp); }
static inline void *alloc_pages_exact(size_t size, gfp_t gfp) { return alloc_pages_exact_noprof(size, gfp); }
static inline unsigned long alloc_pages_bulk(gfp_t gfp, unsigned long nr_pages, struct page **page_array)
{
	return alloc_pages_bulk_noprof(gfp, 0, nullptr, (int)nr_pages, page_array);
}
static inline struct page *alloc_pages_nolock(gfp_t gfp, int nid, unsigned int order)
{
	return alloc_pages_nolock_noprof(gfp, nid, order);
}
static inline void __free_page(struct page *page) { __free_pages(page, 0); }
static inline void free_page(unsigned long addr) { free_pages(addr, 0); }
static inline void *page_frag_alloc(struct page_frag_cache *nc, unsigned int fragsz, gfp_t gfp)
{
	return __page_frag_alloc_align(nc, fragsz, gfp, ~0u);
}
