/*
 * The page allocator's internal interface: allocation flags, request
 * context, free flags, and the steps shared between its source files.
 */
#pragma once

#include <vorex/gfp.h>
#include <vorex/mm.h>
#include <vorex/mmzone.h>
#include <vorex/sched.h>
#include <vorex/vmstat.h>

/* Task flags the allocator reads and sets. */
#ifndef PF_TASK_EXITING
#define PF_TASK_EXITING 0x00000004
#endif
#ifndef PF_WORKQUEUE_WORKER
#define PF_WORKQUEUE_WORKER 0x00000020
#endif
#ifndef PF_CORE_DUMPING
#define PF_CORE_DUMPING 0x00000200
#endif
#ifndef PF_MEMALLOC
#define PF_MEMALLOC 0x00000800
#endif
#ifndef PF_ALLOC_NOFS
#define PF_ALLOC_NOFS 0x00040000
#endif
#ifndef PF_ALLOC_NOIO
#define PF_ALLOC_NOIO 0x00080000
#endif
#ifndef PF_ALLOC_NO_MOVABLE
#define PF_ALLOC_NO_MOVABLE 0x10000000
#endif

/* Allocation flags. */
#define ALLOCF_WMARK_MIN 0x00u
#define ALLOCF_WMARK_LOW 0x01u
#define ALLOCF_WMARK_HIGH 0x02u
#define ALLOCF_WMARK_MASK 0x03u
#define ALLOCF_NO_WATERMARKS 0x04u
#define ALLOCF_OOM 0x08u
#define ALLOCF_NON_BLOCK 0x10u
#define ALLOCF_MIN_RESERVE 0x20u
#define ALLOCF_CPUSET 0x40u
#define ALLOCF_NOFRAGMENT 0x100u
#define ALLOCF_HIGHATOMIC 0x200u
#define ALLOCF_TRYLOCK 0x400u
#define ALLOCF_KSWAPD 0x800u
#define ALLOCF_RESERVES (ALLOCF_NON_BLOCK | ALLOCF_MIN_RESERVE | ALLOCF_HIGHATOMIC | ALLOCF_OOM)

static_assert(ALLOCF_WMARK_MIN == WMARK_MIN && ALLOCF_WMARK_LOW == WMARK_LOW && ALLOCF_WMARK_HIGH == WMARK_HIGH);
static_assert(ALLOCF_KSWAPD == __GFP_KSWAPD_RECLAIM, "copied straight from the gfp mask");
static_assert(ALLOCF_MIN_RESERVE == __GFP_HIGH, "copied straight from the gfp mask");
static_assert((ALLOCF_NO_WATERMARKS | ALLOCF_OOM | ALLOCF_NON_BLOCK | ALLOCF_MIN_RESERVE | ALLOCF_CPUSET |
	       ALLOCF_NOFRAGMENT | ALLOCF_HIGHATOMIC | ALLOCF_TRYLOCK | ALLOCF_KSWAPD) == 0xf7c);

/* Free flags. */
typedef int fpi_t;
#define FPI_NONE 0
#define FREE_SKIP_REPORT 0x1
#define FREE_TO_TAIL 0x2
#define FREE_TRYLOCK 0x4

struct alloc_context {
	struct zonelist *zonelist;
	nodemask_t *nodemask;
	struct zoneref *preferred_zoneref;
	int migratetype;
	enum zone_type highest_zoneidx;
	bool spread_dirty_pages;
	unsigned int reclaim_compact_order;
};

struct capture_control {
	struct zone *zone;
	int migratetype;
	int order;
	struct page *page;
};

enum rmqueue_mode {
	RMQUEUE_NORMAL = 0,
	RMQUEUE_CMA = 1,
	RMQUEUE_CLAIM = 2,
	RMQUEUE_STEAL = 3,
};

