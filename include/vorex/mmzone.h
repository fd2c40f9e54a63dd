/*
 * The memory node and its zones: free areas per order and migrate type,
 * per-CPU page lists, watermarks and pageblock flags.
 */
#pragma once

#include <vorex/compiler.h>
#include <vorex/const.h>
#include <vorex/types.h>
#include <vorex/list.h>
#include <vorex/llist.h>
#include <vorex/mm_types.h>
#include <vorex/page-flags.h>
#include <vorex/spinlock.h>
#include <vorex/wait.h>

#define MAX_PAGE_ORDER 10
#define NR_PAGE_ORDERS (MAX_PAGE_ORDER + 1)
#define MAX_ORDER_NR_PAGES (1UL << MAX_PAGE_ORDER)
#define pageblock_order 9
#define pageblock_nr_pages (1UL << pageblock_order)
#define pageblock_align(pfn) (((pfn) + pageblock_nr_pages - 1) & ~(pageblock_nr_pages - 1))
#define pageblock_start_pfn(pfn) ((pfn) & ~(pageblock_nr_pages - 1))
#define pageblock_end_pfn(pfn) (pageblock_start_pfn(pfn) + pageblock_nr_pages)
#define MAX_NUMNODES 1
#define PAGE_ALLOC_COSTLY_ORDER 3

enum zone_type : int {
	ZONE_DMA = 0,
	ZONE_DMA32 = 1,
	ZONE_NORMAL = 2,
	ZONE_MOVABLE = 3,
	__MAX_NR_ZONES = 4,
};
#define MAX_NR_ZONES __MAX_NR_ZONES
static_assert(ZONE_MOVABLE == 3 && __MAX_NR_ZONES == 4);

enum migratetype {
	MIGRATE_UNMOVABLE = 0,
	MIGRATE_MOVABLE = 1,
	MIGRATE_RECLAIMABLE = 2,
	MIGRATE_PCPTYPES = 3,
	MIGRATE_HIGHATOMIC = MIGRATE_PCPTYPES,
	MIGRATE_TYPES = 4,
};
static_assert(MIGRATE_HIGHATOMIC == 3 && MIGRATE_TYPES == 4);

static inline bool is_migrate_highatomic(int mt) { return mt == MIGRATE_HIGHATOMIC; }
static inline bool migratetype_is_mergeable(int mt) { return mt < MIGRATE_PCPTYPES; }

enum pageblock_bits {
	PB_migrate_0 = 0,
	PB_migrate_1,
	PB_migrate_2,
	PB_compact_skip,
	__NR_PAGEBLOCK_BITS,
};
static_assert(__NR_PAGEBLOCK_BITS == 4);
#define MIGRATETYPE_MASK 0x7UL

enum zone_watermarks {
	WMARK_MIN = 0,
	WMARK_LOW = 1,
	WMARK_HIGH = 2,
	WMARK_PROMO = 3,
	NR_WMARK = 4,
};

enum zone_flags {
	ZONE_BOOSTED_WATERMARK = 0,
	ZONE_RECLAIM_ACTIVE = 1,
	ZONE_BELOW_HIGH = 2,
};

