/*
 * Per-CPU allocator trace events. Trace events record nothing yet: these
 * are the call points.
 */
#pragma once

#include <vorex/types.h>

static inline void trace_percpu_alloc_percpu(unsigned long call_site, bool reserved, bool is_atomic, size_t size,
					     size_t align, void *base_addr, int off, void *ptr, size_t bytes_alloc,
					     gfp_t gfp_flags)
{
}
static inline void trace_percpu_free_percpu(void *base_addr, int off, void *ptr) {}
static inline void trace_percpu_alloc_percpu_fail(bool reserved, bool is_atomic, size_t size, size_t align) {}
static inline void trace_percpu_create_chunk(void *base_addr) {}
static inline void trace_percpu_destroy_chunk(void *base_addr) {}
