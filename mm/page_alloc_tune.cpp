/*
 * Zone tuning: the zone list, watermarks, lowmem reserves, the reserve
 * total, per-CPU list sizing and memory that still has to be accepted.
 */
#include <vorex/init.h>
#include <vorex/bug.h>
#include <vorex/cpumask.h>
#include <vorex/errno.h>
#include <vorex/int_sqrt.h>
#include <vorex/printk.h>

#include "mm_init.h"
#include "page_alloc.h"

int min_free_kbytes = 1024;
int user_min_free_kbytes = -1;
int watermark_boost_factor = 15000;
int watermark_scale_factor = 10;
int defrag_mode;
int percpu_pagelist_high_fraction;
int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES] = {256, 256, 32, 0};

static DEFINE_SPINLOCK(zonelist_update_lock);
static unsigned int zonelist_update_seq;
extern spinlock_t pcp_batch_high_lock;
static bool zonelists_built_at_boot;

/* Boot debug level ("mminit_loglevel"). */
int mminit_verbosity;

// The zone list each populated zone's allocations walk (verbosity above 0).
void mminit_verify_zonelist(void)
{
	if (mminit_verbosity <= 0)
		return;
	pg_data_t *pgdat = &contig_page_data;
	for (int zt = 0; zt < MAX_NR_ZONES; zt++) {
		struct zone *zone = &pgdat->node_zones[zt];
		struct zoneref *z;

		if (!populated_zone(zone))
			continue;
		printk(KERN_DEBUG "mminit::zonelist %s %d:%s = ", "general", pgdat->node_id, zone->name);
		for_each_zone_zonelist(zone, z, &pgdat->node_zonelists[0], zt)
			pr_cont("%d:%s ", zone->zone_pgdat->node_id, zone->name);
		pr_cont("\n");
	}
}

void build_zonelists(pg_data_t *pgdat)
{
	struct zoneref *zonerefs = pgdat->node_zonelists[0]._zonerefs;
	int nr = 0;

	for (int zt = MAX_NR_ZONES - 1; zt >= 0; zt--) {
		struct zone *zone = &pgdat->node_zones[zt];
		if (populated_zone(zone)) {
			zonerefs[nr].zone = zone;
			zonerefs[nr].zone_idx = zt;
			nr++;
		}
	}
	zonerefs[nr].zone = nullptr;
	zonerefs[nr].zone_idx = 0;
}

void __build_all_zonelists(void *data)
{
	unsigned long flags;

	spin_lock_irqsave(&zonelist_update_lock, flags);
	WRITE_ONCE(zonelist_update_seq, zonelist_update_seq + 1);
	build_zonelists(data ? static_cast<pg_data_t *>(data) : &contig_page_data);
	WRITE_ONCE(zonelist_update_seq, zonelist_update_seq + 1);
	spin_unlock_irqrestore(&zonelist_update_lock, flags);
}

void build_all_zonelists_init(void)
{
	__build_all_zonelists(nullptr);
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		per_cpu_pages_init(&per_cpu(boot_pageset, cpu), &per_cpu(boot_zonestats, cpu));
	mminit_verify_zonelist();
}

void build_all_zonelists(pg_data_t *pgdat)
{
	if (!zonelists_built_at_boot) {
		zonelists_built_at_boot = true;
		build_all_zonelists_init();
	} else {
		__build_all_zonelists(pgdat);
	}

	unsigned long vm_total_pages = nr_free_zone_pages(ZONE_MOVABLE);
	mobility_grouping_off = vm_total_pages < pageblock_nr_pages * 4;
	pr_info("Built %u zonelists, mobility grouping %s.  Total pages: %ld\n", 1u,
		mobility_grouping_off ? "off" : "on", vm_total_pages);
}

unsigned long nr_free_zone_pages(int offset)
{
	struct zoneref *z;
	struct zone *zone;
	unsigned long sum = 0;

	for_each_zone_zonelist(zone, z, &contig_page_data.node_zonelists[0], offset) {
		unsigned long size = zone_managed_pages(zone);
		unsigned long high = high_wmark_pages(zone);
		if (size > high)
			sum += size - high;
	}
	return sum;
}

unsigned long nr_free_buffer_pages(void)
{
	return nr_free_zone_pages(ZONE_NORMAL);
}