enum zone_stat_item {
	NR_FREE_PAGES = 0,
	NR_FREE_PAGES_BLOCKS,
	NR_ZONE_LRU_BASE,
	NR_ZONE_INACTIVE_ANON = NR_ZONE_LRU_BASE,
	NR_ZONE_ACTIVE_ANON,
	NR_ZONE_INACTIVE_FILE,
	NR_ZONE_ACTIVE_FILE,
	NR_ZONE_UNEVICTABLE,
	NR_ZONE_WRITE_PENDING,
	NR_MLOCK,
	NR_ZSPAGES,
	NR_FREE_CMA_PAGES,
	NR_UNACCEPTED,
	NR_VM_ZONE_STAT_ITEMS,
};
static_assert(NR_VM_ZONE_STAT_ITEMS == 12);
static_assert(NR_ZONE_LRU_BASE == 2 && NR_ZONE_WRITE_PENDING == 7 && NR_UNACCEPTED == 11);
enum node_stat_item {
	NR_LRU_BASE = 0,
	NR_INACTIVE_ANON = NR_LRU_BASE,
	NR_ACTIVE_ANON,
	NR_INACTIVE_FILE,
	NR_ACTIVE_FILE,
	NR_UNEVICTABLE,
	NR_SLAB_RECLAIMABLE_B,
	NR_SLAB_UNRECLAIMABLE_B,
	NR_ISOLATED_ANON,
	NR_ISOLATED_FILE,
	WORKINGSET_NODES,
	WORKINGSET_REFAULT_BASE,
	WORKINGSET_REFAULT_ANON = WORKINGSET_REFAULT_BASE,
	WORKINGSET_REFAULT_FILE,
	WORKINGSET_ACTIVATE_BASE,
	WORKINGSET_ACTIVATE_ANON = WORKINGSET_ACTIVATE_BASE,
	WORKINGSET_ACTIVATE_FILE,
	WORKINGSET_RESTORE_BASE,
	WORKINGSET_RESTORE_ANON = WORKINGSET_RESTORE_BASE,
	WORKINGSET_RESTORE_FILE,
	WORKINGSET_NODERECLAIM,
	NR_ANON_MAPPED,
	NR_FILE_MAPPED,
	NR_FILE_PAGES,
	NR_FILE_DIRTY,
	NR_WRITEBACK,
	NR_SHMEM,
	NR_SHMEM_THPS,
	NR_SHMEM_PMDMAPPED,
	NR_FILE_THPS,
	NR_FILE_PMDMAPPED,
	NR_ANON_THPS,
	NR_VMSCAN_WRITE,
	NR_VMSCAN_IMMEDIATE,
	NR_DIRTIED,
	NR_WRITTEN,
	NR_THROTTLED_WRITTEN,
	NR_KERNEL_MISC_RECLAIMABLE,
	NR_FOLL_PIN_ACQUIRED,
	NR_FOLL_PIN_RELEASED,
	NR_KERNEL_STACK_KB,
	NR_PAGETABLE,
	NR_SECONDARY_PAGETABLE,
	NR_IOMMU_PAGES,
	PGDEMOTE_KSWAPD,
	PGDEMOTE_DIRECT,
	PGDEMOTE_KHUGEPAGED,
	PGDEMOTE_PROACTIVE,
	NR_HUGETLB,
	NR_BALLOON_PAGES,
	NR_KERNEL_FILE_PAGES,
	NR_VM_NODE_STAT_ITEMS,
};
static_assert(NR_VM_NODE_STAT_ITEMS == 47);
static_assert(WORKINGSET_REFAULT_BASE == 10 && WORKINGSET_ACTIVATE_BASE == 12 && WORKINGSET_RESTORE_BASE == 14);
static_assert(NR_ANON_MAPPED == 17 && NR_KERNEL_MISC_RECLAIMABLE == 33 && NR_KERNEL_STACK_KB == 36 &&
	      PGDEMOTE_KSWAPD == 40 && NR_KERNEL_FILE_PAGES == 46);

struct free_area {
	struct list_head free_list[MIGRATE_TYPES];
	unsigned long nr_free;
};

/* Per-CPU list flags. */
#define PCP_FLAG_PREV_HIGH_ORDER 0x1
#define PCP_FLAG_HIGH_BATCH 0x2
/* Lists: order * 3 + type for orders 0-3, then two order-9 lists. */
#define NR_LOWORDER_PCP_LISTS (MIGRATE_PCPTYPES * (PAGE_ALLOC_COSTLY_ORDER + 1))
#define NR_PCP_LISTS (NR_LOWORDER_PCP_LISTS + 2)
static_assert(NR_PCP_LISTS == 14);

struct per_cpu_pages {
	spinlock_t lock;
	int count;
	int high;
	int high_min;
	int high_max;
	int batch;
	u8 flags;
	u8 alloc_factor;
	short free_count;
	struct list_head lists[NR_PCP_LISTS];
} __aligned(64);

struct per_cpu_zonestat {
	s8 vm_stat_diff[NR_VM_ZONE_STAT_ITEMS];
	s8 stat_threshold;
};

struct per_cpu_nodestat {
	s8 stat_threshold;
	s8 vm_node_stat_diff[NR_VM_NODE_STAT_ITEMS];
};

struct pglist_data;

