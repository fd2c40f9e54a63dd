/*
 * The allocation slow path: lower watermarks, emergency reserves, direct
 * reclaim and compaction with bounded retries, the OOM killer, and the
 * rate-limited failure report.
 */
#include <vorex/bug.h>
#include <vorex/preempt.h>
#include <vorex/printk.h>
#include <vorex/ratelimit.h>
#include <vorex/sched/debug.h>
#include <vorex/sprintf.h>

#include "page_alloc.h"

#define MAX_RECLAIM_RETRIES 16
#define MAX_COMPACT_RETRIES 16

static inline bool costly(unsigned int order) { return order > PAGE_ALLOC_COSTLY_ORDER; }

unsigned int slow_alloc_flags(gfp_t gfp_mask, unsigned int order)
{
	unsigned int alloc_flags = ALLOCF_WMARK_MIN | ALLOCF_CPUSET;

	alloc_flags |= gfp_mask & (__GFP_HIGH | __GFP_KSWAPD_RECLAIM);

	if (!(gfp_mask & __GFP_DIRECT_RECLAIM)) {
		if (!(gfp_mask & __GFP_NOMEMALLOC)) {
			alloc_flags |= ALLOCF_NON_BLOCK;
			if (order > 0)
				alloc_flags |= ALLOCF_HIGHATOMIC;
		}
		if (alloc_flags & ALLOCF_MIN_RESERVE)
			alloc_flags &= ~ALLOCF_CPUSET;
	} else if (task_is_rt_or_dl(current) && in_task()) {
		alloc_flags |= ALLOCF_MIN_RESERVE;
	}

	if (defrag_mode)
		alloc_flags |= ALLOCF_NOFRAGMENT;
	return alloc_flags;
}

unsigned int reserve_flags_for(gfp_t gfp_mask)
{
	if (unlikely(gfp_mask & __GFP_NOMEMALLOC))
		return 0;
	if (gfp_mask & __GFP_MEMALLOC)
		return ALLOCF_NO_WATERMARKS;
	if (in_serving_softirq() && (current->flags & PF_MEMALLOC))
		return ALLOCF_NO_WATERMARKS;
	if (!in_interrupt()) {
		if (current->flags & PF_MEMALLOC)
			return ALLOCF_NO_WATERMARKS;
		if (task_is_oom_victim(current))
			return ALLOCF_OOM;
	}
	return 0;
}

bool gfp_pfmemalloc_allowed(gfp_t gfp_mask)
{
	return reserve_flags_for(gfp_mask) != 0;
}

void wake_all_kswapds(unsigned int order, gfp_t gfp_mask, const struct alloc_context *ac)
{
	struct zoneref *z;
	struct zone *zone;
	struct pglist_data *last_pgdat = nullptr;
	enum zone_type highest_zoneidx = ac->highest_zoneidx;

	if (defrag_mode && order < pageblock_order)
		order = pageblock_order;

	for_each_zone_zonelist(zone, z, ac->zonelist, highest_zoneidx) {
		if (!managed_zone(zone))
			continue;
		if (last_pgdat == zone->zone_pgdat)
			continue;
		wakeup_kswapd(zone, gfp_mask, order, highest_zoneidx);
		last_pgdat = zone->zone_pgdat;
	}
}

static DEFINE_RATELIMIT_STATE(nopage_rs, 10 * HZ, 1);

static bool has_managed_zone(enum zone_type zone)
{
	return managed_zone(&contig_page_data.node_zones[zone]);
}

void warn_alloc(gfp_t gfp_mask, nodemask_t *nodemask, const char *fmt, ...)
{
	va_list args;
	unsigned int filter = SHOW_MEM_FILTER_NODES;

	if ((gfp_mask & __GFP_NOWARN) || !___ratelimit(&nopage_rs, "warn_alloc"))
		return;
	if ((gfp_mask & __GFP_DMA) && !has_managed_zone(ZONE_DMA))
		return;

	va_start(args, fmt);
	struct va_format vaf = {fmt, &args};
	if (nodemask)
		pr_warn("%s: %pV, mode:%#x(%pGg), nodemask=%*pbl", current->comm, &vaf, gfp_mask, &gfp_mask,
			1, nodemask->bits);
	else
		pr_warn("%s: %pV, mode:%#x(%pGg), nodemask=%*pbl", current->comm, &vaf, gfp_mask, &gfp_mask,
			0, static_cast<unsigned long *>(nullptr));
	va_end(args);

	/* The allowed memory nodes: every node while cpusets are not built. */
	pr_cont("\n");
	dump_stack();

	if (!(gfp_mask & __GFP_NOMEMALLOC))
		if (task_is_oom_victim(current) ||
		    (current->flags & (PF_MEMALLOC | PF_TASK_EXITING)))
			filter &= ~SHOW_MEM_FILTER_NODES;
	if (!in_task() || !(gfp_mask & __GFP_DIRECT_RECLAIM))
		filter &= ~SHOW_MEM_FILTER_NODES;
	__show_mem(filter, nodemask, gfp_zone(gfp_mask));
}

