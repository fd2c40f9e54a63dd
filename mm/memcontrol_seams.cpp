// Stand-ins until memory control groups exist: kernel-memory accounting
// is never switched on, so no object is charged or uncharged.
#include <vorex/compiler.h>

#include "slab.h"

__weak bool __memcg_slab_post_alloc_hook(struct kmem_cache *s, struct list_lru *lru, gfp_t flags, size_t size,
					 void **p)
{
	return false;
}

__weak void __memcg_slab_free_hook(struct kmem_cache *s, struct slab *slab, void **p, int objects,
				   struct slabobj_ext *obj_exts)
{
}

__weak void lruvec_stat_mod_folio(struct folio *folio, enum node_stat_item idx, long val) {}
