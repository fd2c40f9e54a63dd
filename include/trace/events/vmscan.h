/*
 * Reclaim events of the shrinkers:
 * mm_shrink_slab_start (shr, shrink, nid, nr_objects_to_shrink, gfp_flags,
 *   cache_items, delta, total_scan, priority):
 *   "%pS %p: nid: %d objects to shrink %ld gfp_flags %s cache items %ld delta %lld total_scan %ld priority %d\n";
 * mm_shrink_slab_end (shr, nid, shrink, unused_scan, new_scan, retval, total_scan):
 *   "%pS %p: nid: %d unused scan count %ld new scan count %ld total_scan %ld last shrinker return val %d\n".
 */
#pragma once

#include <vorex/gfp.h>
#include <vorex/types.h>

struct shrinker;
struct shrink_control;

extern "C" {
void trace_mm_shrink_slab_start(struct shrinker *shr, struct shrink_control *sc, long nr_objects_to_shrink,
				unsigned long cache_items, unsigned long long delta, unsigned long total_scan,
				int priority);
void trace_mm_shrink_slab_end(struct shrinker *shr, int nid, int shrinker_retval, long unused_scan_cnt,
			      long new_scan_cnt, long total_scan);
}
