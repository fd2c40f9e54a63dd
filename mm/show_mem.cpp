/*
 * Memory totals: the sysinfo(2) figures and the estimate of memory that new
 * work could use without swapping.
 */
#include <uapi/vorex/sysinfo.h>
#include <vorex/blkdev.h>
#include <vorex/minmax.h>
#include <vorex/mm.h>
#include <vorex/vmstat.h>

void si_meminfo(struct sysinfo *val)
{
	val->totalram = totalram_pages();
	val->sharedram = global_node_page_state(NR_SHMEM);
	val->freeram = global_zone_page_state(NR_FREE_PAGES);
	val->bufferram = nr_blockdev_pages();
	val->totalhigh = 0;
	val->freehigh = 0;
	val->mem_unit = PAGE_SIZE;
}

long si_mem_available(void)
{
	unsigned long wmark_low = 0;
	struct zone *zone;

	for_each_zone(zone)
		wmark_low += low_wmark_pages(zone);

	/* Free memory the allocator does not keep back for the kernel. */
	long available = (long)global_zone_page_state(NR_FREE_PAGES) - (long)totalreserve_pages;

	/* The page cache less what must stay to keep its working set. */
	unsigned long pagecache = global_node_page_state(NR_ACTIVE_FILE) + global_node_page_state(NR_INACTIVE_FILE);
	available += pagecache - min(pagecache / 2, wmark_low);

	/* Likewise for reclaimable kernel memory. */
	unsigned long reclaimable = global_node_page_state(NR_SLAB_RECLAIMABLE_B) +
				    global_node_page_state(NR_KERNEL_MISC_RECLAIMABLE);
	available += reclaimable - min(reclaimable / 2, wmark_low);

	return available < 0 ? 0 : available;
}
