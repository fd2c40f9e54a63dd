// Seam: changing the protection of kernel-image pages (splitting large
// pages) is not built yet; the pages keep their protection.
#include <vorex/compiler.h>
#include <vorex/set_memory.h>

__weak int set_memory_ro(unsigned long addr, int numpages)
{
	return 0;
}
