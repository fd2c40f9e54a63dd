// Stand-ins for the page allocator's side of the boot memory hand-over,
// until the page allocator exists. Weak: the real definitions replace them.
// Nothing reaches them before the hand-over, which does not happen yet.
#include <asm/setup.h>
#include <vorex/compiler.h>

#include "memblock_internal.h"

// Without "kernelcore=mirror" no memory is marked mirrored.
__weak bool mirrored_kernelcore;

// The frame's descriptor in the virtual memory map (64-byte descriptors).
__weak struct page *pfn_to_page(unsigned long pfn)
{
	return reinterpret_cast<struct page *>(vmemmap_base + pfn * 64);
}

__weak void memblock_free_pages(struct page *page, unsigned long pfn, unsigned int order)
{
}

__weak void totalram_pages_inc(void)
{
}

__weak unsigned long free_reserved_area(void *start, void *end, int poison, const char *s)
{
	return 0;
}
