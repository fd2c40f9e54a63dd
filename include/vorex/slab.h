/* Object allocation: general-purpose kmalloc and named object caches. */
#pragma once

#include <vorex/compiler.h>
#include <vorex/gfp.h>
#include <vorex/types.h>

struct kmem_cache;
struct list_lru;
struct slab_sheaf;

typedef unsigned int slab_flags_t;

/* Cache flags: bit numbers; the flag is 1 shifted left by the number. */
enum _slab_flag_bits : unsigned int {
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

#define __SLAB_FLAG_BIT(nr) ((slab_flags_t)1U << (nr))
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
#define SLAB_CMPXCHG_DOUBLE __SLAB_FLAG_BIT(_SLAB_CMPXCHG_DOUBLE)
#define SLAB_NO_OBJ_EXT __SLAB_FLAG_BIT(_SLAB_NO_OBJ_EXT)
/* Internal: this cache's slabs update their free list with a locked 16-byte compare-exchange. */
#define __CMPXCHG_DOUBLE SLAB_CMPXCHG_DOUBLE
static_assert(SLAB_HWCACHE_ALIGN == 0x10 && SLAB_PANIC == 0x100 && SLAB_ACCOUNT == 0x2000 &&
	      SLAB_RECLAIM_ACCOUNT == 0x8000);

/* Returned for a zero-byte request: not NULL, but faults when used. */
#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

/* Size classes: 96, 192 and 2^3 .. 2^13 bytes; larger requests take whole pages. */
#define KMALLOC_SHIFT_LOW 3
#define KMALLOC_SHIFT_HIGH 13
#define KMALLOC_SHIFT_MAX 22
#define KMALLOC_MIN_SIZE (1UL << KMALLOC_SHIFT_LOW)
#define KMALLOC_MAX_CACHE_SIZE (1UL << KMALLOC_SHIFT_HIGH)
#define KMALLOC_MAX_SIZE (1UL << KMALLOC_SHIFT_MAX)
#define KMALLOC_MAX_ORDER (KMALLOC_SHIFT_MAX - 12)

enum kmalloc_cache_type : unsigned int {
	KMALLOC_NORMAL = 0,
	KMALLOC_RECLAIM = 1,
	KMALLOC_DMA = 2,
	KMALLOC_CGROUP = 3,
	KMALLOC_NO_OBJ_EXT = 4,
	NR_KMALLOC_TYPES
};

typedef struct kmem_cache *kmem_buckets[KMALLOC_SHIFT_HIGH + 1];
extern kmem_buckets kmalloc_caches[NR_KMALLOC_TYPES];

/* The kind of kmalloc cache a request's flags select. */
static __always_inline enum kmalloc_cache_type kmalloc_type(gfp_t flags)
{
	if (flags & __GFP_NO_OBJ_EXT)
		return KMALLOC_NO_OBJ_EXT;
	if (!(flags & (__GFP_DMA | __GFP_RECLAIMABLE | __GFP_ACCOUNT)))
		return KMALLOC_NORMAL;
	if (flags & __GFP_DMA)
		return KMALLOC_DMA;
	if (flags & __GFP_RECLAIMABLE)
		return KMALLOC_RECLAIM;
	return KMALLOC_CGROUP;
}

/* What a cache creator may fix besides size and flags; zero means "none". */
struct kmem_cache_args {
	unsigned int align;
	unsigned int useroffset;
	unsigned int usersize;
	unsigned int freeptr_offset;
	bool use_freeptr_offset;
	void (*ctor)(void *);
	unsigned int sheaf_capacity;
};

extern "C" {
/* Caches. */
struct kmem_cache *__kmem_cache_create_args(const char *name, unsigned int object_size,
					    struct kmem_cache_args *args, slab_flags_t flags);
void kmem_cache_destroy(struct kmem_cache *s);
int kmem_cache_shrink(struct kmem_cache *s);
unsigned int kmem_cache_size(struct kmem_cache *s);
kmem_buckets *kmem_buckets_create(const char *name, slab_flags_t flags, unsigned int useroffset,
				  unsigned int usersize, void (*ctor)(void *));

void *kmem_cache_alloc_noprof(struct kmem_cache *s, gfp_t flags) __must_check;
void *kmem_cache_alloc_lru_noprof(struct kmem_cache *s, struct list_lru *lru, gfp_t flags) __must_check;
void *kmem_cache_alloc_node_noprof(struct kmem_cache *s, gfp_t flags, int node) __must_check;
void kmem_cache_free(struct kmem_cache *s, void *objp);
/* All or nothing: returns size on success, 0 on failure. */
int kmem_cache_alloc_bulk_noprof(struct kmem_cache *s, gfp_t flags, size_t size, void **p);
void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p);
bool kmem_cache_charge(void *objp, gfp_t gfpflags);

/* kmalloc and friends. */
void *__kmalloc_noprof(size_t size, gfp_t flags) __must_check;
void *__kmalloc_node_noprof(size_t size, kmem_buckets *b, gfp_t flags, int node) __must_check;
void *__kmalloc_node_track_caller_noprof(size_t size, kmem_buckets *b, gfp_t flags, int node,
					 unsigned long caller) __must_check;
void *__kmalloc_cache_noprof(struct kmem_cache *s, gfp_t gfpflags, size_t size) __must_check;
void *__kmalloc_cache_node_noprof(struct kmem_cache *s, gfp_t gfpflags, int node, size_t size) __must_check;
void *__kmalloc_large_noprof(size_t size, gfp_t flags) __must_check;
void *__kmalloc_large_node_noprof(size_t size, gfp_t flags, int node) __must_check;
void *kmalloc_nolock_noprof(size_t size, gfp_t gfp_flags, int node) __must_check;
void kfree(const void *objp);
void kfree_nolock(const void *objp);
void kfree_sensitive(const void *objp);
size_t __ksize(const void *objp);
size_t ksize(const void *objp);
size_t kmalloc_size_roundup(size_t size);
void *krealloc_node_align_noprof(const void *p, size_t new_size, unsigned long align, gfp_t flags,
				 int nid) __must_check;

void *__kvmalloc_node_noprof(size_t size, kmem_buckets *b, unsigned long align, gfp_t flags,
			     int node) __must_check;
void *kvrealloc_node_align_noprof(const void *p, size_t size, unsigned long align, gfp_t flags,
				  int nid) __must_check;
void kvfree(const void *addr);
void kvfree_sensitive(const void *addr, size_t len);

/* Freeing after an RCU grace period. */
void kvfree_call_rcu(struct rcu_head *head, void *ptr);
void kvfree_rcu_barrier(void);
void kvfree_rcu_barrier_on_cache(struct kmem_cache *s);

/* Prints what the allocators know about the object holding p. */
void mem_dump_obj(void *object);
bool kmem_dump_obj(void *object);
}