struct zone {
	/* Read-mostly. */
	unsigned long _watermark[NR_WMARK];
	unsigned long watermark_boost;
	unsigned long nr_reserved_highatomic;
	unsigned long nr_free_highatomic;
	long lowmem_reserve[MAX_NR_ZONES];
	struct pglist_data *zone_pgdat;
	struct per_cpu_pages *per_cpu_pageset;	       /* per-CPU pointer */
	struct per_cpu_zonestat *per_cpu_zonestats;    /* per-CPU pointer */
	int pageset_high_min;
	int pageset_high_max;
	int pageset_batch;
	unsigned long zone_start_pfn;
	atomic_long_t managed_pages;
	unsigned long spanned_pages;
	unsigned long present_pages;
	const char *name;
	int initialized;

	/* Free pages. */
	alignas(64) char _pad1_[0];
	struct free_area free_area[NR_PAGE_ORDERS];
	struct list_head unaccepted_pages;
	unsigned long unaccepted_cleanup[4]; /* room for its work item: workqueues do not exist yet */
	unsigned long flags;
	spinlock_t lock;
	struct llist_head trylock_free_pages;

	/* Compaction. */
	alignas(64) char _pad2_[0];
	unsigned long percpu_drift_mark;
	unsigned long compact_cached_free_pfn;
	unsigned long compact_cached_migrate_pfn[2];
	unsigned long compact_init_migrate_pfn;
	unsigned long compact_init_free_pfn;
	unsigned int compact_considered;
	unsigned int compact_defer_shift;
	int compact_order_failed;
	bool compact_blockskip_flush;
	bool contiguous;

	/* Statistics. */
	alignas(64) char _pad3_[0];
	atomic_long_t vm_stat[NR_VM_ZONE_STAT_ITEMS];
	atomic_long_t vm_numa_event[0];
};

struct zoneref {
	struct zone *zone;
	int zone_idx;
};

#define MAX_ZONELISTS 1
struct zonelist {
	struct zoneref _zonerefs[MAX_NR_ZONES + 1];
};

/* LRU list indices of an LRU vector. */
enum lru_list {
	LRU_INACTIVE_ANON = 0,
	LRU_ACTIVE_ANON = 1,
	LRU_INACTIVE_FILE = 2,
	LRU_ACTIVE_FILE = 3,
	LRU_UNEVICTABLE = 4,
	NR_LRU_LISTS
};

/* The LRU lists of a node. */
struct lruvec {
	struct list_head lists[NR_LRU_LISTS];
	spinlock_t lru_lock;
	unsigned long anon_cost;
	unsigned long file_cost;
	atomic_long_t nonresident_age;
	unsigned long refaults[2];
	unsigned long flags;
	struct pglist_data *pgdat;
};

void lruvec_init(struct lruvec *lruvec);

typedef struct pglist_data {
	struct zone node_zones[MAX_NR_ZONES];
	struct zonelist node_zonelists[MAX_ZONELISTS];
	int nr_zones;
	unsigned long node_start_pfn;
	unsigned long node_present_pages;
	unsigned long node_spanned_pages;
	int node_id;
	wait_queue_head_t kswapd_wait;
	wait_queue_head_t pfmemalloc_wait;
	wait_queue_head_t reclaim_wait[4];
	int kswapd_order;
	enum zone_type kswapd_highest_zoneidx;
	int kswapd_failures;
	int kcompactd_max_order;
	enum zone_type kcompactd_highest_zoneidx;
	wait_queue_head_t kcompactd_wait;
	unsigned long totalreserve_pages;
	struct per_cpu_nodestat *per_cpu_nodestats;
	atomic_long_t vm_stat[NR_VM_NODE_STAT_ITEMS];
	struct lruvec __lruvec;
} pg_data_t;

/* The only node. */
extern struct pglist_data contig_page_data;
#define NODE_DATA(nid) (&contig_page_data)

static inline int zone_idx(const struct zone *zone)
{
	return zone - zone->zone_pgdat->node_zones;
}

static inline bool populated_zone(const struct zone *zone)
{
	return zone->present_pages != 0;
}

static inline unsigned long zone_managed_pages(const struct zone *zone)
{
	return (unsigned long)atomic_long_read(&zone->managed_pages);
}

static inline bool managed_zone(const struct zone *zone)
{
	return zone_managed_pages(zone) != 0;
}

static inline unsigned long zone_end_pfn(const struct zone *zone)
{
	return zone->zone_start_pfn + zone->spanned_pages;
}

static inline bool zone_spans_pfn(const struct zone *zone, unsigned long pfn)
{
	return zone->zone_start_pfn <= pfn && pfn < zone_end_pfn(zone);
}