struct page *__alloc_pages_direct_compact(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
					  const struct alloc_context *ac, enum compact_priority prio,
					  enum compact_result *compact_result)
{
	struct page *page = nullptr;
	unsigned int noreclaim_flag;
	struct capture_control capc = {nullptr, ac->migratetype, (int)order, nullptr};

	if (!ac->reclaim_compact_order)
		return nullptr;

	*task_capture_control(current) = &capc;
	noreclaim_flag = current->flags & PF_MEMALLOC;
	current->flags |= PF_MEMALLOC;
	*compact_result = try_to_compact_pages(gfp_mask, ac->reclaim_compact_order, alloc_flags, ac, prio, &capc);
	*task_capture_control(current) = nullptr;
	current->flags = (current->flags & ~PF_MEMALLOC) | noreclaim_flag;
	if (capc.page)
		*compact_result = COMPACT_SUCCESS;

	if (*compact_result == COMPACT_SKIPPED)
		return nullptr;

	count_vm_event(COMPACTSTALL);

	if (capc.page) {
		page = capc.page;
		prepare_new_page(page, order, gfp_mask, alloc_flags);
	}
	if (!page)
		page = get_page_from_freelist(gfp_mask, order, alloc_flags, ac);

	if (page) {
		struct zone *zone = page_zone(page);
		zone->compact_blockskip_flush = false;
		compaction_defer_reset(zone, ac->reclaim_compact_order, true);
		count_vm_event(COMPACTSUCCESS);
		return page;
	}
	count_vm_event(COMPACTFAIL);
	cond_resched_alloc();
	return nullptr;
}

static void set_reclaim_compact_order(struct alloc_context *ac, unsigned int order, unsigned int alloc_flags)
{
	ac->reclaim_compact_order = order;
	if ((alloc_flags & ALLOCF_NOFRAGMENT) && ac->migratetype != MIGRATE_MOVABLE &&
	    order < pageblock_order)
		ac->reclaim_compact_order = pageblock_order;
}

static struct page *__alloc_pages_direct_reclaim(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
						 const struct alloc_context *ac, unsigned long *did_some_progress)
{
	struct page *page = nullptr;
	bool drained = false;

	cond_resched_alloc();
	unsigned int noreclaim_flag = current->flags & PF_MEMALLOC;
	current->flags |= PF_MEMALLOC;
	*did_some_progress = try_to_free_pages(ac->zonelist, ac->reclaim_compact_order, gfp_mask, ac->nodemask);
	current->flags = (current->flags & ~PF_MEMALLOC) | noreclaim_flag;
	cond_resched_alloc();

	if (unlikely(!(*did_some_progress)))
		return nullptr;
retry:
	page = get_page_from_freelist(gfp_mask, order, alloc_flags, ac);
	if (!page && !drained) {
		unreserve_highatomic_pageblock(ac, false);
		drain_all_pages(nullptr);
		drained = true;
		goto retry;
	}
	return page;
}

static unsigned long zone_free_exact(struct zone *zone)
{
	return zone_page_state_snapshot(zone, NR_FREE_PAGES);
}