/* Whether kmalloc and the caches may be used yet. */
bool slab_is_available(void);

static inline struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size, unsigned int align,
							    slab_flags_t flags, unsigned int useroffset,
							    unsigned int usersize, void (*ctor)(void *))
{
	struct kmem_cache_args args = {};
	args.align = align;
	args.useroffset = useroffset;
	args.usersize = usersize;
	args.ctor = ctor;
	return __kmem_cache_create_args(name, size, &args, flags);
}

static inline struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
						   slab_flags_t flags, void (*ctor)(void *))
{
	return kmem_cache_create_usercopy(name, size, align, flags, 0, 0, ctor);
}

static inline void *kmalloc(size_t size, gfp_t flags) { return __kmalloc_noprof(size, flags); }
static inline void *kzalloc(size_t size, gfp_t flags) { return __kmalloc_noprof(size, flags | __GFP_ZERO); }
static inline void *kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_node_noprof(size, nullptr, flags, node);
}
static inline void *kzalloc_node(size_t size, gfp_t flags, int node)
{
	return kmalloc_node(size, flags | __GFP_ZERO, node);
}
static inline void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return __kmalloc_noprof(bytes, flags);
}
static inline void *kcalloc(size_t n, size_t size, gfp_t flags) { return kmalloc_array(n, size, flags | __GFP_ZERO); }
static inline void *krealloc_noprof(const void *p, size_t new_size, gfp_t flags)
{
	return krealloc_node_align_noprof(p, new_size, 1, flags, -1);
}
static inline void *krealloc(const void *p, size_t new_size, gfp_t flags) { return krealloc_noprof(p, new_size, flags); }
static inline void *krealloc_array(void *p, size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return krealloc_noprof(p, bytes, flags);
}
static inline void *kmalloc_nolock(size_t size, gfp_t flags, int node)
{
	return kmalloc_nolock_noprof(size, flags, node);
}
#define kmalloc_track_caller(size, flags) \
	__kmalloc_node_track_caller_noprof((size), nullptr, (flags), -1, _RET_IP_)

static inline void *kvmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kvmalloc_node_noprof(size, nullptr, 1, flags, node);
}
static inline void *kvmalloc(size_t size, gfp_t flags) { return kvmalloc_node(size, flags, -1); }
static inline void *kvzalloc(size_t size, gfp_t flags) { return kvmalloc(size, flags | __GFP_ZERO); }
static inline void *kvmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return kvmalloc(bytes, flags);
}
static inline void *kvcalloc(size_t n, size_t size, gfp_t flags) { return kvmalloc_array(n, size, flags | __GFP_ZERO); }
static inline void *kvrealloc(const void *p, size_t size, gfp_t flags)
{
	return kvrealloc_node_align_noprof(p, size, 1, flags, -1);
}

static inline void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags) { return kmem_cache_alloc_noprof(s, flags); }
static inline void *kmem_cache_zalloc(struct kmem_cache *s, gfp_t flags)
{
	return kmem_cache_alloc_noprof(s, flags | __GFP_ZERO);
}
static inline void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t flags, int node)
{
	return kmem_cache_alloc_node_noprof(s, flags, node);
}
static inline int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	return kmem_cache_alloc_bulk_noprof(s, flags, size, p);
}
static inline void *kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, gfp_t flags)
{
	return kmem_cache_alloc_lru_noprof(s, lru, flags);
}

/* Frees ptr after a grace period; field is its embedded rcu_head. */
#define kfree_rcu(ptr, field)                                                                            \
	do {                                                                                             \
		auto *___p = (ptr);                                                                      \
		if (___p)                                                                                \
			kvfree_call_rcu(&___p->field, static_cast<void *>(___p));                        \
	} while (0)
#define kvfree_rcu(ptr, field) kfree_rcu(ptr, field)
/* Headless form: waits for the grace period itself when it must; may sleep. */
#define kfree_rcu_mightsleep(ptr)                                                                        \
	do {                                                                                             \
		void *___p = (void *)(ptr);                                                              \
		if (___p)                                                                                \
			kvfree_call_rcu(nullptr, ___p);                                                  \
	} while (0)
#define kvfree_rcu_mightsleep(ptr) kfree_rcu_mightsleep(ptr)

/*
 * Sheaves: a batch of objects of one cache reserved for a caller, so that a
 * later sequence of allocations cannot fail.
 */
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
