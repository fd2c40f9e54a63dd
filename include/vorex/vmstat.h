/*
 * Memory statistics: zone and node counters with per-CPU differentials
 * folded past a per-CPU threshold, per-CPU event counts, and the
 * system-wide memory-map counts.
 */
#pragma once

#include <vorex/atomic.h>
#include <vorex/mmzone.h>
#include <vorex/percpu.h>

enum vm_event_item {
	PGPGIN,
	PGPGOUT,
	PSWPIN,
	PSWPOUT,
	PGALLOC_DMA,
	PGALLOC_DMA32,
	PGALLOC_NORMAL,
	PGALLOC_MOVABLE,
	ALLOCSTALL_DMA,
	ALLOCSTALL_DMA32,
	ALLOCSTALL_NORMAL,
	ALLOCSTALL_MOVABLE,
	PGSCAN_SKIP_DMA,
	PGSCAN_SKIP_DMA32,
	PGSCAN_SKIP_NORMAL,
	PGSCAN_SKIP_MOVABLE,
	PGFREE,
	PGACTIVATE,
	PGDEACTIVATE,
	PGLAZYFREE,
	PGFAULT,
	PGMAJFAULT,
	PGLAZYFREED,
	PGREFILL,
	PGREUSE,
	PGSTEAL_KSWAPD,
	PGSTEAL_DIRECT,
	PGSTEAL_KHUGEPAGED,
	PGSTEAL_PROACTIVE,
	PGSCAN_KSWAPD,
	PGSCAN_DIRECT,
	PGSCAN_KHUGEPAGED,
	PGSCAN_PROACTIVE,
	PGSCAN_DIRECT_THROTTLE,
	PGSCAN_ANON,
	PGSCAN_FILE,
	PGSTEAL_ANON,
	PGSTEAL_FILE,
	PGINODESTEAL,
	SLABS_SCANNED,
	KSWAPD_INODESTEAL,
	KSWAPD_LOW_WMARK_HIT_QUICKLY,
	KSWAPD_HIGH_WMARK_HIT_QUICKLY,
	PAGEOUTRUN,
	PGROTATED,
	DROP_PAGECACHE,
	DROP_SLAB,
	OOM_KILL,
	PGMIGRATE_SUCCESS,
	PGMIGRATE_FAIL,
	THP_MIGRATION_SUCCESS,
	THP_MIGRATION_FAIL,
	THP_MIGRATION_SPLIT,
	COMPACTMIGRATE_SCANNED,
	COMPACTFREE_SCANNED,
	COMPACTISOLATED,
	COMPACTSTALL,
	COMPACTFAIL,
	COMPACTSUCCESS,
	KCOMPACTD_WAKE,
	KCOMPACTD_MIGRATE_SCANNED,
	KCOMPACTD_FREE_SCANNED,
	HTLB_BUDDY_PGALLOC,
	HTLB_BUDDY_PGALLOC_FAIL,
	UNEVICTABLE_PGCULLED,
	UNEVICTABLE_PGSCANNED,
	UNEVICTABLE_PGRESCUED,
	UNEVICTABLE_PGMLOCKED,
	UNEVICTABLE_PGMUNLOCKED,
	UNEVICTABLE_PGCLEARED,
	UNEVICTABLE_PGSTRANDED,
	THP_FAULT_ALLOC,
	THP_FAULT_FALLBACK,
	THP_FAULT_FALLBACK_CHARGE,
	THP_COLLAPSE_ALLOC,
	THP_COLLAPSE_ALLOC_FAILED,
	THP_FILE_ALLOC,
	THP_FILE_FALLBACK,
	THP_FILE_FALLBACK_CHARGE,
	THP_FILE_MAPPED,
	THP_SPLIT_PAGE,
	THP_SPLIT_PAGE_FAILED,
	THP_DEFERRED_SPLIT_PAGE,
	THP_UNDERUSED_SPLIT_PAGE,
	THP_SPLIT_PMD,
	THP_SCAN_EXCEED_NONE_PTE,
	THP_SCAN_EXCEED_SWAP_PTE,
	THP_SCAN_EXCEED_SHARED_PTE,
	THP_SPLIT_PUD,
	THP_ZERO_PAGE_ALLOC,
	THP_ZERO_PAGE_ALLOC_FAILED,
	THP_SWPOUT,
	THP_SWPOUT_FALLBACK,
	BALLOON_INFLATE,
	BALLOON_DEFLATE,
	BALLOON_MIGRATE,
	DIRECT_MAP_LEVEL2_SPLIT,
	DIRECT_MAP_LEVEL3_SPLIT,
	DIRECT_MAP_LEVEL2_COLLAPSE,
	DIRECT_MAP_LEVEL3_COLLAPSE,
	NR_VM_EVENT_ITEMS,
};
static_assert(NR_VM_EVENT_ITEMS == 100);
static_assert(PGALLOC_DMA == 4 && PGFREE == 16 && COMPACTSTALL == 56 && UNEVICTABLE_PGCLEARED == 69);

struct vm_event_state {
	unsigned long event[NR_VM_EVENT_ITEMS];
};

DECLARE_PER_CPU(struct vm_event_state, vm_event_states);

enum vm_stat_item {
	NR_DIRTY_THRESHOLD,
	NR_DIRTY_BG_THRESHOLD,
	NR_MEMMAP_PAGES,
	NR_MEMMAP_BOOT_PAGES,
	NR_VM_STAT_ITEMS,
};
static_assert(NR_VM_STAT_ITEMS == 4);

