/*
 * Memory statistics. Updates move a per-CPU signed byte; once it passes the
 * CPU's threshold for the zone or node, the whole difference (with half a
 * threshold of overshoot for the one-step forms) goes to the object's counter
 * and the system-wide total. Folds empty the differentials into the same
 * counters, adding each system-wide total once per item per pass.
 */
#include <vorex/init.h>
#include <vorex/bitops.h>
#include <vorex/cpumask.h>
#include <vorex/mm.h>
#include <vorex/smp.h>
#include <vorex/vmstat.h>

#include "page_alloc.h"

DEFINE_PER_CPU(struct vm_event_state, vm_event_states);
atomic_long_t zone_stat_totals[NR_VM_ZONE_STAT_ITEMS];
atomic_long_t node_stat_totals[NR_VM_NODE_STAT_ITEMS];
atomic_long_t vm_stat_totals[NR_VM_STAT_ITEMS];

static bool vmstat_late_init_done;

const char *const vmstat_text[] = {
	/* Zone counters. */
	"nr_free_pages",
	"nr_free_pages_blocks",
	"nr_zone_inactive_anon",
	"nr_zone_active_anon",
	"nr_zone_inactive_file",
	"nr_zone_active_file",
	"nr_zone_unevictable",
	"nr_zone_write_pending",
	"nr_mlock",
	"nr_zspages",
	"nr_free_cma",
	"nr_unaccepted",
	/* Node counters. */
	"nr_inactive_anon",
	"nr_active_anon",
	"nr_inactive_file",
	"nr_active_file",
	"nr_unevictable",
	"nr_slab_reclaimable",
	"nr_slab_unreclaimable",
	"nr_isolated_anon",
	"nr_isolated_file",
	"workingset_nodes",
	"workingset_refault_anon",
	"workingset_refault_file",
	"workingset_activate_anon",
	"workingset_activate_file",
	"workingset_restore_anon",
	"workingset_restore_file",
	"workingset_nodereclaim",
	"nr_anon_pages",
	"nr_mapped",
	"nr_file_pages",
	"nr_dirty",
	"nr_writeback",
	"nr_shmem",
	"nr_shmem_hugepages",
	"nr_shmem_pmdmapped",
	"nr_file_hugepages",
	"nr_file_pmdmapped",
	"nr_anon_transparent_hugepages",
	"nr_vmscan_write",
	"nr_vmscan_immediate_reclaim",
	"nr_dirtied",
	"nr_written",
	"nr_throttled_written",
	"nr_kernel_misc_reclaimable",
	"nr_foll_pin_acquired",
	"nr_foll_pin_released",
	"nr_kernel_stack",
	"nr_page_table_pages",
	"nr_sec_page_table_pages",
	"nr_iommu_pages",
	"pgdemote_kswapd",
	"pgdemote_direct",
	"pgdemote_khugepaged",
	"pgdemote_proactive",
	"nr_hugetlb",
	"nr_balloon_pages",
	"nr_kernel_file_pages",
	/* System-wide items. */
	"nr_dirty_threshold",
	"nr_dirty_background_threshold",
	"nr_memmap_pages",
	"nr_memmap_boot_pages",
	/* Events. */
	"pgpgin",
	"pgpgout",
	"pswpin",
	"pswpout",
	"pgalloc_dma",
	"pgalloc_dma32",
	"pgalloc_normal",
	"pgalloc_movable",
	"allocstall_dma",
	"allocstall_dma32",
	"allocstall_normal",
	"allocstall_movable",
	"pgskip_dma",
	"pgskip_dma32",
	"pgskip_normal",
	"pgskip_movable",
	"pgfree",
	"pgactivate",
	"pgdeactivate",
	"pglazyfree",
	"pgfault",
	"pgmajfault",
	"pglazyfreed",
	"pgrefill",
	"pgreuse",
	"pgsteal_kswapd",
	"pgsteal_direct",
	"pgsteal_khugepaged",
	"pgsteal_proactive",
	"pgscan_kswapd",
	"pgscan_direct",
	"pgscan_khugepaged",
	"pgscan_proactive",
	"pgscan_direct_throttle",
	"pgscan_anon",
	"pgscan_file",
	"pgsteal_anon",
	"pgsteal_file",
	"pginodesteal",
	"slabs_scanned",
	"kswapd_inodesteal",
	"kswapd_low_wmark_hit_quickly",
	"kswapd_high_wmark_hit_quickly",
	"pageoutrun",
	"pgrotated",
	"drop_pagecache",
	"drop_slab",
	"oom_kill",
	"pgmigrate_success",
	"pgmigrate_fail",
	"thp_migration_success",
	"thp_migration_fail",
	"thp_migration_split",
	"compact_migrate_scanned",
	"compact_free_scanned",
	"compact_isolated",
	"compact_stall",
	"compact_fail",
	"compact_success",
	"compact_daemon_wake",
	"compact_daemon_migrate_scanned",
	"compact_daemon_free_scanned",
	"htlb_buddy_alloc_success",
	"htlb_buddy_alloc_fail",
	"unevictable_pgs_culled",
	"unevictable_pgs_scanned",
	"unevictable_pgs_rescued",
	"unevictable_pgs_mlocked",
	"unevictable_pgs_munlocked",
	"unevictable_pgs_cleared",
	"unevictable_pgs_stranded",
	"thp_fault_alloc",
	"thp_fault_fallback",
	"thp_fault_fallback_charge",
	"thp_collapse_alloc",
	"thp_collapse_alloc_failed",
	"thp_file_alloc",
	"thp_file_fallback",
	"thp_file_fallback_charge",
	"thp_file_mapped",
	"thp_split_page",
	"thp_split_page_failed",
	"thp_deferred_split_page",
	"thp_underused_split_page",
	"thp_split_pmd",
	"thp_scan_exceed_none_pte",
	"thp_scan_exceed_swap_pte",
	"thp_scan_exceed_share_pte",
	"thp_split_pud",
	"thp_zero_page_alloc",
	"thp_zero_page_alloc_failed",
	"thp_swpout",
	"thp_swpout_fallback",
	"balloon_inflate",
	"balloon_deflate",
	"balloon_migrate",
	"direct_map_level2_splits",
	"direct_map_level3_splits",
	"direct_map_level2_collapses",
	"direct_map_level3_collapses",
};
static_assert(sizeof(vmstat_text) / sizeof(vmstat_text[0]) == NR_VMSTAT_ITEMS);