static bool should_retry_reclaim(gfp_t gfp_mask, unsigned int order, const struct alloc_context *ac,
				 unsigned int alloc_flags, bool did_some_progress, int *no_progress_loops)
{
	struct zone *zone;
	struct zoneref *z;
	bool ret = false;

	if (did_some_progress && !costly(order) && ac->reclaim_compact_order == order)
		*no_progress_loops = 0;
	else
		(*no_progress_loops)++;

	if (*no_progress_loops > MAX_RECLAIM_RETRIES)
		goto out;

	for_each_zone_zonelist(zone, z, ac->zonelist, ac->highest_zoneidx) {
		unsigned long available = zone_reclaimable_pages(zone) + zone_free_exact(zone);
		if (__zone_watermark_ok(zone, order, min_wmark_pages(zone), ac->highest_zoneidx, alloc_flags,
					(long)available)) {
			ret = true;
			break;
		}
	}

	if (current->flags & PF_WORKQUEUE_WORKER)
		schedule_timeout_uninterruptible_alloc(1);
	else
		cond_resched_alloc();
	if (ret)
		return true;
out:
	return unreserve_highatomic_pageblock(ac, true);
}

static bool should_retry_compaction(unsigned int order, unsigned int alloc_flags,
				    enum compact_result compact_result, enum compact_priority *compact_priority,
				    int *compaction_retries, struct alloc_context *ac)
{
	int max_retries = costly(order) ? 4 : MAX_COMPACT_RETRIES;
	int min_priority;

	if (compact_result == COMPACT_SKIPPED)
		return ac->reclaim_compact_order == order && compaction_zonelist_suitable(ac, order, alloc_flags);

	if (compact_result == COMPACT_SUCCESS) {
		(*compaction_retries)++;
		if (*compaction_retries <= max_retries)
			return true;
	}

	min_priority = costly(order) ? MIN_COMPACT_COSTLY_PRIORITY : MIN_COMPACT_PRIORITY;
	if (*compact_priority > min_priority) {
		*compact_priority = static_cast<enum compact_priority>(*compact_priority - 1);
		*compaction_retries = 0;
		return true;
	}
	return false;
}

static struct page *__alloc_pages_may_oom(gfp_t gfp_mask, unsigned int order, const struct alloc_context *ac,
					  unsigned long *did_some_progress)
{
	struct oom_control oc = {ac->zonelist, ac->nodemask, nullptr, gfp_mask, (int)order};
	struct page *page;
	bool killed;

	*did_some_progress = 0;

	if (!oom_trylock()) {
		*did_some_progress = 1;
		schedule_timeout_uninterruptible_alloc(1);
		return nullptr;
	}

	page = get_page_from_freelist((gfp_mask | __GFP_HARDWALL) & ~__GFP_DIRECT_RECLAIM, order,
				      ALLOCF_WMARK_HIGH | ALLOCF_CPUSET, ac);
	if (page)
		goto out;

	if (current->flags & PF_CORE_DUMPING)
		goto out;
	if (costly(order))
		goto out;
	if (gfp_mask & (__GFP_RETRY_MAYFAIL | __GFP_THISNODE))
		goto out;
	if (ac->highest_zoneidx < ZONE_NORMAL)
		goto out;
	if ((allowed_gfp_bits & (__GFP_IO | __GFP_FS)) != (__GFP_IO | __GFP_FS))
		goto out;

	killed = out_of_memory(&oc);
	if (!killed && (gfp_mask & __GFP_NOFAIL) && !(gfp_mask & __GFP_NOWARN))
		WARN_ON_ONCE(1);
	if (killed || (gfp_mask & __GFP_NOFAIL)) {
		*did_some_progress = 1;
		if (gfp_mask & __GFP_NOFAIL) {
			page = get_page_from_freelist(gfp_mask, order, ALLOCF_NO_WATERMARKS | ALLOCF_CPUSET, ac);
			if (!page)
				page = get_page_from_freelist(gfp_mask, order, ALLOCF_NO_WATERMARKS, ac);
		}
	}
out:
	oom_unlock();
	return page;
}

struct page *__alloc_pages_slowpath(gfp_t gfp_mask, unsigned int order, struct alloc_context *ac)
{
	bool can_direct_reclaim = gfp_mask & __GFP_DIRECT_RECLAIM;
	bool nofail = gfp_mask & __GFP_NOFAIL;
	struct page *page = nullptr;
	unsigned int alloc_flags;
	unsigned long did_some_progress;
	enum compact_priority compact_priority;
	enum compact_result compact_result;
	int compaction_retries;
	int no_progress_loops;
	unsigned int reserve;

	if (nofail) {
		WARN_ON_ONCE(order > 1);
		WARN_ON_ONCE(!can_direct_reclaim);
		WARN_ON_ONCE(current->flags & PF_MEMALLOC);
	}

	compaction_retries = 0;
	no_progress_loops = 0;
	compact_result = COMPACT_SKIPPED;
	compact_priority = DEF_COMPACT_PRIORITY;