/* Printed names: zone, node, system-wide, then event items. */
constexpr int VMSTAT_NODE_BASE = NR_VM_ZONE_STAT_ITEMS;
constexpr int VMSTAT_SYSTEM_BASE = VMSTAT_NODE_BASE + (int)NR_VM_NODE_STAT_ITEMS;
constexpr int VMSTAT_EVENT_BASE = VMSTAT_SYSTEM_BASE + (int)NR_VM_STAT_ITEMS;
#define NR_VMSTAT_ITEMS (VMSTAT_EVENT_BASE + (int)NR_VM_EVENT_ITEMS)
static_assert(NR_VMSTAT_ITEMS == 163);
extern const char *const vmstat_text[NR_VMSTAT_ITEMS];

static inline const char *zone_stat_name(enum zone_stat_item item) { return vmstat_text[item]; }
static inline const char *node_stat_name(enum node_stat_item item)
{
	return vmstat_text[VMSTAT_NODE_BASE + item];
}
static inline const char *vm_stat_name(enum vm_stat_item item)
{
	return vmstat_text[VMSTAT_SYSTEM_BASE + item];
}
static inline const char *vm_event_name(enum vm_event_item item)
{
	return vmstat_text[VMSTAT_EVENT_BASE + item];
}

static inline void count_vm_events(enum vm_event_item item, long delta)
{
	this_cpu_add(vm_event_states.event[item], delta);
}
static inline void __count_vm_events(enum vm_event_item item, long delta)
{
	__this_cpu_add(vm_event_states.event[item], delta);
}
static inline void count_vm_event(enum vm_event_item item) { count_vm_events(item, 1); }
static inline void __count_vm_event(enum vm_event_item item) { __count_vm_events(item, 1); }
/* Zone-indexed events: PGALLOC_DMA + zone index. */
static inline void __count_zid_vm_events(enum vm_event_item base, int zid, long delta)
{
	__count_vm_events(static_cast<enum vm_event_item>(base + zid), delta);
}

/* Every online CPU's event counts added into ret[NR_VM_EVENT_ITEMS]. */
void sum_vm_events(unsigned long *ret);
void all_vm_events(unsigned long *ret);

extern atomic_long_t zone_stat_totals[NR_VM_ZONE_STAT_ITEMS];
extern atomic_long_t node_stat_totals[NR_VM_NODE_STAT_ITEMS];
extern atomic_long_t vm_stat_totals[NR_VM_STAT_ITEMS];

/* Reads: differentials not yet folded can make a count briefly negative. */
static inline unsigned long global_zone_page_state(enum zone_stat_item item)
{
	long x = atomic_long_read(&zone_stat_totals[item]);
	return x < 0 ? 0 : x;
}

static inline unsigned long global_node_page_state(enum node_stat_item item)
{
	long x = atomic_long_read(&node_stat_totals[item]);
	return x < 0 ? 0 : x;
}

static inline unsigned long zone_page_state(const struct zone *zone, enum zone_stat_item item)
{
	long x = atomic_long_read(&zone->vm_stat[item]);
	return x < 0 ? 0 : x;
}

/* With one node, the node's count is the system-wide one. */
static inline unsigned long node_page_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	return global_node_page_state(item);
}

static inline unsigned long global_vm_stat_state(enum vm_stat_item item)
{
	long x = atomic_long_read(&vm_stat_totals[item]);
	return x < 0 ? 0 : x;
}

/* The zone's count with every online CPU's differential added. */
unsigned long zone_page_state_snapshot(struct zone *zone, enum zone_stat_item item);

struct page;

void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta);
void __inc_zone_state(struct zone *zone, enum zone_stat_item item);
void __dec_zone_state(struct zone *zone, enum zone_stat_item item);
void __inc_zone_page_state(struct page *page, enum zone_stat_item item);
void __dec_zone_page_state(struct page *page, enum zone_stat_item item);
void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta);
void inc_zone_page_state(struct page *page, enum zone_stat_item item);
void dec_zone_page_state(struct page *page, enum zone_stat_item item);

void __mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta);
void __inc_node_state(struct pglist_data *pgdat, enum node_stat_item item);
void __dec_node_state(struct pglist_data *pgdat, enum node_stat_item item);
void __inc_node_page_state(struct page *page, enum node_stat_item item);
void __dec_node_page_state(struct page *page, enum node_stat_item item);
void mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta);
void inc_node_state(struct pglist_data *pgdat, enum node_stat_item item);
void inc_node_page_state(struct page *page, enum node_stat_item item);
void dec_node_page_state(struct page *page, enum node_stat_item item);

void memmap_pages_add(long delta);
void memmap_boot_pages_add(long delta);

/* Folding and thresholds. */
bool refresh_cpu_vm_stats(bool do_pagesets);
bool need_update(int cpu);
void cpu_vm_stats_fold(int cpu);
void drain_zonestat(struct zone *zone, struct per_cpu_zonestat *pzstats);
void vm_events_fold_cpu(int cpu);
int calculate_normal_threshold(struct zone *zone);
int calculate_pressure_threshold(struct zone *zone);
void refresh_zone_stat_thresholds(void);
void set_pgdat_percpu_threshold(struct pglist_data *pgdat, int (*calculate_pressure)(struct zone *));
int vmstat_late_init(void);