#define for_each_online_cpu_vm(cpu)                                                                  \
	for (unsigned int cpu = cpumask_first(cpu_online_mask); cpu < nr_cpu_ids; cpu = cpumask_next(cpu, cpu_online_mask))

static inline struct pglist_data *page_pgdat(const struct page *page) { return page_zone(page)->zone_pgdat; }

/* ---- Events ---- */

void sum_vm_events(unsigned long *ret)
{
	for (int i = 0; i < NR_VM_EVENT_ITEMS; i++)
		ret[i] = 0;
	for_each_online_cpu_vm(cpu) {
		const struct vm_event_state *this_state = &per_cpu(vm_event_states, cpu);
		for (int i = 0; i < NR_VM_EVENT_ITEMS; i++)
			ret[i] += this_state->event[i];
	}
}

/* CPUs do not come and go yet, so there is no hot-plug lock to hold. */
void all_vm_events(unsigned long *ret)
{
	sum_vm_events(ret);
}

void vm_events_fold_cpu(int cpu)
{
	struct vm_event_state *fold_state = &per_cpu(vm_event_states, cpu);
	for (int i = 0; i < NR_VM_EVENT_ITEMS; i++) {
		count_vm_events(static_cast<enum vm_event_item>(i), fold_state->event[i]);
		fold_state->event[i] = 0;
	}
}

/* ---- Updates ---- */

static inline void zone_page_state_add(long x, struct zone *zone, enum zone_stat_item item)
{
	atomic_long_add(x, &zone->vm_stat[item]);
	atomic_long_add(x, &zone_stat_totals[item]);
}

static inline void node_page_state_add(long x, struct pglist_data *pgdat, enum node_stat_item item)
{
	atomic_long_add(x, &pgdat->vm_stat[item]);
	atomic_long_add(x, &node_stat_totals[item]);
}

/* Slab items are passed in bytes and kept in pages. */
static inline bool vmstat_item_in_bytes(int item)
{
	return item == NR_SLAB_RECLAIMABLE_B || item == NR_SLAB_UNRECLAIMABLE_B;
}

/*
 * The plain read-modify-write of a differential: the caller keeps
 * interrupts on this CPU from updating it meanwhile. Returns the amount to
 * fold, 0 for none.
 */
static inline long diff_mod(s8 *p, s8 threshold, long delta)
{
	long x = delta + *p;
	long t = threshold;
	if (__builtin_expect(x > t || x < -t, 0)) {
		*p = 0;
		return x;
	}
	*p = (s8)x;
	return 0;
}

static inline long diff_inc(s8 *p, s8 threshold)
{
	s8 v = ++*p;
	s8 t = threshold;
	if (__builtin_expect(v > t, 0)) {
		s8 overstep = t >> 1;
		*p = -overstep;
		return v + overstep;
	}
	return 0;
}