static inline unsigned long wmark_pages(const struct zone *z, enum zone_watermarks w)
{
	return z->_watermark[w] + z->watermark_boost;
}
static inline unsigned long min_wmark_pages(const struct zone *z) { return wmark_pages(z, WMARK_MIN); }
static inline unsigned long low_wmark_pages(const struct zone *z) { return wmark_pages(z, WMARK_LOW); }
static inline unsigned long high_wmark_pages(const struct zone *z) { return wmark_pages(z, WMARK_HIGH); }

/* ---- Node and zone iteration over the only node ---- */
struct nodemask;

static inline struct pglist_data *first_online_pgdat(void) { return &contig_page_data; }
static inline struct pglist_data *next_online_pgdat(struct pglist_data *pgdat) { return nullptr; }

/* All four zones of the node, populated or not, then NULL: no next node. */
static inline struct zone *next_zone(struct zone *zone)
{
	struct pglist_data *pgdat = zone->zone_pgdat ? zone->zone_pgdat : &contig_page_data;

	if (zone < pgdat->node_zones + MAX_NR_ZONES - 1)
		return zone + 1;
	pgdat = next_online_pgdat(pgdat);
	return pgdat ? pgdat->node_zones : nullptr;
}

/* Every zone is on node 0, so the node mask needs no test; the terminator's
 * index 0 always stops the scan. */
static inline struct zoneref *__next_zones_zonelist(struct zoneref *z, int highest_zoneidx, struct nodemask *nodes)
{
	while (z->zone_idx > highest_zoneidx)
		z++;
	return z;
}

/* Walking the zones of a request: entries whose index is at most highest_zoneidx. */
static inline struct zoneref *next_zones_zonelist(struct zoneref *z, int highest_zoneidx)
{
	if (likely(z->zone_idx <= highest_zoneidx))
		return z;
	return __next_zones_zonelist(z, highest_zoneidx, nullptr);
}

static inline struct zoneref *first_zones_zonelist(struct zonelist *zonelist, int highest_zoneidx)
{
	return next_zones_zonelist(zonelist->_zonerefs, highest_zoneidx);
}

#define for_next_zone_zonelist(zone, z, highidx)                                        \
	for (z = next_zones_zonelist(z, highidx), zone = z->zone; zone;                 \
	     z = next_zones_zonelist(z + 1, highidx), zone = z->zone)

#define for_each_zone_zonelist(zone, z, zlist, highidx)                                 \
	for (z = first_zones_zonelist(zlist, highidx), zone = z->zone; zone;            \
	     z = next_zones_zonelist(z + 1, highidx), zone = z->zone)

#define for_each_online_pgdat(pgdat) for (pgdat = first_online_pgdat(); pgdat; pgdat = next_online_pgdat(pgdat))

#define for_each_zone(zone) for (zone = first_online_pgdat()->node_zones; zone; zone = next_zone(zone))

#define for_each_populated_zone(zone) for_each_zone(zone) if (!populated_zone(zone)) {} else

/* ---- Sparse memory model --------------------------------------------------
 * Memory is divided into 128 MiB sections; each present section records the
 * address of its 2 MiB of descriptors (encoded so that adding a frame number
 * gives the frame's descriptor) plus flag bits, and a usage record holding
 * the map of its 2 MiB sub-sections and the flags of its 64 pageblocks.
 */
#define SECTION_SIZE_BITS 27
#define PFN_SECTION_SHIFT (SECTION_SIZE_BITS - 12)
#define PAGES_PER_SECTION (1UL << PFN_SECTION_SHIFT)
#define PAGE_SECTION_MASK (~(PAGES_PER_SECTION - 1))
#define SUBSECTION_SHIFT 21
#define PFN_SUBSECTION_SHIFT (SUBSECTION_SHIFT - 12)
#define PAGES_PER_SUBSECTION (1UL << PFN_SUBSECTION_SHIFT)
#define PAGE_SUBSECTION_MASK (~(PAGES_PER_SUBSECTION - 1))
#define SUBSECTIONS_PER_SECTION (1UL << (SECTION_SIZE_BITS - SUBSECTION_SHIFT))
#define SECTION_BLOCKFLAGS_BITS ((1UL << (PFN_SECTION_SHIFT - pageblock_order)) * __NR_PAGEBLOCK_BITS)
static_assert(PAGES_PER_SECTION == 32768 && SUBSECTIONS_PER_SECTION == 64 && SECTION_BLOCKFLAGS_BITS == 256);