bool has_managed_dma(void)
{
	return managed_zone(&contig_page_data.node_zones[ZONE_DMA]);
}

void calculate_totalreserve_pages(void)
{
	unsigned long reserve_pages = 0;
	pg_data_t *pgdat = &contig_page_data;

	pgdat->totalreserve_pages = 0;
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = pgdat->node_zones + i;
		long max = 0;
		unsigned long managed = zone_managed_pages(zone);

		for (int j = i; j < MAX_NR_ZONES; j++)
			if (zone->lowmem_reserve[j] > max)
				max = zone->lowmem_reserve[j];
		max += high_wmark_pages(zone);
		if ((unsigned long)max > managed)
			max = managed;
		pgdat->totalreserve_pages += max;
		reserve_pages += max;
	}
	totalreserve_pages = reserve_pages;
}

void setup_per_zone_lowmem_reserve(void)
{
	pg_data_t *pgdat = &contig_page_data;

	for (int i = 0; i < MAX_NR_ZONES - 1; i++) {
		struct zone *zone = &pgdat->node_zones[i];
		int ratio = sysctl_lowmem_reserve_ratio[i];
		bool clear = !ratio || !zone_managed_pages(zone);
		unsigned long managed_pages = 0;

		for (int j = i + 1; j < MAX_NR_ZONES; j++) {
			struct zone *upper_zone = &pgdat->node_zones[j];
			managed_pages += zone_managed_pages(upper_zone);
			zone->lowmem_reserve[j] = clear ? 0 : managed_pages / ratio;
		}
	}
	calculate_totalreserve_pages();
}

static inline unsigned long mult_frac_10000(unsigned long x, unsigned long factor)
{
	return (x / 10000) * factor + ((x % 10000) * factor) / 10000;
}

static void __setup_per_zone_wmarks(void)
{
	unsigned long pages_min = min_free_kbytes >> (PAGE_SHIFT - 10);
	unsigned long lowmem_pages = 0;
	struct zone *zone;
	unsigned long flags;

	for_each_zone(zone) {
		if (zone_idx(zone) != ZONE_MOVABLE)
			lowmem_pages += zone_managed_pages(zone);
	}

	for_each_zone(zone) {
		unsigned long managed = zone_managed_pages(zone);
		u64 tmp;

		spin_lock_irqsave(&zone->lock, flags);
		tmp = lowmem_pages ? (u64)pages_min * managed / lowmem_pages : 0;
		if (zone_idx(zone) == ZONE_MOVABLE) {
			unsigned long min_pages = managed / 1024;
			min_pages = min_pages < 32 ? 32 : (min_pages > 128 ? 128 : min_pages);
			zone->_watermark[WMARK_MIN] = min_pages;
		} else {
			zone->_watermark[WMARK_MIN] = tmp;
		}

		unsigned long scaled = mult_frac_10000(managed, watermark_scale_factor);
		tmp = (tmp >> 2) > scaled ? (tmp >> 2) : scaled;

		zone->watermark_boost = 0;
		zone->_watermark[WMARK_LOW] = zone->_watermark[WMARK_MIN] + tmp;
		zone->_watermark[WMARK_HIGH] = zone->_watermark[WMARK_LOW] + tmp;
		zone->_watermark[WMARK_PROMO] = zone->_watermark[WMARK_HIGH] + tmp;
		spin_unlock_irqrestore(&zone->lock, flags);
	}
	calculate_totalreserve_pages();
}

static DEFINE_SPINLOCK(lock_watermarks);

void setup_per_zone_wmarks(void)
{
	struct zone *zone;
	unsigned long flags;

	spin_lock_irqsave(&lock_watermarks, flags);
	__setup_per_zone_wmarks();
	spin_unlock_irqrestore(&lock_watermarks, flags);

	for_each_zone(zone) {
		spin_lock(&pcp_batch_high_lock);
		zone_set_pageset_high_and_batch(zone, 0);
		spin_unlock(&pcp_batch_high_lock);
	}
}