static inline long diff_dec(s8 *p, s8 threshold)
{
	s8 v = --*p;
	s8 t = threshold;
	if (__builtin_expect(v < -t, 0)) {
		s8 overstep = t >> 1;
		*p = overstep;
		return v - overstep;
	}
	return 0;
}

/*
 * The interrupt-safe form: compare-and-exchange the differential until it
 * holds. overstep_mode 0 folds the whole difference, 1 and -1 are the
 * increment and decrement forms with half a threshold of overshoot.
 */
static inline long diff_mod_cmpxchg(s8 *p, const s8 *threshold, long delta, int overstep_mode)
{
	s8 o = __atomic_load_n(p, __ATOMIC_RELAXED);
	long z, n;
	do {
		long t = READ_ONCE(*threshold);
		z = 0;
		n = delta + o;
		if (n > t || n < -t) {
			/* Overshoot in the direction of travel: the mode carries the sign. */
			long os = overstep_mode * (t >> 1);
			z = n + os;
			n = -os;
		}
	} while (!__atomic_compare_exchange_n(p, &o, (s8)n, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
	return z;
}

void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	struct per_cpu_zonestat *pcp = this_cpu_ptr(zone->per_cpu_zonestats);
	long x = diff_mod(&pcp->vm_stat_diff[item], READ_ONCE(pcp->stat_threshold), delta);
	if (x)
		zone_page_state_add(x, zone, item);
}

void __inc_zone_state(struct zone *zone, enum zone_stat_item item)
{
	struct per_cpu_zonestat *pcp = this_cpu_ptr(zone->per_cpu_zonestats);
	long x = diff_inc(&pcp->vm_stat_diff[item], READ_ONCE(pcp->stat_threshold));
	if (x)
		zone_page_state_add(x, zone, item);
}

void __dec_zone_state(struct zone *zone, enum zone_stat_item item)
{
	struct per_cpu_zonestat *pcp = this_cpu_ptr(zone->per_cpu_zonestats);
	long x = diff_dec(&pcp->vm_stat_diff[item], READ_ONCE(pcp->stat_threshold));
	if (x)
		zone_page_state_add(x, zone, item);
}

void __inc_zone_page_state(struct page *page, enum zone_stat_item item) { __inc_zone_state(page_zone(page), item); }
void __dec_zone_page_state(struct page *page, enum zone_stat_item item) { __dec_zone_state(page_zone(page), item); }

static void mod_zone_state(struct zone *zone, enum zone_stat_item item, long delta, int overstep_mode)
{
	struct per_cpu_zonestat *pcp = this_cpu_ptr(zone->per_cpu_zonestats);
	long z = diff_mod_cmpxchg(&pcp->vm_stat_diff[item], &pcp->stat_threshold, delta, overstep_mode);
	if (z)
		zone_page_state_add(z, zone, item);
}

void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	mod_zone_state(zone, item, delta, 0);
}

void inc_zone_page_state(struct page *page, enum zone_stat_item item) { mod_zone_state(page_zone(page), item, 1, 1); }
void dec_zone_page_state(struct page *page, enum zone_stat_item item) { mod_zone_state(page_zone(page), item, -1, -1); }

void __mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta)
{
	if (vmstat_item_in_bytes(item))
		delta >>= PAGE_SHIFT;
	struct per_cpu_nodestat *pcp = this_cpu_ptr(pgdat->per_cpu_nodestats);
	long x = diff_mod(&pcp->vm_node_stat_diff[item], READ_ONCE(pcp->stat_threshold), delta);
	if (x)
		node_page_state_add(x, pgdat, item);
}

/* A one-step change of a byte-counted item would be one byte: nothing. */
void __inc_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	if (vmstat_item_in_bytes(item))
		return;
	struct per_cpu_nodestat *pcp = this_cpu_ptr(pgdat->per_cpu_nodestats);
	long x = diff_inc(&pcp->vm_node_stat_diff[item], READ_ONCE(pcp->stat_threshold));
	if (x)
		node_page_state_add(x, pgdat, item);
}

void __dec_node_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	if (vmstat_item_in_bytes(item))
		return;
	struct per_cpu_nodestat *pcp = this_cpu_ptr(pgdat->per_cpu_nodestats);
	long x = diff_dec(&pcp->vm_node_stat_diff[item], READ_ONCE(pcp->stat_threshold));
	if (x)
		node_page_state_add(x, pgdat, item);
}

