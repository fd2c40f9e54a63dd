// Seams until the page-attribute code exists: the direct-map page counts
// shown as DirectMap4k/2M/1G are not kept, and the direct map's cache mode
// cannot be changed, so every such request fails (a caller must never
// believe its alias was made to agree).
#include <asm/set_memory.h>
#include <vorex/set_memory.h>
#include <vorex/compiler.h>
#include <vorex/errno.h>

#include "../mm_internal.h"

__weak void update_page_count(int level, unsigned long pages) {}

__weak int _set_memory_uc(unsigned long addr, int numpages)
{
	return -EOPNOTSUPP;
}

__weak int _set_memory_wc(unsigned long addr, int numpages)
{
	return -EOPNOTSUPP;
}

__weak int _set_memory_wt(unsigned long addr, int numpages)
{
	return -EOPNOTSUPP;
}

__weak int _set_memory_wb(unsigned long addr, int numpages)
{
	return -EOPNOTSUPP;
}

// Kernel-image pages cannot be made read-only yet (no large-page split):
// the request fails and the pages stay as they were.
__weak int set_memory_ro(unsigned long addr, int numpages)
{
	return -EINVAL;
}