void calculate_min_free_kbytes(void)
{
	unsigned long lowmem_kbytes = nr_free_buffer_pages() * (PAGE_SIZE >> 10);
	int new_min_free_kbytes = int_sqrt(lowmem_kbytes * 16);

	if (new_min_free_kbytes > user_min_free_kbytes) {
		min_free_kbytes = new_min_free_kbytes < 128 ? 128 :
				  (new_min_free_kbytes > 262144 ? 262144 : new_min_free_kbytes);
	} else {
		pr_warn("min_free_kbytes is not updated to %d because user defined value %d is preferred\n",
			new_min_free_kbytes, user_min_free_kbytes);
	}
}

int init_per_zone_wmark_min(void)
{
	calculate_min_free_kbytes();
	setup_per_zone_wmarks();
	refresh_zone_stat_thresholds();
	setup_per_zone_lowmem_reserve();
	khugepaged_min_free_kbytes_update();
	return 0;
}

int zone_batchsize(struct zone *zone)
{
	unsigned long managed = zone_managed_pages(zone);
	if (managed < 4096)
		return 1;

	unsigned long b = managed / 1024;
	if (b > 256)
		b = 256;
	b /= 4;
	if (b < 1)
		b = 1;
	unsigned long p = 1;
	while (p * 2 <= b + b / 2)
		p *= 2;
	int batch = (int)p - 1;
	return batch < 1 ? 1 : batch;
}

int zone_highsize(struct zone *zone, int batch, int cpu_online, int high_fraction)
{
	unsigned long total_pages;
	int high, nr_split_cpus;

	if (!high_fraction)
		total_pages = low_wmark_pages(zone);
	else
		total_pages = zone_managed_pages(zone) / high_fraction;

	nr_split_cpus = num_online_cpus() + cpu_online;
	if (!nr_split_cpus)
		nr_split_cpus = num_online_cpus();
	high = total_pages / nr_split_cpus;
	return high > batch * 4 ? high : batch * 4;
}

void __zone_set_pageset_high_and_batch(struct zone *zone, unsigned long high_min, unsigned long high_max,
				       unsigned long batch)
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		struct per_cpu_pages *pcp = per_cpu_ptr(zone->per_cpu_pageset, cpu);
		WRITE_ONCE(pcp->high_min, (int)high_min);
		WRITE_ONCE(pcp->high_max, (int)high_max);
		WRITE_ONCE(pcp->batch, (int)batch);
	}
}

void zone_set_pageset_high_and_batch(struct zone *zone, int cpu_online)
{
	int new_high_min, new_high_max, new_batch;

	new_batch = zone_batchsize(zone);
	if (percpu_pagelist_high_fraction) {
		new_high_min = zone_highsize(zone, new_batch, cpu_online, percpu_pagelist_high_fraction);
		new_high_max = new_high_min;
	} else {
		new_high_min = zone_highsize(zone, new_batch, cpu_online, 0);
		new_high_max = zone_highsize(zone, new_batch, cpu_online, 8);
	}

	if (zone->pageset_high_min == new_high_min && zone->pageset_high_max == new_high_max &&
	    zone->pageset_batch == new_batch)
		return;

	zone->pageset_high_min = new_high_min;
	zone->pageset_high_max = new_high_max;
	zone->pageset_batch = new_batch;
	__zone_set_pageset_high_and_batch(zone, new_high_min, new_high_max, new_batch);
}

/* The data-cache share of a CPU in pages (cache information does not exist yet). */
unsigned int cpu_data_slice_pages(unsigned int cpu);

void setup_pcp_cacheinfo(unsigned int cpu)
{
	struct zone *zone;

	for_each_populated_zone(zone) {
		struct per_cpu_pages *pcp = per_cpu_ptr(zone->per_cpu_pageset, cpu);
		spin_lock(&pcp->lock);
		if (cpu_data_slice_pages(cpu) > (unsigned int)(3 * pcp->batch))
			pcp->flags |= PCP_FLAG_HIGH_BATCH;
		else
			pcp->flags &= ~PCP_FLAG_HIGH_BATCH;
		spin_unlock(&pcp->lock);
	}
}

void zone_pcp_disable(struct zone *zone)
{
	spin_lock(&pcp_batch_high_lock);
	__zone_set_pageset_high_and_batch(zone, 0, 0, 1);
	__drain_all_pages(zone, true);
}

void zone_pcp_enable(struct zone *zone)
{
	__zone_set_pageset_high_and_batch(zone, zone->pageset_high_min, zone->pageset_high_max,
					  zone->pageset_batch);
	spin_unlock(&pcp_batch_high_lock);
}

