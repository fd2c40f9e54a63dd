// Seam: no trace buffer exists yet, so emitted events record nothing.
#include <trace/events/lock.h>
#include <trace/events/printk.h>

extern "C" void trace_contention_begin(void *lock_addr, unsigned int flags) {}
extern "C" void trace_contention_end(void *lock_addr, int ret) {}
extern "C" void trace_console(const char *text, size_t len) {}

#include <trace/events/kmem.h>

extern "C" void trace_kmem_cache_alloc(unsigned long, const void *, struct kmem_cache *, gfp_t, int) {}
extern "C" void trace_kmalloc(unsigned long, const void *, size_t, size_t, gfp_t, int) {}
extern "C" void trace_kmem_cache_free(unsigned long, const void *, struct kmem_cache *) {}
extern "C" void trace_kfree(unsigned long, const void *) {}

#include <trace/events/vmalloc.h>
#include <trace/events/vmscan.h>

extern "C" void trace_alloc_vmap_area(unsigned long addr, unsigned long size, unsigned long align,
				      unsigned long vstart, unsigned long vend, int failed) {}
extern "C" void trace_free_vmap_area_noflush(unsigned long va_start, unsigned long nr_lazy,
					     unsigned long nr_lazy_max) {}
extern "C" void trace_purge_vmap_area_lazy(unsigned long start, unsigned long end, unsigned int npurged) {}
extern "C" void trace_mm_shrink_slab_start(struct shrinker *shr, struct shrink_control *sc,
					   long nr_objects_to_shrink, unsigned long cache_items,
					   unsigned long long delta, unsigned long total_scan, int priority) {}
extern "C" void trace_mm_shrink_slab_end(struct shrinker *shr, int nid, int shrinker_retval, long unused_scan_cnt,
					 long new_scan_cnt, long total_scan) {}
