/*
 * Page frames: descriptor lookup, reference counts, compound pages and the
 * page allocator's shared entry points.
 */
#pragma once

#include <asm/page_types.h>
#include <asm/setup.h>
#include <vorex/atomic.h>
#include <vorex/gfp.h>
#include <vorex/jump_label.h>
#include <vorex/mm_types.h>
#include <vorex/mmzone.h>
#include <vorex/page-flags.h>

/* Descriptor array and direct map. */
#define vmemmap (reinterpret_cast<struct page *>(vmemmap_base))

static inline struct page *pfn_to_page(unsigned long pfn) { return vmemmap + pfn; }
static inline unsigned long page_to_pfn(const struct page *page)
{
	return static_cast<unsigned long>(page - vmemmap);
}
static inline void *page_address(const struct page *page)
{
	return reinterpret_cast<void *>(page_offset_base + page_to_pfn(page) * PAGE_SIZE);
}
#define lowmem_page_address(page) page_address(page)
static inline unsigned long __pa_direct(unsigned long addr) { return addr - page_offset_base; }
static inline struct page *virt_to_page(const void *addr)
{
	return pfn_to_page(__pa_direct(reinterpret_cast<unsigned long>(addr)) >> PAGE_SHIFT);
}
#define nth_page(page, n) ((page) + (n))
#define PFN_UP(x) (((x) + PAGE_SIZE - 1) >> PAGE_SHIFT)
#define PFN_DOWN(x) ((x) >> PAGE_SHIFT)
#define PFN_PHYS(x) ((phys_addr_t)(x) << PAGE_SHIFT)

/* Zone of a page: the index in bits 62-63 of its flags word. */
static inline enum zone_type page_zonenum(const struct page *page)
{
	return static_cast<enum zone_type>((page->flags.f >> ZONES_PGSHIFT) & ZONES_MASK);
}
static inline struct zone *page_zone(const struct page *page)
{
	return &contig_page_data.node_zones[page_zonenum(page)];
}
static inline void set_page_zone(struct page *page, enum zone_type zone)
{
	page->flags.f &= ~(ZONES_MASK << ZONES_PGSHIFT);
	page->flags.f |= (unsigned long)zone << ZONES_PGSHIFT;
}
static inline int page_to_nid(const struct page *page) { return 0; }

/* Reference counts. */
static inline int page_ref_count(const struct page *page) { return atomic_read(&page->_refcount); }
static inline int page_count(const struct page *page) { return page_ref_count(page); }
static inline void set_page_count(struct page *page, int v) { atomic_set(&page->_refcount, v); }
static inline void init_page_count(struct page *page) { set_page_count(page, 1); }
static inline void set_page_refcounted(struct page *page) { set_page_count(page, 1); }
static inline void page_ref_add(struct page *page, int nr) { atomic_add(nr, &page->_refcount); }
static inline int page_ref_sub_return(struct page *page, int nr) { return atomic_sub_return(nr, &page->_refcount); }
static inline bool page_ref_sub_and_test(struct page *page, int nr) { return page_ref_sub_return(page, nr) == 0; }
static inline bool put_page_testzero(struct page *page) { return atomic_dec_and_test(&page->_refcount); }
static inline void get_page(struct page *page) { atomic_inc(&page->_refcount); }
static inline void page_mapcount_reset(struct page *page) { atomic_set(&page->_mapcount, -1); }

static inline unsigned long page_private(const struct page *page) { return page->private_; }
static inline void set_page_private(struct page *page, unsigned long v) { page->private_ = v; }

/* Compound pages and folios. */
#define TAIL_MAPPING 0xdead000000000400UL
#define PP_SIGNATURE 0xdead000000000040UL
#define PP_MAGIC_MASK 0xffffff800000007cUL
/* The emergency-reserve mark in the first word of a new page's list node. */
#define PAGE_PFMEMALLOC_MARK 2UL