void __inc_node_page_state(struct page *page, enum node_stat_item item) { __inc_node_state(page_pgdat(page), item); }
void __dec_node_page_state(struct page *page, enum node_stat_item item) { __dec_node_state(page_pgdat(page), item); }

static void mod_node_state(struct pglist_data *pgdat, enum node_stat_item item, long delta, int overstep_mode)
{
	if (vmstat_item_in_bytes(item)) {
		if (overstep_mode)
			return;
		delta >>= PAGE_SHIFT;
	}
	struct per_cpu_nodestat *pcp = this_cpu_ptr(pgdat->per_cpu_nodestats);
	long z = diff_mod_cmpxchg(&pcp->vm_node_stat_diff[item], &pcp->stat_threshold, delta, overstep_mode);
	if (z)
		node_page_state_add(z, pgdat, item);
}

void mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta)
{
	mod_node_state(pgdat, item, delta, 0);
}

void inc_node_state(struct pglist_data *pgdat, enum node_stat_item item) { mod_node_state(pgdat, item, 1, 1); }
void inc_node_page_state(struct page *page, enum node_stat_item item) { mod_node_state(page_pgdat(page), item, 1, 1); }
void dec_node_page_state(struct page *page, enum node_stat_item item) { mod_node_state(page_pgdat(page), item, -1, -1); }

void memmap_pages_add(long delta) { atomic_long_add(delta, &vm_stat_totals[NR_MEMMAP_PAGES]); }
void memmap_boot_pages_add(long delta) { atomic_long_add(delta, &vm_stat_totals[NR_MEMMAP_BOOT_PAGES]); }

unsigned long zone_page_state_snapshot(struct zone *zone, enum zone_stat_item item)
{
	long x = atomic_long_read(&zone->vm_stat[item]);
	for_each_online_cpu_vm(cpu)
		x += READ_ONCE(per_cpu_ptr(zone->per_cpu_zonestats, cpu)->vm_stat_diff[item]);
	return x < 0 ? 0 : x;
}

/* ---- Folding ---- */

/* Adds the pass's sums to the system-wide totals; true when any was nonzero. */
static bool fold_diff(const int *zone_diff, const int *node_diff)
{
	bool changes = false;
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		if (zone_diff[i]) {
			atomic_long_add(zone_diff[i], &zone_stat_totals[i]);
			changes = true;
		}
	for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
		if (node_diff[i]) {
			atomic_long_add(node_diff[i], &node_stat_totals[i]);
			changes = true;
		}
	return changes;
}

bool refresh_cpu_vm_stats(bool do_pagesets)
{
	int global_zone_diff[NR_VM_ZONE_STAT_ITEMS] = {};
	int global_node_diff[NR_VM_NODE_STAT_ITEMS] = {};
	bool changes = false;
	struct zone *zone;

	for_each_populated_zone(zone) {
		struct per_cpu_zonestat *pzstats = this_cpu_ptr(zone->per_cpu_zonestats);
		for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
			int v = __atomic_exchange_n(&pzstats->vm_stat_diff[i], (s8)0, __ATOMIC_RELAXED);
			if (v) {
				atomic_long_add(v, &zone->vm_stat[i]);
				global_zone_diff[i] += v;
			}
		}
		if (do_pagesets) {
			cond_resched_alloc();
			if (decay_pcp_high(zone, this_cpu_ptr(zone->per_cpu_pageset)))
				changes = true;
		}
	}

	struct pglist_data *pgdat = &contig_page_data;
	struct per_cpu_nodestat *p = this_cpu_ptr(pgdat->per_cpu_nodestats);
	for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
		int v = __atomic_exchange_n(&p->vm_node_stat_diff[i], (s8)0, __ATOMIC_RELAXED);
		if (v) {
			atomic_long_add(v, &pgdat->vm_stat[i]);
			global_node_diff[i] += v;
		}
	}

	if (fold_diff(global_zone_diff, global_node_diff))
		changes = true;
	return changes;
}

bool need_update(int cpu)
{
	struct pglist_data *last_pgdat = nullptr;
	struct zone *zone;

	for_each_populated_zone(zone) {
		const struct per_cpu_zonestat *pzstats = per_cpu_ptr(zone->per_cpu_zonestats, cpu);
		for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
			if (READ_ONCE(pzstats->vm_stat_diff[i]))
				return true;
		if (last_pgdat == zone->zone_pgdat)
			continue;
		last_pgdat = zone->zone_pgdat;
		const struct per_cpu_nodestat *n = per_cpu_ptr(last_pgdat->per_cpu_nodestats, cpu);
		for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
			if (READ_ONCE(n->vm_node_stat_diff[i]))
				return true;
	}
	return false;
}

