// I/O memory mappings: kernel virtual mappings of device ranges with the
// cache mode the memory-type reservations grant.
#include <asm/memtype.h>
#include <asm/page_types.h>
#include <asm/set_memory.h>

// Change the direct map's cache mode for [vaddr, vaddr + size).
int ioremap_change_attr(unsigned long vaddr, unsigned long size, enum page_cache_mode pcm)
{
	unsigned long nrpages = size >> PAGE_SHIFT;

	switch (pcm) {
	case _PAGE_CACHE_MODE_UC:
	default:
		return _set_memory_uc(vaddr, nrpages);
	case _PAGE_CACHE_MODE_WC:
		return _set_memory_wc(vaddr, nrpages);
	case _PAGE_CACHE_MODE_WT:
		return _set_memory_wt(vaddr, nrpages);
	case _PAGE_CACHE_MODE_WB:
		return _set_memory_wb(vaddr, nrpages);
	}
}