enum compact_priority {
	COMPACT_PRIO_SYNC_FULL = 0,
	MIN_COMPACT_PRIORITY = COMPACT_PRIO_SYNC_FULL,
	COMPACT_PRIO_SYNC_LIGHT = 1,
	MIN_COMPACT_COSTLY_PRIORITY = COMPACT_PRIO_SYNC_LIGHT,
	DEF_COMPACT_PRIORITY = COMPACT_PRIO_SYNC_LIGHT,
	COMPACT_PRIO_ASYNC = 2,
	INIT_COMPACT_PRIORITY = COMPACT_PRIO_ASYNC,
};

enum compact_result {
	COMPACT_NOT_SUITABLE_ZONE = 0,
	COMPACT_SKIPPED = 1,
	COMPACT_DEFERRED = 2,
	COMPACT_NO_SUITABLE_PAGE = 3,
	COMPACT_CONTINUE = 4,
	COMPACT_COMPLETE = 5,
	COMPACT_PARTIAL_SKIPPED = 6,
	COMPACT_CONTENDED = 7,
	COMPACT_SUCCESS = 8,
};

struct oom_control {
	struct zonelist *zonelist;
	nodemask_t *nodemask;
	struct mem_cgroup *memcg;
	gfp_t gfp_mask;
	int order;
};

/* Tunables. */
extern int min_free_kbytes;
extern int user_min_free_kbytes;
extern int watermark_boost_factor;
extern int watermark_scale_factor;
extern int defrag_mode;
extern int percpu_pagelist_high_fraction;
extern int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES];
extern unsigned long long elfcorehdr_addr;

/* Pageblock flags. */
unsigned long get_pfnblock_migratetype(const struct page *page, unsigned long pfn);
unsigned long __get_pfnblock_flags_mask(const struct page *page, unsigned long pfn, unsigned long mask);
void __set_pfnblock_flags_mask(struct page *page, unsigned long pfn, unsigned long flags, unsigned long mask);
bool get_pfnblock_bit(const struct page *page, unsigned long pfn, enum pageblock_bits pb_bit);
void set_pfnblock_bit(const struct page *page, unsigned long pfn, enum pageblock_bits pb_bit);
void clear_pfnblock_bit(const struct page *page, unsigned long pfn, enum pageblock_bits pb_bit);
void set_block_migratetype(struct page *page, int migratetype);
static inline int get_pageblock_migratetype(const struct page *page)
{
	return get_pfnblock_migratetype(page, page_to_pfn(page));
}
void init_pageblock_migratetype(struct page *page, int migratetype, bool isolate);

/* Buddy lists (zone lock held). */
void change_pageblock_range(struct page *page, int start_order, int migratetype);
int __move_freepages_block(struct zone *zone, unsigned long start_pfn, int old_mt, int new_mt);
int move_freepages_block(struct zone *zone, struct page *page, int old_mt, int new_mt);
int find_suitable_fallback(struct free_area *area, unsigned int order, int migratetype, bool claimable);
struct page *try_to_claim_block(struct zone *zone, struct page *page, int current_order, int order,
				int start_type, int block_type, unsigned int alloc_flags);
bool unreserve_highatomic_pageblock(const struct alloc_context *ac, bool force);
void __free_one_page(struct page *page, unsigned long pfn, struct zone *zone, unsigned int order,
		     int migratetype, fpi_t fpi_flags);
void split_large_buddy(struct zone *zone, struct page *page, unsigned long pfn, int order, fpi_t fpi);
void free_one_page(struct zone *zone, struct page *page, unsigned long pfn, unsigned int order, fpi_t fpi_flags);
int __isolate_free_page(struct page *page, unsigned int order);
void __putback_isolated_page(struct page *page, unsigned int order, int mt);
struct page *__pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn, struct zone *zone);
struct page *take_smallest_free(struct zone *zone, unsigned int order, int migratetype);
void split_down(struct zone *zone, struct page *page, int low, int high, int migratetype);
struct page *take_free_block(struct zone *zone, unsigned int order, int start_mt, unsigned int alloc_flags,
			     enum rmqueue_mode *mode);
