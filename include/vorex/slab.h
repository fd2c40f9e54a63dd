/* Object allocation: general-purpose kmalloc and named object caches. */
#pragma once

#include <vorex/compiler.h>
#include <vorex/gfp.h>
#include <vorex/types.h>

struct kmem_cache;

/* Cache flags: bit numbers, and the flags (1 shifted left by the bit). */
typedef unsigned int slab_flags_t;

enum _slab_flag_bits {
	_SLAB_CONSISTENCY_CHECKS = 0,
	_SLAB_RED_ZONE = 1,
	_SLAB_POISON = 2,
	_SLAB_KMALLOC = 3,
	_SLAB_HWCACHE_ALIGN = 4,
	_SLAB_CACHE_DMA = 5,
	_SLAB_CACHE_DMA32 = 6,
	_SLAB_STORE_USER = 7,
	_SLAB_PANIC = 8,
	_SLAB_TYPESAFE_BY_RCU = 9,
	_SLAB_TRACE = 10,
	_SLAB_NOLEAKTRACE = 11,
	_SLAB_NO_MERGE = 12,
	_SLAB_ACCOUNT = 13,
	_SLAB_NO_USER_FLAGS = 14,
	_SLAB_RECLAIM_ACCOUNT = 15,
	_SLAB_OBJECT_POISON = 16,
	_SLAB_CMPXCHG_DOUBLE = 17,
	_SLAB_NO_OBJ_EXT = 18,
	_SLAB_FLAGS_LAST_BIT
};

#define __SLAB_FLAG_BIT(nr) ((slab_flags_t)1u << (nr))

#define SLAB_CONSISTENCY_CHECKS __SLAB_FLAG_BIT(_SLAB_CONSISTENCY_CHECKS)
#define SLAB_RED_ZONE __SLAB_FLAG_BIT(_SLAB_RED_ZONE)
#define SLAB_POISON __SLAB_FLAG_BIT(_SLAB_POISON)
#define SLAB_KMALLOC __SLAB_FLAG_BIT(_SLAB_KMALLOC)
#define SLAB_HWCACHE_ALIGN __SLAB_FLAG_BIT(_SLAB_HWCACHE_ALIGN)
#define SLAB_CACHE_DMA __SLAB_FLAG_BIT(_SLAB_CACHE_DMA)
#define SLAB_CACHE_DMA32 __SLAB_FLAG_BIT(_SLAB_CACHE_DMA32)
#define SLAB_STORE_USER __SLAB_FLAG_BIT(_SLAB_STORE_USER)
#define SLAB_PANIC __SLAB_FLAG_BIT(_SLAB_PANIC)
#define SLAB_TYPESAFE_BY_RCU __SLAB_FLAG_BIT(_SLAB_TYPESAFE_BY_RCU)
#define SLAB_TRACE __SLAB_FLAG_BIT(_SLAB_TRACE)
#define SLAB_NOLEAKTRACE __SLAB_FLAG_BIT(_SLAB_NOLEAKTRACE)
#define SLAB_NO_MERGE __SLAB_FLAG_BIT(_SLAB_NO_MERGE)
#define SLAB_ACCOUNT __SLAB_FLAG_BIT(_SLAB_ACCOUNT)
#define SLAB_NO_USER_FLAGS __SLAB_FLAG_BIT(_SLAB_NO_USER_FLAGS)
#define SLAB_RECLAIM_ACCOUNT __SLAB_FLAG_BIT(_SLAB_RECLAIM_ACCOUNT)
#define SLAB_OBJECT_POISON __SLAB_FLAG_BIT(_SLAB_OBJECT_POISON)
#define __CMPXCHG_DOUBLE __SLAB_FLAG_BIT(_SLAB_CMPXCHG_DOUBLE)
#define SLAB_NO_OBJ_EXT __SLAB_FLAG_BIT(_SLAB_NO_OBJ_EXT)

static_assert(SLAB_HWCACHE_ALIGN == 0x10 && SLAB_PANIC == 0x100 && SLAB_ACCOUNT == 0x2000 &&
	      SLAB_RECLAIM_ACCOUNT == 0x8000 && __CMPXCHG_DOUBLE == 0x20000);

/* kmalloc size classes: index 1 is 96 bytes, 2 is 192, n (3..13) is 2^n. */
#define KMALLOC_SHIFT_HIGH 13
#define KMALLOC_MAX_CACHE_SIZE (1UL << KMALLOC_SHIFT_HIGH)
/* One cache per size index: the standard table's rows, or a bucket set. */
typedef struct kmem_cache *kmem_buckets[KMALLOC_SHIFT_HIGH + 1];

/* What a creator may ask of a new cache. */
struct kmem_cache_args {
	unsigned int align;          /* 0: none */
	unsigned int useroffset;     /* window that user copies may touch */
	unsigned int usersize;
	unsigned int freeptr_offset; /* with use_freeptr_offset; type-safe-by-RCU caches only */
	bool use_freeptr_offset;
	void (*ctor)(void *);
	unsigned int sheaf_capacity; /* 0: no per-CPU sheaves */
};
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
