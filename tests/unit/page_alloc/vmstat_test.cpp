// Memory statistics: per-CPU differentials folding into zone, node and
// system-wide counters past each CPU's threshold; thresholds; the folds of a
// live and of a gone CPU; memory totals and the committed-memory batch.
#include <gtest/gtest.h>

#include <cstring>

#include "page_alloc_fixture.h"
#include "host_shim.h"

#include <uapi/vorex/sysinfo.h>
#include <vorex/cpumask.h>
#include <vorex/vmstat.h>

namespace {

struct zone *normal() { return &contig_page_data.node_zones[ZONE_NORMAL]; }
pg_data_t *node() { return &contig_page_data; }

s8 &zdiff(int cpu, enum zone_stat_item item) { return per_cpu_ptr(normal()->per_cpu_zonestats, cpu)->vm_stat_diff[item]; }
s8 &ndiff(int cpu, enum node_stat_item item) { return per_cpu_ptr(node()->per_cpu_nodestats, cpu)->vm_node_stat_diff[item]; }
long zstat(enum zone_stat_item item) { return atomic_long_read(&normal()->vm_stat[item]); }
long ztotal(enum zone_stat_item item) { return atomic_long_read(&zone_stat_totals[item]); }
long nstat(enum node_stat_item item) { return atomic_long_read(&node()->vm_stat[item]); }
long ntotal(enum node_stat_item item) { return atomic_long_read(&node_stat_totals[item]); }

void set_thresholds(int cpu, s8 t)
{
	for (struct zone &z : contig_page_data.node_zones)
		per_cpu_ptr(z.per_cpu_zonestats, cpu)->stat_threshold = t;
	per_cpu_ptr(node()->per_cpu_nodestats, cpu)->stat_threshold = t;
}

struct VmStat : ::testing::Test {
	struct cpumask saved_online = __cpu_online_mask, saved_present = __cpu_present_mask;
	void SetUp() override
	{
		host_set_cpu(0);
		test_mem_init(false);
		test_clear_vmstat();
	}
	void TearDown() override
	{
		__cpu_online_mask = saved_online;
		__cpu_present_mask = saved_present;
		host_set_cpu(0);
	}
	void set_online(unsigned int n)
	{
		cpumask_clear(&__cpu_online_mask);
		for (unsigned int cpu = 0; cpu < n; cpu++)
			cpumask_set_cpu(cpu, &__cpu_online_mask);
	}
};

enum op_kind { MOD, INC, DEC };
struct fold_case {
	const char *what;
	bool irqsafe;	// the compare-and-exchange forms
	s8 threshold;
	op_kind op;
	long delta;	// for MOD
	int times;
	int diff;	// differential afterwards
	long folded;	// in the zone counter and the total
};

const fold_case fold_cases[] = {
	{"three increments past 2 fold 4, leave -1", false, 2, INC, 0, 3, -1, 4},
	{"same, interrupt-safe form", true, 2, INC, 0, 3, -1, 4},
	{"two increments stay at the threshold", false, 2, INC, 0, 2, 2, 0},
	{"three decrements past 2 fold -4, leave +1", false, 2, DEC, 0, 3, 1, -4},
	{"same, interrupt-safe form", true, 2, DEC, 0, 3, 1, -4},
	{"adding the threshold stays on the CPU", false, 2, MOD, 2, 1, 2, 0},
	{"adding past it folds the whole differential", false, 2, MOD, 1, 3, 0, 3},
	{"interrupt-safe add folds the whole differential", true, 2, MOD, 1, 3, 0, 3},
	{"a threshold of 0 folds every update", false, 0, INC, 0, 3, 0, 3},
	{"a threshold of 0 folds every add", true, 0, MOD, -5, 2, 0, -10},
	{"odd threshold: overshoot is half of it", false, 5, INC, 0, 6, -2, 8},
	{"a large add folds at once", true, 125, MOD, 1000, 1, 0, 1000},
};

TEST_F(VmStat, ZoneUpdatesFoldPastTheThreshold)
{
	for (const fold_case &c : fold_cases) {
		SCOPED_TRACE(c.what);
		test_clear_vmstat();
		set_thresholds(0, c.threshold);
		struct page *page = pfn_to_page(normal()->zone_start_pfn);
		for (int i = 0; i < c.times; i++) {
			if (c.op == MOD)
				c.irqsafe ? mod_zone_page_state(normal(), NR_MLOCK, c.delta)
					  : __mod_zone_page_state(normal(), NR_MLOCK, c.delta);
			else if (c.op == INC)
				c.irqsafe ? inc_zone_page_state(page, NR_MLOCK) : __inc_zone_page_state(page, NR_MLOCK);
			else
				c.irqsafe ? dec_zone_page_state(page, NR_MLOCK) : __dec_zone_page_state(page, NR_MLOCK);
		}
		EXPECT_EQ(zdiff(0, NR_MLOCK), c.diff);
		EXPECT_EQ(zstat(NR_MLOCK), c.folded);
		EXPECT_EQ(ztotal(NR_MLOCK), c.folded);
		// Nothing lost: the counter plus the differential is the net change.
		long net = c.op == MOD ? c.delta * c.times : (c.op == INC ? c.times : -c.times);
		EXPECT_EQ(zstat(NR_MLOCK) + zdiff(0, NR_MLOCK), net);
		// Node forms behave the same on a node item.
		test_clear_vmstat();
		set_thresholds(0, c.threshold);
		for (int i = 0; i < c.times; i++) {
			if (c.op == MOD)
				c.irqsafe ? mod_node_page_state(node(), NR_FILE_DIRTY, c.delta)
					  : __mod_node_page_state(node(), NR_FILE_DIRTY, c.delta);
			else if (c.op == INC)
				c.irqsafe ? inc_node_page_state(page, NR_FILE_DIRTY) : __inc_node_page_state(page, NR_FILE_DIRTY);
			else
				c.irqsafe ? dec_node_page_state(page, NR_FILE_DIRTY) : __dec_node_page_state(page, NR_FILE_DIRTY);
		}
		EXPECT_EQ(ndiff(0, NR_FILE_DIRTY), c.diff);
		EXPECT_EQ(nstat(NR_FILE_DIRTY), c.folded);
		EXPECT_EQ(ntotal(NR_FILE_DIRTY), c.folded);
	}
}

TEST_F(VmStat, NegativeCountsReadAsZero)
{
	set_thresholds(0, 0);
	__mod_zone_page_state(normal(), NR_MLOCK, -3);
	__mod_node_page_state(node(), NR_SHMEM, -3);
	EXPECT_EQ(ztotal(NR_MLOCK), -3);
	EXPECT_EQ(zone_page_state(normal(), NR_MLOCK), 0u);
	EXPECT_EQ(global_zone_page_state(NR_MLOCK), 0u);
	EXPECT_EQ(global_node_page_state(NR_SHMEM), 0u);
	EXPECT_EQ(node_page_state(node(), NR_SHMEM), 0u);
}

TEST_F(VmStat, SlabItemsTakeBytesAndStorePages)
{
	set_thresholds(0, 10);
	__mod_node_page_state(node(), NR_SLAB_RECLAIMABLE_B, 4096);
	mod_node_page_state(node(), NR_SLAB_UNRECLAIMABLE_B, 3 * 4096);
	EXPECT_EQ(ndiff(0, NR_SLAB_RECLAIMABLE_B), 1);
	EXPECT_EQ(ndiff(0, NR_SLAB_UNRECLAIMABLE_B), 3);
	// A one-step change would be one byte: nothing moves.
	inc_node_state(node(), NR_SLAB_RECLAIMABLE_B);
	__inc_node_state(node(), NR_SLAB_RECLAIMABLE_B);
	__dec_node_state(node(), NR_SLAB_UNRECLAIMABLE_B);
	EXPECT_EQ(ndiff(0, NR_SLAB_RECLAIMABLE_B), 1);
	EXPECT_EQ(ndiff(0, NR_SLAB_UNRECLAIMABLE_B), 3);
	set_thresholds(0, 0);
	__mod_node_page_state(node(), NR_SLAB_RECLAIMABLE_B, 20 * 4096);
	EXPECT_EQ(ntotal(NR_SLAB_RECLAIMABLE_B), 21);
}

// Each CPU number has its own differentials; a fold of one CPU leaves the
// others alone, a fold of a gone CPU takes its differentials, and the
// totals end equal to every update made.
TEST_F(VmStat, PerCpuDifferentialsFoldIntoZoneNodeAndTotals)
{
	set_online(3);
	for (int cpu = 0; cpu < 3; cpu++)
		set_thresholds(cpu, 40);
	for (int cpu = 0; cpu < 3; cpu++) {
		host_set_cpu(cpu);
		__mod_zone_page_state(normal(), NR_ZSPAGES, cpu + 1);
		mod_zone_page_state(&contig_page_data.node_zones[ZONE_DMA32], NR_ZSPAGES, 10 * (cpu + 1));
		__mod_node_page_state(node(), NR_PAGETABLE, -(cpu + 1));
	}
	host_set_cpu(0);
	EXPECT_EQ(ztotal(NR_ZSPAGES), 0);
	EXPECT_FALSE(need_update(3));
	EXPECT_TRUE(need_update(1));
	EXPECT_EQ(zone_page_state(normal(), NR_ZSPAGES), 0u);
	EXPECT_EQ(zone_page_state_snapshot(normal(), NR_ZSPAGES), 6u);

	host_set_cpu(1);
	EXPECT_TRUE(refresh_cpu_vm_stats(false));
	EXPECT_FALSE(refresh_cpu_vm_stats(false)); // nothing left to fold
	EXPECT_FALSE(need_update(1));
	EXPECT_EQ(zdiff(1, NR_ZSPAGES), 0);
	EXPECT_EQ(zdiff(2, NR_ZSPAGES), 3);
	EXPECT_EQ(zstat(NR_ZSPAGES), 2);
	EXPECT_EQ(ztotal(NR_ZSPAGES), 2 + 20);
	EXPECT_EQ(nstat(NR_PAGETABLE), -2);

	host_set_cpu(0);
	cpu_vm_stats_fold(2);
	EXPECT_FALSE(need_update(2));
	EXPECT_EQ(zstat(NR_ZSPAGES), 5);
	EXPECT_EQ(ztotal(NR_ZSPAGES), 5 + 50);
	EXPECT_EQ(ntotal(NR_PAGETABLE), -5);

	EXPECT_TRUE(refresh_cpu_vm_stats(true));
	EXPECT_EQ(zstat(NR_ZSPAGES), 6);
	EXPECT_EQ(ztotal(NR_ZSPAGES), 6 + 60);
	EXPECT_EQ(ntotal(NR_PAGETABLE), -6);
	EXPECT_EQ(atomic_long_read(&contig_page_data.node_zones[ZONE_DMA32].vm_stat[NR_ZSPAGES]), 60);

	// Draining one zone's per-CPU block.
	host_set_cpu(1);
	__mod_zone_page_state(normal(), NR_ZSPAGES, -7);
	host_set_cpu(0);
	drain_zonestat(normal(), per_cpu_ptr(normal()->per_cpu_zonestats, 1));
	EXPECT_EQ(zdiff(1, NR_ZSPAGES), 0);
	EXPECT_EQ(zstat(NR_ZSPAGES), -1);
	EXPECT_EQ(ztotal(NR_ZSPAGES), 59);
}

TEST_F(VmStat, EventsOfAGoneCpuMoveToTheCurrentOne)
{
	set_online(2);
	unsigned long before[NR_VM_EVENT_ITEMS], after[NR_VM_EVENT_ITEMS];
	sum_vm_events(before);
	host_set_cpu(1);
	count_vm_events(PGFAULT, 5);
	__count_vm_event(OOM_KILL);
	host_set_cpu(0);
	count_vm_event(PGFAULT);
	all_vm_events(after);
	EXPECT_EQ(after[PGFAULT], before[PGFAULT] + 6);
	vm_events_fold_cpu(1);
	EXPECT_EQ(per_cpu(vm_event_states, 1).event[PGFAULT], 0u);
	set_online(1); // CPU 1 is gone: its counts are still summed, from CPU 0
	sum_vm_events(after);
	EXPECT_EQ(after[PGFAULT], before[PGFAULT] + 6);
	EXPECT_EQ(after[OOM_KILL], before[OOM_KILL] + 1);
}

TEST_F(VmStat, NormalThresholdGrowsWithCpusAndMemory)
{
	struct {
		unsigned int cpus;
		unsigned long managed;
		int threshold;
	} cases[] = {
		{1, 32768 - 1, 2},		// under 128 MiB
		{4, 262144, 30},		// 1 GiB
		{8, 4194304, 72},		// 16 GiB
		{64, 16777216, 125},		// 64 GiB: 140, capped
		{1, 0, 2},
	};
	for (auto &c : cases) {
		set_online(c.cpus);
		atomic_long_set(&normal()->managed_pages, c.managed);
		EXPECT_EQ(calculate_normal_threshold(normal()), c.threshold) << c.cpus << " CPUs " << c.managed;
	}
}

TEST_F(VmStat, PressureThresholdSplitsTheWatermarkGap)
{
	struct {
		unsigned int cpus;
		unsigned long min, low;
		int threshold;
	} cases[] = {{4, 100, 500, 100}, {4, 100, 102, 1}, {1, 0, 1000, 125}, {3, 0, 10, 3}};
	for (auto &c : cases) {
		set_online(c.cpus);
		normal()->watermark_boost = 0;
		normal()->_watermark[WMARK_MIN] = c.min;
		normal()->_watermark[WMARK_LOW] = c.low;
		EXPECT_EQ(calculate_pressure_threshold(normal()), c.threshold);
	}
}

TEST_F(VmStat, RefreshSetsZoneAndNodeThresholdsAndTheDriftMark)
{
	set_online(4);
	struct zone *dma = &contig_page_data.node_zones[ZONE_DMA];
	atomic_long_set(&dma->managed_pages, 4096);		// t = 2 * 3 * 1 = 6
	atomic_long_set(&normal()->managed_pages, 262144);	// t = 30
	for (struct zone *z : {dma, normal()}) {
		z->watermark_boost = 0;
		z->_watermark[WMARK_MIN] = 1000;
		z->_watermark[WMARK_HIGH] = 3000;
		z->percpu_drift_mark = 0;
	}
	normal()->_watermark[WMARK_LOW] = 1100;	// gap 100 < 4 * 30: mark set
	dma->_watermark[WMARK_LOW] = 1100 + 24;	// gap 124 >= 4 * 6: left alone
	per_cpu_ptr(node()->per_cpu_nodestats, 2)->stat_threshold = 99;
	refresh_zone_stat_thresholds();
	for (int cpu = 0; cpu < 4; cpu++) {
		EXPECT_EQ(per_cpu_ptr(dma->per_cpu_zonestats, cpu)->stat_threshold, 6);
		EXPECT_EQ(per_cpu_ptr(normal()->per_cpu_zonestats, cpu)->stat_threshold, 30);
		EXPECT_EQ(per_cpu_ptr(node()->per_cpu_nodestats, cpu)->stat_threshold, 30); // the zones' largest
	}
	EXPECT_EQ(per_cpu_ptr(normal()->per_cpu_zonestats, 4)->stat_threshold, 0); // offline CPU untouched
	EXPECT_EQ(normal()->percpu_drift_mark, 3000u + 120);
	EXPECT_EQ(dma->percpu_drift_mark, 0u);

	// Under pressure only zones with a drift mark change.
	set_pgdat_percpu_threshold(node(), calculate_pressure_threshold);
	EXPECT_EQ(per_cpu_ptr(normal()->per_cpu_zonestats, 3)->stat_threshold, 25); // 100 / 4
	EXPECT_EQ(per_cpu_ptr(dma->per_cpu_zonestats, 3)->stat_threshold, 6);
	EXPECT_EQ(per_cpu_ptr(node()->per_cpu_nodestats, 3)->stat_threshold, 30);
}

TEST(VmStatNames, TableFollowsTheFamilies)
{
	EXPECT_STREQ(zone_stat_name(NR_FREE_PAGES), "nr_free_pages");
	EXPECT_STREQ(zone_stat_name(NR_UNACCEPTED), "nr_unaccepted");
	EXPECT_STREQ(node_stat_name(NR_INACTIVE_ANON), "nr_inactive_anon");
	EXPECT_STREQ(node_stat_name(NR_ANON_MAPPED), "nr_anon_pages");
	EXPECT_STREQ(node_stat_name(NR_KERNEL_FILE_PAGES), "nr_kernel_file_pages");
	EXPECT_STREQ(vm_stat_name(NR_DIRTY_THRESHOLD), "nr_dirty_threshold");
	EXPECT_STREQ(vm_stat_name(NR_MEMMAP_BOOT_PAGES), "nr_memmap_boot_pages");
	EXPECT_STREQ(vm_event_name(PGPGIN), "pgpgin");
	EXPECT_STREQ(vm_event_name(PGSCAN_SKIP_DMA), "pgskip_dma");
	EXPECT_STREQ(vm_event_name(THP_SCAN_EXCEED_SHARED_PTE), "thp_scan_exceed_share_pte");
	EXPECT_STREQ(vm_event_name(DIRECT_MAP_LEVEL3_COLLAPSE), "direct_map_level3_collapses");
	for (int i = 0; i < NR_VMSTAT_ITEMS; i++)
		for (int j = i + 1; j < NR_VMSTAT_ITEMS; j++)
			EXPECT_STRNE(vmstat_text[i], vmstat_text[j]) << i << " " << j;
}

TEST_F(VmStat, MemmapCountsAreSystemWide)
{
	long before = atomic_long_read(&vm_stat_totals[NR_MEMMAP_PAGES]);
	memmap_pages_add(512);
	memmap_pages_add(-12);
	memmap_boot_pages_add(7);
	EXPECT_EQ(atomic_long_read(&vm_stat_totals[NR_MEMMAP_PAGES]) - before, 500);
	EXPECT_GE(global_vm_stat_state(NR_MEMMAP_BOOT_PAGES), 7u);
}

// ---- Memory totals and the committed-memory batch ----

TEST_F(VmStat, CommittedMemoryBatch)
{
	struct {
		unsigned int cpus;
		unsigned long ram;
		int policy;
		int batch;
	} cases[] = {
		{2, 1048576, 0, 131072}, {2, 1048576, 1, 131072}, {2, 1048576, 2, 2048},
		{64, 4096, 0, 128},	 {64, 4096, 2, 128},	  {1, 100, 0, 32},
		{1, 1UL << 40, 0, 2147483647},
	};
	for (auto &c : cases) {
		cpumask_clear(&__cpu_present_mask);
		for (unsigned int cpu = 0; cpu < c.cpus; cpu++)
			cpumask_set_cpu(cpu, &__cpu_present_mask);
		atomic_long_set(&_totalram_pages, c.ram);
		mm_compute_batch(c.policy);
		EXPECT_EQ(vm_committed_as_batch, c.batch) << c.cpus << " CPUs " << c.ram << " pages policy " << c.policy;
	}
}

TEST_F(VmStat, AvailableMemory)
{
	struct zone *zone;
	for_each_zone(zone) {
		zone->_watermark[WMARK_LOW] = 0;
		zone->watermark_boost = 0;
	}
	normal()->_watermark[WMARK_LOW] = 80;
	normal()->watermark_boost = 20; // summed low watermarks: 100
	set_thresholds(0, 0);
	struct {
		const char *what;
		long free, reserve, inactive_file, active_file, slab_pages, misc;
		long available;
	} cases[] = {
		{"small file LRU: half of it", 1000, 0, 60, 60, 0, 0, 1000 + 60},
		{"large file LRU: all but the low watermarks", 1000, 0, 300, 100, 0, 0, 1000 + 300},
		{"reclaimable kernel memory likewise", 1000, 200, 0, 0, 150, 50, 800 + 100},
		{"small reclaimable: half", 500, 0, 0, 0, 30, 10, 500 + 20},
		{"free below the reserve never goes negative", 10, 500, 0, 0, 0, 0, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		test_clear_vmstat();
		totalreserve_pages = c.reserve;
		__mod_zone_page_state(normal(), NR_FREE_PAGES, c.free);
		__mod_node_page_state(node(), NR_INACTIVE_FILE, c.inactive_file);
		__mod_node_page_state(node(), NR_ACTIVE_FILE, c.active_file);
		__mod_node_page_state(node(), NR_SLAB_RECLAIMABLE_B, c.slab_pages * 4096);
		__mod_node_page_state(node(), NR_KERNEL_MISC_RECLAIMABLE, c.misc);
		EXPECT_EQ(si_mem_available(), c.available);
	}
	totalreserve_pages = 0;
}

TEST_F(VmStat, SysinfoTotals)
{
	set_thresholds(0, 0);
	atomic_long_set(&_totalram_pages, 5000);
	__mod_zone_page_state(normal(), NR_FREE_PAGES, 1234);
	__mod_node_page_state(node(), NR_SHMEM, 56);
	struct sysinfo info;
	memset(&info, 0xff, sizeof(info));
	si_meminfo(&info);
	EXPECT_EQ(info.totalram, 5000u);
	EXPECT_EQ(info.freeram, 1234u);
	EXPECT_EQ(info.sharedram, 56u);
	EXPECT_EQ(info.bufferram, 0u);
	EXPECT_EQ(info.totalhigh, 0u);
	EXPECT_EQ(info.freehigh, 0u);
	EXPECT_EQ(info.mem_unit, 4096u);
	EXPECT_EQ(info.procs, 0xffff); // left to the caller
}

} // namespace
