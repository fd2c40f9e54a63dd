/*
 * Page frame descriptors and the views laid over them: `page`, `folio`
 * (a head and the three descriptors after it) and `ptdesc`.
 */
#pragma once

#include <cstddef>
#include <asm/pgtable_types.h>
#include <vorex/atomic.h>
#include <vorex/llist.h>
#include <vorex/spinlock.h>
#include <vorex/types.h>

struct address_space;
struct page_pool;
struct dev_pagemap;
struct mm_struct;

/* The flags word of a descriptor: page flags, LRU generation and tier, zone. */
typedef struct {
	unsigned long f;
} memdesc_flags_t;

typedef struct {
	unsigned long val;
} swp_entry_t;

struct page {
	memdesc_flags_t flags;
	union {
		struct { /* general use: page cache, anonymous, free lists */
			union {
				struct list_head lru;
				struct list_head buddy_list;
				struct list_head pcp_list;
				struct llist_node pcp_llist;
			};
			struct address_space *mapping; /* bit 0 set: anonymous */
			union {
				pgoff_t __folio_index;
				unsigned long share;
			};
			unsigned long private_;
		};
		struct { /* page pool */
			unsigned long pp_magic;
			struct page_pool *pp;
			unsigned long _pp_mapping_pad;
			unsigned long dma_addr;
			atomic_long_t pp_ref_count;
		};
		struct { /* tail page of a compound page */
			unsigned long compound_head; /* head address + 1 */
		};
		struct { /* device memory */
			void *_unused_pgmap_compound_head;
			void *zone_device_data;
		};
		struct callback_head callback_head;
	};
	union {
		unsigned int page_type;
		atomic_t _mapcount;
	};
	atomic_t _refcount;
	unsigned long memcg_data;
};

static_assert(sizeof(struct page) == 64, "a page descriptor is 64 bytes");
static_assert(offsetof(struct page, compound_head) == offsetof(struct page, lru));
static_assert(offsetof(struct page, pp_magic) == offsetof(struct page, lru));
static_assert(offsetof(struct page, page_type) == 48);
static_assert(offsetof(struct page, _refcount) == 52);
static_assert(offsetof(struct page, memcg_data) == 56);

struct folio {
	union {
		struct {
			memdesc_flags_t flags;
			union {
				struct list_head lru;
				struct {
					void *__filler;
					unsigned int mlock_count;
				};
				struct dev_pagemap *pgmap;
			};
			struct address_space *mapping;
			union {
				pgoff_t index;
				unsigned long share;
			};
			union {
				void *private_;
				swp_entry_t swap;
			};
			atomic_t _mapcount;
			atomic_t _refcount;
			unsigned long memcg_data;
		};
		struct page page;
	};
	union {
		struct {
			unsigned long _flags_1; /* low byte: the order */
			unsigned long _head_1;
			union {
				struct {
					atomic_t _large_mapcount;
					atomic_t _nr_pages_mapped;
					atomic_t _entire_mapcount;
					atomic_t _pincount;
					int _mm_id_mapcount[2];
					union {
						unsigned int _mm_id[2];
						unsigned long _mm_ids;
					};
				};
				unsigned long _usable_1[4];
			};
			atomic_t _mapcount_1;
			atomic_t _refcount_1;
			unsigned int _nr_pages;
		};
		struct page __page_1;
	};
	union {
		struct {
			unsigned long _flags_2;
			unsigned long _head_2;
			struct list_head _deferred_list;
		};
		struct page __page_2;
	};
	union {
		struct {
			unsigned long _flags_3;
			unsigned long _head_3;
			void *_hugetlb_subpool;
			void *_hugetlb_cgroup;
			void *_hugetlb_cgroup_rsvd;
			void *_hugetlb_hwpoison;
		};
		struct page __page_3;
	};
};

static_assert(sizeof(struct folio) == 4 * sizeof(struct page), "a folio spans four descriptors");
static_assert(offsetof(struct folio, _flags_1) == sizeof(struct page));
static_assert(offsetof(struct folio, _head_1) == sizeof(struct page) + offsetof(struct page, compound_head));
static_assert(offsetof(struct folio, _mapcount_1) == sizeof(struct page) + offsetof(struct page, _mapcount));
static_assert(offsetof(struct folio, _refcount_1) == sizeof(struct page) + offsetof(struct page, _refcount));
static_assert(offsetof(struct folio, _flags_2) == 2 * sizeof(struct page));
static_assert(offsetof(struct folio, _head_2) == 2 * sizeof(struct page) + offsetof(struct page, compound_head));
static_assert(offsetof(struct folio, _flags_3) == 3 * sizeof(struct page));
static_assert(offsetof(struct folio, _head_3) == 3 * sizeof(struct page) + offsetof(struct page, compound_head));
static_assert(offsetof(struct folio, mapping) == offsetof(struct page, mapping));
static_assert(offsetof(struct folio, index) == offsetof(struct page, __folio_index));
static_assert(offsetof(struct folio, private_) == offsetof(struct page, private_));
static_assert(offsetof(struct folio, _refcount) == offsetof(struct page, _refcount));
static_assert(offsetof(struct folio, memcg_data) == offsetof(struct page, memcg_data));

/* A descriptor whose page holds a page table. */
struct ptdesc {
	memdesc_flags_t pt_flags;
	union {
		struct callback_head pt_rcu_head;
		struct list_head pt_list;
		struct {
			unsigned long _pt_pad_1;
			struct page *pmd_huge_pte;
		};
	};
	unsigned long __page_mapping;
	union {
		pgoff_t pt_index;
		struct mm_struct *pt_mm;
		atomic_t pt_frag_refcount;
		atomic_t pt_share_count;
	};
	union {
		unsigned long _pt_pad_2;
		spinlock_t ptl;
	};
	unsigned int __page_type;
	atomic_t __page_refcount;
	unsigned long pt_memcg_data;
};

static_assert(sizeof(struct ptdesc) == sizeof(struct page));
static_assert(offsetof(struct ptdesc, __page_mapping) == offsetof(struct page, mapping));
static_assert(offsetof(struct ptdesc, pt_index) == offsetof(struct page, __folio_index));
static_assert(offsetof(struct ptdesc, __page_type) == offsetof(struct page, page_type));
static_assert(offsetof(struct ptdesc, __page_refcount) == offsetof(struct page, _refcount));
static_assert(offsetof(struct ptdesc, pt_memcg_data) == offsetof(struct page, memcg_data));

/* Flag bit 2 of a table's flags word: a table of the kernel's own address space. */
#define PT_kernel 2

/* A cache of page fragments (network buffers). */
struct page_frag_cache {
	unsigned long encoded_page; /* direct-map address | order | 0x100 emergency */
	u32 offset;
	u32 pagecnt_bias;
};

/* Address spaces: the fields of mm_struct the page-table code uses so far. */
struct mm_struct {
	pgd_t *pgd;
	/* Bytes held in this address space's PTE, PMD and PUD tables. */
	atomic64_t pgtables_bytes;
	/* Guards the PUD, P4D and PGD entries. */
	spinlock_t page_table_lock;
	/* The kernel image's code, data end and break end (init_mm only). */
	unsigned long start_code, end_code, end_data, brk;
};

/* The kernel's own address space; its top-level table is the reference one. */
extern struct mm_struct init_mm;

/* Records the kernel image's addresses in init_mm. */
void setup_initial_init_mm(void *start_code, void *end_code, void *end_data, void *brk);