static inline struct page *compound_head(const struct page *page)
{
	unsigned long head = READ_ONCE(page->compound_head);
	if (head & 1)
		return reinterpret_cast<struct page *>(head - 1);
	return const_cast<struct page *>(page);
}
static inline void set_compound_head(struct page *page, const struct page *head)
{
	WRITE_ONCE(page->compound_head, reinterpret_cast<unsigned long>(head) + 1);
}
static inline void clear_compound_head(struct page *page) { WRITE_ONCE(page->compound_head, 0UL); }

static inline struct folio *page_folio(const struct page *page)
{
	return reinterpret_cast<struct folio *>(compound_head(page));
}
static inline struct page *folio_page(struct folio *folio, unsigned long n) { return &folio->page + n; }
static inline bool folio_test_large(const struct folio *folio) { return PageHead(&folio->page); }
static inline unsigned int folio_order(const struct folio *folio)
{
	return folio_test_large(folio) ? (folio->_flags_1 & 0xff) : 0;
}
static inline long folio_nr_pages(const struct folio *folio)
{
	return folio_test_large(folio) ? folio->_nr_pages : 1;
}
static inline unsigned int compound_order(const struct page *page)
{
	return folio_order(reinterpret_cast<const struct folio *>(page));
}
static inline bool PageAnon(const struct page *page)
{
	return reinterpret_cast<unsigned long>(page_folio(page)->mapping) & 1;
}

/* Free buddy blocks: type PGTY_buddy with the order in private. */
static inline unsigned int buddy_order(const struct page *page) { return page_private(page); }
static inline unsigned int buddy_order_unsafe(const struct page *page)
{
	return READ_ONCE(page->private_);
}

/* Memory totals. */
extern atomic_long_t _totalram_pages;
static inline unsigned long totalram_pages(void) { return atomic_long_read(&_totalram_pages); }
static inline void totalram_pages_add(long count) { atomic_long_add(count, &_totalram_pages); }
extern unsigned long totalreserve_pages;

struct sysinfo;
void si_meminfo(struct sysinfo *val);
/* Pages new work could use without swapping (never negative). */
long si_mem_available(void);

/* Overcommit policy 2: never overcommit. */
#define OVERCOMMIT_NEVER 2
/* Batch of the per-CPU count of committed address space. */
extern int vm_committed_as_batch;
void mm_compute_batch(int overcommit_policy);

/* Allocator switches. */
extern struct static_key_false init_on_alloc;
extern struct static_key_false init_on_free;
extern struct static_key_false page_checks_key;
extern struct static_key_false hugetlb_optimize_vmemmap_key;

/* Page descriptors. */
void prep_compound_page(struct page *page, unsigned int order);
void split_page(struct page *page, unsigned int order);
bool is_free_buddy_page(const struct page *page);
int free_tail_page_prepare(struct page *head_page, struct page *page);
void bad_page(struct page *page, const char *reason);
bool free_page_is_bad(struct page *page);
void dump_page(const struct page *page, const char *reason);

/* Zone tuning. */
void adjust_managed_page_count(struct page *page, long count);
unsigned long nr_free_zone_pages(int offset);
unsigned long nr_free_buffer_pages(void);
bool has_managed_dma(void);

/* Releasing boot-reserved memory. */
void free_reserved_page(struct page *page);
unsigned long free_reserved_area(void *start, void *end, int poison, const char *s);

/* A consistent copy of a page descriptor and its folio, for diagnostics. */
#define PAGE_SNAPSHOT_FAITHFUL (1 << 0)
#define PAGE_SNAPSHOT_PG_BUDDY (1 << 1)

struct page_snapshot {
	struct folio folio_snapshot;
	struct page page_snapshot;
	unsigned long pfn;
	unsigned long idx;
	unsigned long flags;
};

void snapshot_page(struct page_snapshot *ps, const struct page *page);
void __dump_page(const struct page *page);
struct address_space *folio_mapping(const struct folio *folio);
void dump_mapping(const struct address_space *mapping);

/* Memory start-up steps of the boot sequence. */
void mm_core_init(void);
void setup_per_cpu_pageset(void);
void page_alloc_init_late(void);
void mem_init_print_info(void);

/* Prints prefix and the name and range of the mapping that holds ip (a continuation). */
void print_vma_addr(const char *prefix, unsigned long ip);