void adjust_managed_page_count(struct page *page, long count)
{
	atomic_long_add(count, &page_zone(page)->managed_pages);
	totalram_pages_add(count);
	setup_per_zone_lowmem_reserve();
}

/* Writes of the tunables, as their sysctl handlers apply them. */
int min_free_kbytes_set(int value)
{
	if (value < 0)
		return -EINVAL;
	min_free_kbytes = value;
	user_min_free_kbytes = value;
	setup_per_zone_wmarks();
	return 0;
}

int watermark_scale_factor_set(int value)
{
	if (value < 1 || value > 3000)
		return -EINVAL;
	watermark_scale_factor = value;
	setup_per_zone_wmarks();
	return 0;
}

int percpu_pagelist_high_fraction_set(int value)
{
	struct zone *zone;
	int ret = 0;

	spin_lock(&pcp_batch_high_lock);
	if (value < 0 || (value > 0 && value < 8)) {
		ret = -EINVAL;
		goto out;
	}
	if (value == percpu_pagelist_high_fraction)
		goto out;
	percpu_pagelist_high_fraction = value;
	for_each_populated_zone(zone)
		zone_set_pageset_high_and_batch(zone, 0);
out:
	spin_unlock(&pcp_batch_high_lock);
	return ret;
}

int lowmem_reserve_ratio_set(const int *ratios)
{
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		if (ratios)
			sysctl_lowmem_reserve_ratio[i] = ratios[i];
		if (sysctl_lowmem_reserve_ratio[i] < 1)
			sysctl_lowmem_reserve_ratio[i] = 0;
	}
	setup_per_zone_lowmem_reserve();
	return 0;
}

/* ---- Unaccepted memory ----------------------------------------------------- */

static inline struct page *lru_page_of(struct list_head *l)
{
	return reinterpret_cast<struct page *>(reinterpret_cast<char *>(l) - offsetof(struct page, lru));
}

void __accept_page(struct zone *zone, unsigned long *flags, struct page *page)
{
	list_del(&page->lru);
	__mod_zone_page_state(zone, NR_FREE_PAGES, -(long)MAX_ORDER_NR_PAGES);
	__mod_zone_page_state(zone, NR_UNACCEPTED, -(long)MAX_ORDER_NR_PAGES);
	__ClearPageUnaccepted(page);
	spin_unlock_irqrestore(&zone->lock, *flags);

	accept_memory(PFN_PHYS(page_to_pfn(page)), PAGE_SIZE << MAX_PAGE_ORDER);
	__free_pages_ok(page, MAX_PAGE_ORDER, FREE_TO_TAIL);
}

void accept_page(struct page *page)
{
	struct zone *zone = page_zone(page);
	unsigned long flags;

	spin_lock_irqsave(&zone->lock, flags);
	if (!PageUnaccepted(page)) {
		spin_unlock_irqrestore(&zone->lock, flags);
		return;
	}
	__accept_page(zone, &flags, page);
}

static bool try_to_accept_memory_one(struct zone *zone)
{
	unsigned long flags;

	spin_lock_irqsave(&zone->lock, flags);
	if (list_empty(&zone->unaccepted_pages)) {
		spin_unlock_irqrestore(&zone->lock, flags);
		return false;
	}
	__accept_page(zone, &flags, lru_page_of(zone->unaccepted_pages.next));
	return true;
}

bool cond_accept_memory(struct zone *zone, unsigned int order, unsigned int alloc_flags)
{
	if (list_empty(&zone->unaccepted_pages))
		return false;
	if (alloc_flags & ALLOCF_TRYLOCK)
		return false;

	unsigned long wmark = zone->_watermark[WMARK_PROMO] + zone->watermark_boost;
	if (!wmark)
		return try_to_accept_memory_one(zone);

	long free = (long)zone_page_state(zone, NR_FREE_PAGES) - ((1L << order) - 1) -
		    (long)zone->nr_free_highatomic - (long)zone_page_state(zone, NR_UNACCEPTED);
	long to_accept = (long)wmark - free;
	bool ret = false;
	while (to_accept > 0) {
		if (!try_to_accept_memory_one(zone))
			break;
		ret = true;
		to_accept -= MAX_ORDER_NR_PAGES;
	}
	return ret;
}
postcore_initcall(init_per_zone_wmark_min);
