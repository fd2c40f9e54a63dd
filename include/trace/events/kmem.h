/*
 * Object allocator events: kmem_cache_alloc (call site, object, cache,
 * flags, node), kmalloc (call site, object, requested and allocated bytes,
 * flags, node), kmem_cache_free (call site, object, cache), kfree (call
 * site, object).
 */
#pragma once

#include <cstddef>
#include <vorex/types.h>

struct kmem_cache;

extern "C" {
void trace_kmem_cache_alloc(unsigned long call_site, const void *ptr, struct kmem_cache *s, gfp_t gfp_flags,
			    int node);
void trace_kmalloc(unsigned long call_site, const void *ptr, size_t bytes_req, size_t bytes_alloc,
		   gfp_t gfp_flags, int node);
void trace_kmem_cache_free(unsigned long call_site, const void *ptr, struct kmem_cache *s);
void trace_kfree(unsigned long call_site, const void *ptr);
}
