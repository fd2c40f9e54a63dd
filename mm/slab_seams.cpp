// Stand-ins for the slab allocator until it exists: it has not started,
// and nothing is allocated from it. Weak: the real definitions replace them.
#include <vorex/compiler.h>
#include <vorex/slab.h>

#include "memblock_internal.h"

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


extern "C" __weak void *__kmalloc_node_track_caller_noprof(size_t size, kmem_buckets *b, gfp_t flags, int node,
							  unsigned long caller)
{
	return nullptr;
}

extern "C" __weak void *__kvmalloc_node_noprof(size_t size, kmem_buckets *b, unsigned long align, gfp_t flags,
					       int node)
{
	return nullptr;
}

// Nothing is a slab object.
extern "C" __weak bool kmem_dump_obj(void *object)
{
	return false;
}
