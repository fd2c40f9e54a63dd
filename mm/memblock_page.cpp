// The descriptor of a frame, out of line for the boot memory allocator:
// memblock.cpp frees frames to the page allocator through this copy of
// pfn_to_page, which its host test replaces with its own.
#include <asm/setup.h>

#include "memblock_internal.h"

struct page *pfn_to_page(unsigned long pfn)
{
	return reinterpret_cast<struct page *>(vmemmap_base + pfn * 64);
}