void reserve_highatomic_block(struct page *page, int order, struct zone *zone);
bool boost_zone_watermark(struct zone *zone);

/* Allocation. */
struct page *get_page_from_freelist(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
				    const struct alloc_context *ac);
struct page *__rmqueue_pcplist(struct zone *zone, unsigned int order, int migratetype, unsigned int alloc_flags,
			       struct per_cpu_pages *pcp, struct list_head *list);
bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			 unsigned int alloc_flags, long free_pages);
bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
		       unsigned int alloc_flags);
bool watermark_fast_check(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			  unsigned int alloc_flags, gfp_t gfp_mask);
void post_alloc_hook(struct page *page, unsigned int order, gfp_t gfp_flags);
void prepare_new_page(struct page *page, unsigned int order, gfp_t gfp_flags, unsigned int alloc_flags);
bool new_page_is_bad(struct page *page, unsigned int order);
int pcp_refill_size(struct per_cpu_pages *pcp, struct zone *zone, int order);
bool decay_pcp_high(struct zone *zone, struct per_cpu_pages *pcp);
void drain_pages_zone(unsigned int cpu, struct zone *zone);
void __drain_all_pages(struct zone *zone, bool force_all_cpus);
int page_alloc_cpu_online(unsigned int cpu);
int page_alloc_cpu_dead(unsigned int cpu);
void per_cpu_pages_init(struct per_cpu_pages *pcp, struct per_cpu_zonestat *pzstats);
static inline unsigned int order_to_pindex(int migratetype, int order)
{
	if (order > PAGE_ALLOC_COSTLY_ORDER)
		return NR_LOWORDER_PCP_LISTS + (migratetype == MIGRATE_MOVABLE);
	return (MIGRATE_PCPTYPES * order) + migratetype;
}
static inline int pindex_to_order(unsigned int pindex)
{
	return pindex >= NR_LOWORDER_PCP_LISTS ? pageblock_order : pindex / MIGRATE_PCPTYPES;
}
static inline bool pcp_allowed_order(unsigned int order)
{
	return order <= PAGE_ALLOC_COSTLY_ORDER || order == pageblock_order;
}
bool prepare_alloc_pages(gfp_t gfp_mask, unsigned int order, int preferred_nid, nodemask_t *nodemask,
			 struct alloc_context *ac, gfp_t *alloc_gfp, unsigned int *alloc_flags);

/* Slow path. */
struct page *__alloc_pages_slowpath(gfp_t gfp_mask, unsigned int order, struct alloc_context *ac);
struct page *__alloc_pages_direct_compact(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
					  const struct alloc_context *ac, enum compact_priority prio,
					  enum compact_result *compact_result);
void wake_all_kswapds(unsigned int order, gfp_t gfp_mask, const struct alloc_context *ac);
unsigned int slow_alloc_flags(gfp_t gfp_mask, unsigned int order);
unsigned int reserve_flags_for(gfp_t gfp_mask);
__printf(3, 4) void warn_alloc(gfp_t gfp_mask, nodemask_t *nodemask, const char *fmt, ...);

/* Freeing. */
bool __free_pages_prepare(struct page *page, unsigned int order, fpi_t fpi_flags);
bool free_pages_prepare(struct page *page, unsigned int order);
void __free_pages_ok(struct page *page, unsigned int order, fpi_t fpi_flags);
void __free_frozen_pages(struct page *page, unsigned int order, fpi_t fpi_flags);
void free_frozen_page_commit(struct zone *zone, struct per_cpu_pages *pcp, struct page *page, int migratetype,
			     unsigned int order, fpi_t fpi_flags);
void free_pcppages_bulk(struct zone *zone, int count, struct per_cpu_pages *pcp, int pindex);
void ___free_pages(struct page *page, unsigned int order, fpi_t fpi_flags);
void __free_pages_core(struct page *page, unsigned int order, int context);

