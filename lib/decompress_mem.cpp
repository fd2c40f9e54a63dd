// Memory for the decompressors.
//
// Host builds and, once it exists, the kernel go through kmalloc. Until the
// kernel's page and object allocators are up, kernel builds take memory from
// decompress_bump_arena: a fixed boot-only arena handed out front to back and
// reclaimed wholesale once everything taken from it has been given back.
#include <vorex/decompress/mm.h>

#ifdef VOREX_HOST_TEST

#include <vorex/slab.h>

void *decompress_malloc(size_t size)
{
	return kmalloc(size, GFP_KERNEL);
}

void decompress_free(void *p)
{
	kfree(p);
}

#else

#include <vorex/init.h>
#include <vorex/types.h>

// Seam: stands in for kmalloc/kfree until the allocators land. Sized for
// the gzip path (inflate state and window plus its two buffers) with room
// to spare.
static constexpr size_t decompress_bump_size = 256 * 1024;
static u8 decompress_bump_arena[decompress_bump_size] __aligned(64) __initdata;
static size_t decompress_bump_next __initdata;
static size_t decompress_bump_live __initdata;

void *decompress_malloc(size_t size)
{
	size_t start = (decompress_bump_next + 63) & ~size_t(63);
	if (size > decompress_bump_size || start > decompress_bump_size - size)
		return nullptr;
	decompress_bump_next = start + size;
	decompress_bump_live++;
	return decompress_bump_arena + start;
}

void decompress_free(void *p)
{
	if (!p)
		return;
	if (--decompress_bump_live == 0)
		decompress_bump_next = 0;
}

#endif
