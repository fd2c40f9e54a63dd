/*
 * Stand-ins for the services the page allocator calls whose subsystems do
 * not exist yet. Each does the least its caller needs: reclaim, compaction
 * and the OOM killer report no progress; cgroups, cpusets, page reporting
 * and memory acceptance are off.
 */
#include <vorex/compiler.h>
#include <vorex/printk.h>

#include "page_alloc.h"

struct static_key_false memcg_kmem_online_key = STATIC_KEY_FALSE_INIT;
struct static_key_false cpuset_key = STATIC_KEY_FALSE_INIT;
struct static_key_false hugetlb_optimize_vmemmap_key = STATIC_KEY_FALSE_INIT;

/* Not a crash-dump kernel. */
__weak unsigned long long elfcorehdr_addr = ~0ULL;

/* Background reclaim: no kswapd thread yet. */
__weak void wakeup_kswapd(struct zone *zone, gfp_t gfp_flags, int order, enum zone_type highest_zoneidx) {}

/* Direct reclaim: nothing reclaimable yet. */
__weak unsigned long try_to_free_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask,
				       nodemask_t *nodemask)
{
	return 0;
}

__weak unsigned long zone_reclaimable_pages(struct zone *zone) { return 0; }
__weak bool node_dirty_ok(struct pglist_data *pgdat) { return true; }
__weak void lru_add_drain_cpu(int cpu) {}
__weak void mlock_drain_remote(int cpu) {}

/* The OOM killer: nothing to kill, no progress. */
static int seam_oom_lock;
__weak bool oom_trylock(void) { return !__atomic_exchange_n(&seam_oom_lock, 1, __ATOMIC_ACQUIRE); }
__weak void oom_unlock(void) { __atomic_store_n(&seam_oom_lock, 0, __ATOMIC_RELEASE); }
__weak bool out_of_memory(struct oom_control *oc) { return false; }
__weak bool task_is_oom_victim(struct task_struct *task) { return false; }

/* Compaction: skipped. */
__weak enum compact_result try_to_compact_pages(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
						const struct alloc_context *ac, enum compact_priority prio,
						struct capture_control *capc)
{
	return COMPACT_SKIPPED;
}
__weak bool compaction_zonelist_suitable(struct alloc_context *ac, int order, int alloc_flags) { return false; }
__weak void compaction_defer_reset(struct zone *zone, int order, bool alloc_success) {}
__weak void set_zone_contiguous(struct zone *zone) {}

/* The task's compaction capture record: one task exists until the scheduler does. */
static struct capture_control *seam_task_capc;
__weak struct capture_control **task_capture_control(struct task_struct *task) { return &seam_task_capc; }
__weak bool task_is_kthread(struct task_struct *task) { return false; }
__weak bool task_is_rt_or_dl(struct task_struct *task) { return false; }
__weak bool fatal_signal_pending_current(void) { return false; }
__weak void cond_resched_alloc(void) {}
__weak void schedule_timeout_uninterruptible_alloc(long timeout) {}

/* Memory summary of the failure report. */
__weak void __show_mem(unsigned int filter, nodemask_t *nodemask, int max_zone_idx)
{
	pr_info("Mem-Info:\n");
}

/* Memory cgroups: off. */
__weak int __memcg_kmem_charge_page(struct page *page, gfp_t gfp, int order) { return 0; }
__weak void __memcg_kmem_uncharge_page(struct page *page, int order) {}
__weak void split_page_memcg(struct page *page, unsigned int order) {}

__weak void khugepaged_min_free_kbytes_update(void) {}
/* Confidential-computing memory acceptance: nothing is unaccepted. */
__weak void accept_memory(phys_addr_t start, unsigned long size) {}
/* CPU cache information: unknown, no CPU gets the high-batch mark. */
__weak unsigned int cpu_data_slice_pages(unsigned int cpu) { return 0; }

/*
 * Address spaces belong to the file-system layer, which does not exist yet:
 * no folio can have one, so nothing is described.
 */
__weak struct address_space *folio_mapping(const struct folio *folio)
{
	unsigned long mapping = reinterpret_cast<unsigned long>(folio->mapping);
	return (mapping & 1) ? nullptr : folio->mapping;
}
__weak void dump_mapping(const struct address_space *mapping) {}
