/* Object allocation: general-purpose kmalloc and named object caches. */
#pragma once

#include <vorex/compiler.h>
#include <vorex/gfp.h>
#include <vorex/types.h>

struct kmem_cache;

#define SLAB_HWCACHE_ALIGN 0x00000010u
#define SLAB_PANIC 0x00000100u
#define SLAB_RECLAIM_ACCOUNT 0x00008000u
#define SLAB_ACCOUNT 0x00002000u
#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

extern "C" {
void *__kmalloc_noprof(size_t size, gfp_t flags) __must_check;
void kfree(const void *objp);
void *krealloc_noprof(const void *p, size_t new_size, gfp_t flags) __must_check;
size_t ksize(const void *objp);

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
				     unsigned int flags, void (*ctor)(void *));
void kmem_cache_destroy(struct kmem_cache *s);
void *kmem_cache_alloc_noprof(struct kmem_cache *s, gfp_t flags) __must_check;
void kmem_cache_free(struct kmem_cache *s, void *objp);
/* All or nothing: returns size on success, 0 on failure. */
int kmem_cache_alloc_bulk_noprof(struct kmem_cache *s, gfp_t flags, size_t size, void **p);
void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p);
/* Prints what the allocators know about the object holding p. */
void mem_dump_obj(void *object);
}

static inline void *kmalloc(size_t size, gfp_t flags) { return __kmalloc_noprof(size, flags); }
static inline void *kzalloc(size_t size, gfp_t flags) { return __kmalloc_noprof(size, flags | __GFP_ZERO); }
static inline void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return __kmalloc_noprof(bytes, flags);
}
static inline void *kcalloc(size_t n, size_t size, gfp_t flags) { return kmalloc_array(n, size, flags | __GFP_ZERO); }
static inline void *krealloc(const void *p, size_t new_size, gfp_t flags) { return krealloc_noprof(p, new_size, flags); }
static inline void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags) { return kmem_cache_alloc_noprof(s, flags); }
static inline void *kmem_cache_zalloc(struct kmem_cache *s, gfp_t flags) { return kmem_cache_alloc_noprof(s, flags | __GFP_ZERO); }
static inline int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	return kmem_cache_alloc_bulk_noprof(s, flags, size, p);
}

struct list_lru;
/*
 * One object charged to the memory group of a reclaim list. Until memory
 * groups exist there is nothing to charge: it is a plain cache allocation.
 */
static inline void *kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, gfp_t flags)
{
	(void)lru;
	return kmem_cache_alloc_noprof(s, flags);
}

/*
 * Sheaves: a batch of objects of one cache reserved for a caller, so that a
 * later sequence of allocations cannot fail.
 */
struct slab_sheaf;
extern "C" {
struct slab_sheaf *kmem_cache_prefill_sheaf(struct kmem_cache *s, gfp_t gfp, unsigned int size);
int kmem_cache_refill_sheaf(struct kmem_cache *s, gfp_t gfp, struct slab_sheaf **sheafp, unsigned int size);
void *kmem_cache_alloc_from_sheaf_noprof(struct kmem_cache *s, gfp_t gfp, struct slab_sheaf *sheaf);
void kmem_cache_return_sheaf(struct kmem_cache *s, gfp_t gfp, struct slab_sheaf *sheaf);
unsigned int kmem_cache_sheaf_size(struct slab_sheaf *sheaf);
}
static inline void *kmem_cache_alloc_from_sheaf(struct kmem_cache *s, gfp_t gfp, struct slab_sheaf *sheaf)
{
	return kmem_cache_alloc_from_sheaf_noprof(s, gfp, sheaf);
}
