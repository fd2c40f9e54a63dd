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

