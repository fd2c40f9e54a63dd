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