	alloc_flags = slow_alloc_flags(gfp_mask, order);

	ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx);
	if (!ac->preferred_zoneref->zone)
		goto nopage;

	if (alloc_flags & ALLOCF_KSWAPD)
		wake_all_kswapds(order, gfp_mask, ac);

	page = get_page_from_freelist(gfp_mask, order, alloc_flags, ac);
	if (page)
		goto got_pg;

	if (can_direct_reclaim && (gfp_mask & __GFP_IO) &&
	    (costly(order) || (order > 0 && ac->migratetype != MIGRATE_MOVABLE)) &&
	    !gfp_pfmemalloc_allowed(gfp_mask)) {
		set_reclaim_compact_order(ac, order, alloc_flags);
		page = __alloc_pages_direct_compact(gfp_mask, order, alloc_flags, ac, INIT_COMPACT_PRIORITY,
						    &compact_result);
		if (page)
			goto got_pg;

		if (costly(order) && (gfp_mask & __GFP_NORETRY)) {
			if (compact_result == COMPACT_SKIPPED || compact_result == COMPACT_DEFERRED)
				goto nopage;
			if (gfp_mask & __GFP_THISNODE)
				goto nopage;
			compact_priority = INIT_COMPACT_PRIORITY;
		}
	}

retry:
	if (alloc_flags & ALLOCF_KSWAPD)
		wake_all_kswapds(order, gfp_mask, ac);

	reserve = reserve_flags_for(gfp_mask);
	if (reserve)
		alloc_flags = reserve | (alloc_flags & ALLOCF_KSWAPD);
	if (reserve || !(alloc_flags & ALLOCF_CPUSET)) {
		ac->nodemask = nullptr;
		ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx);
	}

	page = get_page_from_freelist(gfp_mask, order, alloc_flags, ac);
	if (page)
		goto got_pg;

	if (!can_direct_reclaim)
		goto nopage;
	if (current->flags & PF_MEMALLOC)
		goto nopage;

	set_reclaim_compact_order(ac, order, alloc_flags);
	page = __alloc_pages_direct_reclaim(gfp_mask, order, alloc_flags, ac, &did_some_progress);
	if (page)
		goto got_pg;

	page = __alloc_pages_direct_compact(gfp_mask, order, alloc_flags, ac, compact_priority, &compact_result);
	if (page)
		goto got_pg;

	if (gfp_mask & __GFP_NORETRY)
		goto nopage;
	if (costly(order) && (!(gfp_mask & __GFP_RETRY_MAYFAIL) || !(gfp_mask & __GFP_IO)))
		goto nopage;

	if (should_retry_reclaim(gfp_mask, order, ac, alloc_flags, did_some_progress > 0, &no_progress_loops))
		goto retry;

	if (did_some_progress > 0 && (gfp_mask & __GFP_IO) && ac->reclaim_compact_order &&
	    !fatal_signal_pending_current() &&
	    should_retry_compaction(order, alloc_flags, compact_result, &compact_priority, &compaction_retries,
				    ac))
		goto retry;

	if (defrag_mode && (alloc_flags & ALLOCF_NOFRAGMENT)) {
		alloc_flags &= ~ALLOCF_NOFRAGMENT;
		if (ac->reclaim_compact_order != order) {
			compaction_retries = 0;
			no_progress_loops = 0;
		}
		goto retry;
	}

	page = __alloc_pages_may_oom(gfp_mask, order, ac, &did_some_progress);
	if (page)
		goto got_pg;

	if (task_is_oom_victim(current) && ((alloc_flags & ALLOCF_OOM) || (gfp_mask & __GFP_NOMEMALLOC)))
		goto nopage;

	if (did_some_progress) {
		no_progress_loops = 0;
		goto retry;
	}

nopage:
	if (nofail && can_direct_reclaim) {
		page = get_page_from_freelist(gfp_mask, order, ALLOCF_MIN_RESERVE | ALLOCF_CPUSET, ac);
		if (!page)
			page = get_page_from_freelist(gfp_mask, order, ALLOCF_MIN_RESERVE, ac);
		if (page)
			goto got_pg;
		cond_resched_alloc();
		goto retry;
	}
	warn_alloc(gfp_mask, ac->nodemask, "page allocation failure: order:%u", order);
	return nullptr;
got_pg:
	return page;
}