struct folio_batch {
	unsigned char nr;
	unsigned char i;
	bool percpu_pvec_drained;
	struct folio *folios[31];
};
void free_unref_folios(struct folio_batch *folios);

/* Zone tuning. */
void build_all_zonelists(pg_data_t *pgdat);
void __build_all_zonelists(void *data);
void build_zonelists(pg_data_t *pgdat);
void build_all_zonelists_init(void);
void setup_per_zone_wmarks(void);
void calculate_min_free_kbytes(void);
void setup_per_zone_lowmem_reserve(void);
void calculate_totalreserve_pages(void);
void zone_set_pageset_high_and_batch(struct zone *zone, int cpu_online);
void __zone_set_pageset_high_and_batch(struct zone *zone, unsigned long high_min, unsigned long high_max,
				       unsigned long batch);
int zone_batchsize(struct zone *zone);
int zone_highsize(struct zone *zone, int batch, int cpu_online, int high_fraction);
void zone_pcp_disable(struct zone *zone);
void zone_pcp_enable(struct zone *zone);
void zone_pcp_reset(struct zone *zone);
void setup_pcp_cacheinfo(unsigned int cpu);
int init_per_zone_wmark_min(void);
int percpu_pagelist_high_fraction_set(int value);
int lowmem_reserve_ratio_set(const int *ratios);
int min_free_kbytes_set(int value);
int watermark_scale_factor_set(int value);
bool cond_accept_memory(struct zone *zone, unsigned int order, unsigned int alloc_flags);
void __accept_page(struct zone *zone, unsigned long *flags, struct page *page);
void accept_page(struct page *page);
static inline bool zone_has_unaccepted(const struct zone *zone) { return !list_empty(&zone->unaccepted_pages); }

/* Per-CPU records every zone starts with. */
DECLARE_PER_CPU(struct per_cpu_pages, boot_pageset);
DECLARE_PER_CPU(struct per_cpu_zonestat, boot_zonestats);

/* Services of other subsystems (stand-ins until they exist). */
void wakeup_kswapd(struct zone *zone, gfp_t gfp_flags, int order, enum zone_type highest_zoneidx);
unsigned long try_to_free_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask, nodemask_t *nodemask);
bool out_of_memory(struct oom_control *oc);
bool oom_trylock(void);
void oom_unlock(void);
bool task_is_oom_victim(struct task_struct *task);
unsigned long zone_reclaimable_pages(struct zone *zone);
bool node_dirty_ok(struct pglist_data *pgdat);
enum compact_result try_to_compact_pages(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
					 const struct alloc_context *ac, enum compact_priority prio,
					 struct capture_control *capc);
bool compaction_zonelist_suitable(struct alloc_context *ac, int order, int alloc_flags);
void compaction_defer_reset(struct zone *zone, int order, bool alloc_success);
struct capture_control **task_capture_control(struct task_struct *task);
bool task_is_kthread(struct task_struct *task);
bool task_is_rt_or_dl(struct task_struct *task);
bool fatal_signal_pending_current(void);
void __show_mem(unsigned int filter, nodemask_t *nodemask, int max_zone_idx);
void lru_add_drain_cpu(int cpu);
void mlock_drain_remote(int cpu);
void khugepaged_min_free_kbytes_update(void);
void set_zone_contiguous(struct zone *zone);
void accept_memory(phys_addr_t start, unsigned long size);
void cond_resched_alloc(void);
void schedule_timeout_uninterruptible_alloc(long timeout);
int __memcg_kmem_charge_page(struct page *page, gfp_t gfp, int order);
void __memcg_kmem_uncharge_page(struct page *page, int order);
void split_page_memcg(struct page *page, unsigned int order);
extern struct static_key_false memcg_kmem_online_key;
extern struct static_key_false cpuset_key;
#define SHOW_MEM_FILTER_NODES 0x0001u
