/*
 * Rules of cache creation that need no allocator state: kmalloc size
 * classes, object alignment, merge compatibility and the unique id of a
 * mergeable cache.
 */
#pragma once

#include <vorex/bitops.h>
#include <vorex/errno.h>
#include <vorex/sprintf.h>
#include <vorex/slab.h>
#include <vorex/types.h>

#ifndef NUMA_NO_NODE
#define NUMA_NO_NODE (-1)
#endif

/* Class index for 1-192 bytes, one entry per 8 bytes: (size - 1) / 8. */
inline constexpr u8 kmalloc_size_index[24] = {
	3, /* 8 */
	4, /* 16 */
	5, /* 24 */
	5, /* 32 */
	6, /* 40 */
	6, /* 48 */
	6, /* 56 */
	6, /* 64 */
	1, /* 72 */
	1, /* 80 */
	1, /* 88 */
	1, /* 96 */
	7, /* 104 */
	7, /* 112 */
	7, /* 120 */
	7, /* 128 */
	2, /* 136 */
	2, /* 144 */
	2, /* 152 */
	2, /* 160 */
	2, /* 168 */
	2, /* 176 */
	2, /* 184 */
	2, /* 192 */
};

constexpr unsigned int size_index_elem(unsigned int bytes) { return (bytes - 1) / 8; }

/* The class index of a request of 1 to KMALLOC_MAX_CACHE_SIZE bytes. */
constexpr unsigned int kmalloc_index(size_t size)
{
	if (size <= 192)
		return kmalloc_size_index[size_index_elem((unsigned int)size)];
	return 64 - __builtin_clzll((unsigned long long)(size - 1));
}

/* Object size of each class index; 0 for the index that is never created. */
constexpr unsigned int kmalloc_class_size(unsigned int index)
{
	return index == 1 ? 96 : index == 2 ? 192 : index == 0 ? 0 : 1U << index;
}

/* The smallest page order whose block covers size bytes. */
constexpr unsigned int slab_page_order(unsigned long size)
{
	if (size <= 4096)
		return 0;
	return 64 - __builtin_clzll((size - 1) >> 12);
}

#define SLAB_NEVER_MERGE (SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER | SLAB_TYPESAFE_BY_RCU | SLAB_TRACE | \
			  SLAB_NOLEAKTRACE | SLAB_NO_MERGE)
#define SLAB_MERGE_SAME (SLAB_CACHE_DMA | SLAB_CACHE_DMA32 | SLAB_ACCOUNT | SLAB_RECLAIM_ACCOUNT)
static_assert(SLAB_NEVER_MERGE == 0x1e86 && SLAB_MERGE_SAME == 0xa060);

/* Allocator debugging is not built: these flags are dropped silently. */
#define SLAB_DEBUG_FLAGS (SLAB_CONSISTENCY_CHECKS | SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER | SLAB_TRACE)
/* The flags a creator may pass (bits 0 to 15). */
#define SLAB_CREATE_MASK ((slab_flags_t)((1U << (_SLAB_RECLAIM_ACCOUNT + 1)) - 1))

/*
 * Object alignment: the requested one, raised for hardware-cache alignment
 * to the largest halving of the cache line that still exceeds half the
 * object, at least 8 and a multiple of 8.
 */
constexpr unsigned int calculate_alignment(slab_flags_t flags, unsigned int align, unsigned int size,
					   unsigned int cache_line)
{
	if (flags & SLAB_HWCACHE_ALIGN) {
		unsigned int ralign = cache_line;
		while (size <= ralign / 2)
			ralign /= 2;
		if (ralign > align)
			align = ralign;
	}
	if (align < 8)
		align = 8;
	return (align + 7) & ~7U;
}

/* What a candidate cache shows to the merge test. */
struct slab_merge_view {
	slab_flags_t flags;
	unsigned int size;
	bool has_ctor;
	unsigned int usersize;
	bool has_sheaves;
	int refcount;
};

/* Whether an existing cache could ever take another cache's name. */
constexpr bool slab_view_unmergeable(const slab_merge_view &v, bool nomerge)
{
	return nomerge || (v.flags & SLAB_NEVER_MERGE) || v.has_ctor || v.usersize || v.has_sheaves ||
	       v.refcount < 0;
}

/*
 * Whether a new cache of slot size `size` (already rounded to `align`),
 * alignment `align` and effective flags `flags` may share cache v.
 */
constexpr bool slab_view_mergeable_with(const slab_merge_view &v, bool nomerge, unsigned int size,
					unsigned int align, slab_flags_t flags)
{
	if (slab_view_unmergeable(v, nomerge))
		return false;
	if (size > v.size)
		return false;
	if ((flags & SLAB_MERGE_SAME) != (v.flags & SLAB_MERGE_SAME))
		return false;
	if (v.size & (align - 1))
		return false;
	if (v.size - size >= sizeof(void *))
		return false;
	return true;
}

/*
 * The directory name of a mergeable cache: ':' then one letter per
 * distinguishing flag, '-' if any letter was written, and the slot size in
 * seven digits. Returns the length, or -EINVAL when it would not fit in
 * 31 characters.
 */
inline int slab_unique_id(char *buf, size_t len, slab_flags_t flags, unsigned int size)
{
	char *p = buf;
	*p++ = ':';
	if (flags & SLAB_CACHE_DMA)
		*p++ = 'd';
	if (flags & SLAB_CACHE_DMA32)
		*p++ = 'D';
	if (flags & SLAB_RECLAIM_ACCOUNT)
		*p++ = 'a';
	if (flags & SLAB_CONSISTENCY_CHECKS)
		*p++ = 'F';
	if (flags & SLAB_ACCOUNT)
		*p++ = 'A';
	if (p != buf + 1)
		*p++ = '-';
	int n = snprintf(p, len - (p - buf), "%07u", size);
	n += (int)(p - buf);
	if (n > 31 || (size_t)n >= len)
		return -EINVAL;
	return n;
}
