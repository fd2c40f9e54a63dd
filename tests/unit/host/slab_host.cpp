// Host stand-in for the object allocator: every object comes from
// aligned_alloc behind a small header, so kfree works on cache objects too,
// ksize reports the requested size, and AddressSanitizer sees every object
// as its own allocation (use after free and overruns are caught exactly).
// Tests can make allocations fail after a given number of successes.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_shim.h"

#include <vorex/slab.h>

namespace {

constexpr uint64_t obj_magic = 0x5eb1ab0b1ec7ull;

struct obj_header {
	size_t size;
	struct kmem_cache *cache;
	size_t offset; // from the start of the raw allocation to the object
	uint64_t magic;
};

std::atomic<long> fail_budget{-1};
std::atomic<long> kmalloc_live{0};
std::atomic<bool (*)(gfp_t)> alloc_hook{nullptr};

// One allocation attempt: false when the test's hook or failure injection says no.
bool alloc_allowed(gfp_t flags)
{
	bool (*hook)(gfp_t) = alloc_hook.load();
	if (hook && !hook(flags))
		return false;
	long b = fail_budget.load();
	for (;;) {
		if (b < 0)
			return true;
		if (b == 0)
			return false;
		if (fail_budget.compare_exchange_weak(b, b - 1))
			return true;
	}
}

obj_header *header_of(const void *p)
{
	auto *h = reinterpret_cast<obj_header *>(const_cast<char *>(static_cast<const char *>(p))) - 1;
	if (h->magic != obj_magic) {
		fprintf(stderr, "slab_host: freeing or sizing a pointer that is no slab object: %p\n", p);
		abort();
	}
	return h;
}

void *raw_alloc(size_t size, size_t align, struct kmem_cache *cache)
{
	if (align < alignof(obj_header))
		align = alignof(obj_header);
	size_t offset = (sizeof(obj_header) + align - 1) / align * align;
	size_t total = (offset + (size ? size : 1) + align - 1) / align * align;
	char *raw = static_cast<char *>(aligned_alloc(align, total));
	if (!raw)
		return nullptr;
	char *obj = raw + offset;
	auto *h = reinterpret_cast<obj_header *>(obj) - 1;
	h->size = size;
	h->cache = cache;
	h->offset = offset;
	h->magic = obj_magic;
	return obj;
}

void raw_free(void *obj)
{
	obj_header *h = header_of(obj);
	h->magic = 0;
	free(static_cast<char *>(obj) - h->offset);
}

} // namespace

struct kmem_cache {
	const char *name;
	unsigned int size;
	unsigned int align;
	unsigned int flags;
	void (*ctor)(void *);
	std::atomic<long> live;
};

void host_fail_alloc_after(long n) { fail_budget.store(n); }

void host_set_alloc_hook(bool (*hook)(gfp_t flags)) { alloc_hook.store(hook); }

long host_kmem_cache_live(struct kmem_cache *s) { return s->live.load(); }

long host_kmalloc_live() { return kmalloc_live.load(); }

extern "C" void *__kmalloc_noprof(size_t size, gfp_t flags)
{
	if (size == 0)
		return ZERO_SIZE_PTR;
	if (!alloc_allowed(flags))
		return nullptr;
	void *p = raw_alloc(size, 16, nullptr);
	if (!p)
		return nullptr;
	if (flags & __GFP_ZERO)
		memset(p, 0, size);
	kmalloc_live++;
	return p;
}

// One memory node: the node is ignored.
extern "C" void *__kmalloc_node_noprof(size_t size, kmem_buckets *b, gfp_t flags, int node)
{
	return __kmalloc_noprof(size, flags);
}

extern "C" void kfree(const void *objp)
{
	if (ZERO_OR_NULL_PTR(objp))
		return;
	obj_header *h = header_of(objp);
	if (h->cache)
		h->cache->live--;
	else
		kmalloc_live--;
	raw_free(const_cast<void *>(objp));
}

extern "C" size_t ksize(const void *objp)
{
	if (ZERO_OR_NULL_PTR(objp))
		return 0;
	obj_header *h = header_of(objp);
	return h->cache ? h->cache->size : h->size;
}

extern "C" void *krealloc_node_align_noprof(const void *p, size_t new_size, unsigned long align, gfp_t flags,
					    int nid)
{
	if (new_size == 0) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	size_t old = ksize(p);
	if (!ZERO_OR_NULL_PTR(p) && new_size <= old)
		return const_cast<void *>(p);
	void *n = __kmalloc_noprof(new_size, flags & ~__GFP_ZERO);
	if (!n)
		return nullptr;
	if (old)
		memcpy(n, p, old);
	if (flags & __GFP_ZERO)
		memset(static_cast<char *>(n) + old, 0, new_size - old);
	kfree(p);
	return n;
}

extern "C" struct kmem_cache *__kmem_cache_create_args(const char *name, unsigned int size,
						       struct kmem_cache_args *args, slab_flags_t flags)
{
	auto *s = new kmem_cache;
	s->name = name;
	s->size = size;
	s->align = args->align ? args->align : (flags & SLAB_HWCACHE_ALIGN ? 64 : 8);
	s->flags = flags;
	s->ctor = args->ctor;
	s->live = 0;
	return s;
}

extern "C" void kmem_cache_destroy(struct kmem_cache *s)
{
	if (!s)
		return;
	if (s->live.load())
		fprintf(stderr, "kmem_cache_destroy %s: Slab cache still has objects\n", s->name);
	delete s;
}

extern "C" void *kmem_cache_alloc_noprof(struct kmem_cache *s, gfp_t flags)
{
	if (!alloc_allowed(flags))
		return nullptr;
	void *p = raw_alloc(s->size, s->align, s);
	if (!p)
		return nullptr;
	// Every host object is fresh memory: construct it as a new slab would.
	if (s->ctor)
		s->ctor(p);
	if (flags & __GFP_ZERO)
		memset(p, 0, s->size);
	s->live++;
	return p;
}

// One memory node: the node changes nothing.
extern "C" void *kmem_cache_alloc_node_noprof(struct kmem_cache *s, gfp_t flags, int node)
{
	return kmem_cache_alloc_noprof(s, flags);
}

extern "C" void *kmem_cache_alloc_lru_noprof(struct kmem_cache *s, struct list_lru *lru, gfp_t flags)
{
	return kmem_cache_alloc_noprof(s, flags);
}

extern "C" void kmem_cache_free(struct kmem_cache *s, void *objp)
{
	if (!objp)
		return;
	obj_header *h = header_of(objp);
	if (h->cache != s) {
		fprintf(stderr, "kmem_cache_free: object %p is not from cache %s\n", objp, s->name);
		abort();
	}
	kfree(objp);
}

extern "C" int kmem_cache_alloc_bulk_noprof(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	for (size_t i = 0; i < size; i++) {
		p[i] = kmem_cache_alloc_noprof(s, flags);
		if (!p[i]) {
			kmem_cache_free_bulk(s, i, p);
			return 0;
		}
	}
	return static_cast<int>(size);
}

extern "C" void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p)
{
	for (size_t i = 0; i < size; i++)
		kmem_cache_free(s, p[i]);
}

extern "C" void *__kvmalloc_node_noprof(size_t size, kmem_buckets *b, unsigned long align, gfp_t flags, int node)
{
	return __kmalloc_noprof(size, flags);
}

extern "C" void kvfree(const void *addr)
{
	kfree(addr);
}

/* Host callers of the boot allocator see no slab allocator behind it. */
__attribute__((weak)) bool slab_is_available(void)
{
	return false;
}
