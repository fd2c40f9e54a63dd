// The slab allocator's neighbours for the slab tests: cache creation,
// kmalloc and sheaves are not under test here, so no cache has sheaves or a
// barn and no large kmalloc block or object vector is ever made.
#include <vorex/bug.h>
#include <vorex/compiler.h>
#include <vorex/err.h>
#include <vorex/mutex.h>
#include <vorex/percpu.h>

#include "../../../mm/slab.h"

__weak struct list_head slab_caches = LIST_HEAD_INIT(slab_caches);
__weak DEFINE_MUTEX(slab_mutex);

__weak gfp_t kmalloc_fix_flags(gfp_t flags)
{
	return flags & ~(__GFP_DMA32 | __GFP_HIGHMEM | ~__GFP_BITS_MASK);
}

/* No shuffled order: new slabs link their objects in address order. */
__weak int cache_random_seq_create(struct kmem_cache *cachep, unsigned int count, gfp_t gfp)
{
	return 0;
}

__weak void free_large_kmalloc(struct folio *folio, void *object)
{
	WARN_ONCE(1, "free_large_kmalloc: no large kmalloc blocks exist yet\n");
}

extern "C" __weak void *__kmalloc_node_noprof(size_t size, kmem_buckets *b, gfp_t flags, int node)
{
	return nullptr;
}

extern "C" __weak void *kmalloc_nolock_noprof(size_t size, gfp_t gfp_flags, int node)
{
	return nullptr;
}

__weak struct slab_sheaf *alloc_empty_sheaf(struct kmem_cache *s, gfp_t gfp)
{
	return nullptr;
}

__weak struct slub_percpu_sheaves *__pcs_replace_empty_main(struct kmem_cache *s, struct slub_percpu_sheaves *pcs,
							    gfp_t gfp)
{
	local_unlock(&pcs->lock);
	return nullptr;
}

__weak struct slub_percpu_sheaves *__pcs_replace_full_main(struct kmem_cache *s, struct slub_percpu_sheaves *pcs)
{
	local_unlock(&pcs->lock);
	return nullptr;
}

__weak unsigned int __sheaf_flush_main_batch(struct kmem_cache *s)
{
	struct slub_percpu_sheaves *pcs = this_cpu_ptr(s->cpu_sheaves);
	unsigned int n = pcs->main->size;

	pcs->main->size = 0;
	local_unlock(&pcs->lock);
	__kmem_cache_free_bulk(s, n, pcs->main->objects);
	return 0;
}

__weak struct slab_sheaf *barn_get_empty_sheaf(struct node_barn *barn) { return nullptr; }
__weak struct slab_sheaf *barn_replace_empty_sheaf(struct node_barn *barn, struct slab_sheaf *empty)
{
	return nullptr;
}
__weak struct slab_sheaf *barn_replace_full_sheaf(struct node_barn *barn, struct slab_sheaf *full)
{
	return (struct slab_sheaf *)ERR_PTR(-ENOMEM);
}

__weak void rcu_free_sheaf_nobarn(struct callback_head *head)
{
	struct slab_sheaf *sheaf = container_of(head, &slab_sheaf::rcu_head);

	sheaf_flush_unused(sheaf->cache, sheaf);
	free_empty_sheaf(sheaf->cache, sheaf);
}


__weak bool slab_is_available(void)
{
	return false;
}

extern "C" __weak void *__kmalloc_noprof(size_t size, gfp_t flags)
{
	return nullptr;
}

extern "C" __weak void kfree(const void *objp)
{
}