struct mem_section_usage {
	struct rcu_head rcu;
	unsigned long subsection_map[SUBSECTIONS_PER_SECTION / 64];
	unsigned long pageblock_flags[SECTION_BLOCKFLAGS_BITS / 64];
};
static_assert(sizeof(struct mem_section_usage) == 56);

struct mem_section {
	unsigned long section_mem_map;
	struct mem_section_usage *usage;
};
static_assert(sizeof(struct mem_section) == 16);

#define SECTIONS_PER_ROOT (4096 / sizeof(struct mem_section))
#define SECTION_NR_TO_ROOT(sec) ((sec) / SECTIONS_PER_ROOT)
#define SECTION_ROOT_MASK (SECTIONS_PER_ROOT - 1)

/* Flag bits in the low bits of section_mem_map; the node sits above them until the map is set. */
#define SECTION_MARKED_PRESENT (1UL << 0)
#define SECTION_HAS_MEM_MAP (1UL << 1)
#define SECTION_IS_ONLINE (1UL << 2)
#define SECTION_IS_EARLY (1UL << 3)
#define SECTION_IS_VMEMMAP_PREINIT (1UL << 4)
#define SECTION_MAP_LAST_BIT (1UL << 5)
#define SECTION_MAP_MASK (~(SECTION_MAP_LAST_BIT - 1))
#define SECTION_NID_SHIFT 6

extern struct mem_section **mem_section;
extern unsigned long __highest_present_section_nr;

/* Sections and roots depend on the paging depth: 46 or 52 physical address bits. */
unsigned int sparse_max_physmem_bits(void);
static inline unsigned long nr_mem_sections(void) { return 1UL << (sparse_max_physmem_bits() - SECTION_SIZE_BITS); }
static inline unsigned long nr_section_roots(void) { return DIV_ROUND_UP(nr_mem_sections(), SECTIONS_PER_ROOT); }

static inline unsigned long pfn_to_section_nr(unsigned long pfn) { return pfn >> PFN_SECTION_SHIFT; }
static inline unsigned long section_nr_to_pfn(unsigned long sec) { return sec << PFN_SECTION_SHIFT; }

static inline struct mem_section *__nr_to_section(unsigned long nr)
{
	unsigned long root = SECTION_NR_TO_ROOT(nr);
	if (!mem_section || root >= nr_section_roots() || !mem_section[root])
		return nullptr;
	return &mem_section[root][nr & SECTION_ROOT_MASK];
}
static inline struct mem_section *__pfn_to_section(unsigned long pfn) { return __nr_to_section(pfn_to_section_nr(pfn)); }

static inline bool present_section(const struct mem_section *s) { return s && (s->section_mem_map & SECTION_MARKED_PRESENT); }
static inline bool valid_section(const struct mem_section *s) { return s && (s->section_mem_map & SECTION_HAS_MEM_MAP); }
static inline bool early_section(const struct mem_section *s) { return s && (s->section_mem_map & SECTION_IS_EARLY); }
static inline bool online_section(const struct mem_section *s) { return s && (s->section_mem_map & SECTION_IS_ONLINE); }
static inline bool preinited_vmemmap_section(const struct mem_section *s)
{
	return s && (s->section_mem_map & SECTION_IS_VMEMMAP_PREINIT);
}
static inline bool present_section_nr(unsigned long nr) { return present_section(__nr_to_section(nr)); }
static inline bool valid_section_nr(unsigned long nr) { return valid_section(__nr_to_section(nr)); }

static inline struct page *__section_mem_map_addr(const struct mem_section *s)
{
	return reinterpret_cast<struct page *>(s->section_mem_map & SECTION_MAP_MASK);
}

static inline int subsection_map_index(unsigned long pfn) { return (pfn & ~PAGE_SECTION_MASK) / PAGES_PER_SUBSECTION; }
static inline bool pfn_section_valid(const struct mem_section *ms, unsigned long pfn)
{
	int idx = subsection_map_index(pfn);
	return ms->usage && ((ms->usage->subsection_map[idx / 64] >> (idx % 64)) & 1);
}

bool pfn_valid(unsigned long pfn);
unsigned long *section_pageblock_flags(unsigned long pfn);
void subsection_map_init(unsigned long pfn, unsigned long nr_pages);
void sparse_init(void);