/* The CPU is gone: its differentials are read and cleared plainly. */
void cpu_vm_stats_fold(int cpu)
{
	int global_zone_diff[NR_VM_ZONE_STAT_ITEMS] = {};
	int global_node_diff[NR_VM_NODE_STAT_ITEMS] = {};
	struct zone *zone;

	for_each_populated_zone(zone) {
		struct per_cpu_zonestat *pzstats = per_cpu_ptr(zone->per_cpu_zonestats, cpu);
		for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
			if (pzstats->vm_stat_diff[i]) {
				int v = pzstats->vm_stat_diff[i];
				pzstats->vm_stat_diff[i] = 0;
				atomic_long_add(v, &zone->vm_stat[i]);
				global_zone_diff[i] += v;
			}
	}

	struct pglist_data *pgdat = &contig_page_data;
	struct per_cpu_nodestat *p = per_cpu_ptr(pgdat->per_cpu_nodestats, cpu);
	for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
		if (p->vm_node_stat_diff[i]) {
			int v = p->vm_node_stat_diff[i];
			p->vm_node_stat_diff[i] = 0;
			atomic_long_add(v, &pgdat->vm_stat[i]);
			global_node_diff[i] += v;
		}

	fold_diff(global_zone_diff, global_node_diff);
}

void drain_zonestat(struct zone *zone, struct per_cpu_zonestat *pzstats)
{
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		if (pzstats->vm_stat_diff[i]) {
			int v = pzstats->vm_stat_diff[i];
			pzstats->vm_stat_diff[i] = 0;
			zone_page_state_add(v, zone, static_cast<enum zone_stat_item>(i));
		}
}

/* ---- Thresholds ---- */

static unsigned int vmstat_online_cpus(void) { return cpumask_weight(cpu_online_mask); }

int calculate_normal_threshold(struct zone *zone)
{
	unsigned int mem = (unsigned int)(zone_managed_pages(zone) >> (27 - PAGE_SHIFT));
	int threshold = 2 * fls((int)vmstat_online_cpus()) * (1 + fls(mem));
	return threshold < 125 ? threshold : 125;
}

int calculate_pressure_threshold(struct zone *zone)
{
	unsigned int watermark_distance = (unsigned int)(low_wmark_pages(zone) - min_wmark_pages(zone));
	int threshold = (int)(watermark_distance / vmstat_online_cpus());
	if (threshold < 1)
		threshold = 1;
	return threshold < 125 ? threshold : 125;
}

void refresh_zone_stat_thresholds(void)
{
	struct pglist_data *pgdat = &contig_page_data;
	struct zone *zone;

	for_each_online_cpu_vm(cpu)
		per_cpu_ptr(pgdat->per_cpu_nodestats, cpu)->stat_threshold = 0;

	for_each_populated_zone(zone) {
		struct pglist_data *zpgdat = zone->zone_pgdat;
		int threshold = calculate_normal_threshold(zone);
		for_each_online_cpu_vm(cpu) {
			per_cpu_ptr(zone->per_cpu_zonestats, cpu)->stat_threshold = (s8)threshold;
			struct per_cpu_nodestat *n = per_cpu_ptr(zpgdat->per_cpu_nodestats, cpu);
			if (n->stat_threshold < threshold)
				n->stat_threshold = (s8)threshold;
		}
		/* Past this level of free pages, the drift could hide the gap to the min watermark. */
		unsigned long tolerate_drift = low_wmark_pages(zone) - min_wmark_pages(zone);
		unsigned long max_drift = (unsigned long)vmstat_online_cpus() * threshold;
		if (max_drift > tolerate_drift)
			zone->percpu_drift_mark = high_wmark_pages(zone) + max_drift;
	}
}

void set_pgdat_percpu_threshold(struct pglist_data *pgdat, int (*calculate_pressure)(struct zone *))
{
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = &pgdat->node_zones[i];
		if (!zone->percpu_drift_mark)
			continue;
		int threshold = calculate_pressure(zone);
		for_each_online_cpu_vm(cpu)
			per_cpu_ptr(zone->per_cpu_zonestats, cpu)->stat_threshold = (s8)threshold;
	}
}

/* Until this runs, every threshold is 0 and every update folds at once. */
int vmstat_late_init(void)
{
	refresh_zone_stat_thresholds();
	vmstat_late_init_done = true;
	return 0;
}
late_initcall(vmstat_late_init);

/* Page-table pages are counted in the node's NR_PAGETABLE (pages, signed). */
void pagetable_nr_stat_add(long pages)
{
	mod_node_page_state(&contig_page_data, NR_PAGETABLE, pages);
}
