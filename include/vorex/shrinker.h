/*
 * Shrinkers: callbacks that reclaim uses to count and free the objects of a
 * cache that lives outside the LRU lists.
 */
#pragma once

#include <vorex/atomic.h>
#include <vorex/completion.h>
#include <vorex/gfp.h>
#include <vorex/list.h>
#include <vorex/refcount.h>
#include <vorex/types.h>

struct mem_cgroup;

struct shrink_control {
	gfp_t gfp_mask;
	int nid;
	unsigned long nr_to_scan; /* objects to scan in this call */
	unsigned long nr_scanned; /* nr_to_scan; the shrinker may lower it */
	struct mem_cgroup *memcg;
};

/* From scan_objects: no progress possible now, stop scanning this shrinker. */
#define SHRINK_RESULT_STOP (~0UL)
/* From count_objects: nothing to free for this cgroup and node. */
#define SHRINK_RESULT_EMPTY (~0UL - 1)

#define DEFAULT_SEEKS 2

struct shrinker {
	unsigned long (*count_objects)(struct shrinker *, struct shrink_control *sc);
	unsigned long (*scan_objects)(struct shrinker *, struct shrink_control *sc);

	long batch; /* objects per scan_objects call; 0 means 128 */
	int seeks;  /* cost of recreating an object */
	unsigned int flags;

	refcount_t refcount; /* 1 while registered, plus one per running scan */
	struct completion done;
	struct rcu_head rcu;

	void *private_data;

	struct list_head list;
	int id;			   /* cgroup-aware shrinkers */
	atomic_long_t *nr_deferred; /* deferred work per node */
};

#define SHRINK_BATCH 128

#define SHRINKER_ON_LIST 0x1u
#define SHRINKER_DYNAMIC 0x2u
#define SHRINKER_PER_NODE 0x4u
#define SHRINKER_PER_MEMCG 0x8u
#define SHRINKER_NOT_SLAB 0x10u

extern "C" {
__printf(2, 3) struct shrinker *shrinker_alloc(unsigned int flags, const char *fmt, ...);
void shrinker_register(struct shrinker *shrinker);
void shrinker_free(struct shrinker *shrinker);

unsigned long shrink_slab(gfp_t gfp_mask, int nid, struct mem_cgroup *memcg, int priority);
}
