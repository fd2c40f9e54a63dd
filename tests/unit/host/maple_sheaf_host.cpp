// Host stand-in for slab sheaves: a sheaf is an array of objects taken from
// the cache with kmem_cache_alloc, so the failure injection and the live
// object counts of the allocator stand-in apply to every reserved node.
#include <cstdlib>
#include <cstring>

#include <vorex/slab.h>

struct slab_sheaf {
	struct kmem_cache *cache;
	unsigned int size;
	unsigned int capacity;
	void *objects[];
};

static int sheaf_failures;

// Makes the next n sheaf fills fail while single allocations still succeed,
// so a caller's retry with another allocation mode can be exercised.
void host_sheaf_fail_next(int n) { sheaf_failures = n; }

static struct slab_sheaf *sheaf_new(struct kmem_cache *s, unsigned int capacity)
{
	auto *sheaf = static_cast<struct slab_sheaf *>(
		calloc(1, sizeof(struct slab_sheaf) + capacity * sizeof(void *)));
	if (!sheaf)
		return nullptr;
	sheaf->cache = s;
	sheaf->capacity = capacity;
	return sheaf;
}

static bool sheaf_fill(struct slab_sheaf *sheaf, gfp_t gfp, unsigned int size)
{
	if (sheaf->size < size && sheaf_failures > 0) {
		sheaf_failures--;
		return false;
	}
	while (sheaf->size < size) {
		void *obj = kmem_cache_alloc_noprof(sheaf->cache, gfp);
		if (!obj)
			return false;
		sheaf->objects[sheaf->size++] = obj;
	}
	return true;
}

extern "C" struct slab_sheaf *kmem_cache_prefill_sheaf(struct kmem_cache *s, gfp_t gfp, unsigned int size)
{
	struct slab_sheaf *sheaf = sheaf_new(s, size < 32 ? 32 : size);
	if (!sheaf)
		return nullptr;
	if (!sheaf_fill(sheaf, gfp, size)) {
		kmem_cache_return_sheaf(s, gfp, sheaf);
		return nullptr;
	}
	return sheaf;
}

extern "C" int kmem_cache_refill_sheaf(struct kmem_cache *s, gfp_t gfp, struct slab_sheaf **sheafp,
				       unsigned int size)
{
	struct slab_sheaf *sheaf = *sheafp;
	if (sheaf->size >= size)
		return 0;
	if (sheaf->capacity < size) {
		struct slab_sheaf *bigger = sheaf_new(s, size);
		if (!bigger)
			return -12;
		memcpy(bigger->objects, sheaf->objects, sheaf->size * sizeof(void *));
		bigger->size = sheaf->size;
		free(sheaf);
		*sheafp = sheaf = bigger;
	}
	// A partial refill keeps what it got; the caller sees the shortfall.
	return sheaf_fill(sheaf, gfp, size) ? 0 : -12;
}

extern "C" void *kmem_cache_alloc_from_sheaf_noprof(struct kmem_cache *s, gfp_t gfp, struct slab_sheaf *sheaf)
{
	if (!sheaf->size)
		return nullptr;
	return sheaf->objects[--sheaf->size];
}

extern "C" void kmem_cache_return_sheaf(struct kmem_cache *s, gfp_t gfp, struct slab_sheaf *sheaf)
{
	kmem_cache_free_bulk(s, sheaf->size, sheaf->objects);
	free(sheaf);
}

extern "C" unsigned int kmem_cache_sheaf_size(struct slab_sheaf *sheaf)
{
	return sheaf->size;
}
