// Memory for the decompressors: their state, windows and dictionaries come
// from kvmalloc, so a large dictionary falls back to vmalloc.
#include <vorex/decompress/mm.h>
#include <vorex/slab.h>

void *decompress_malloc(size_t size)
{
	return kvmalloc(size, GFP_KERNEL);
}

void decompress_free(void *p)
{
	kvfree(p);
}
