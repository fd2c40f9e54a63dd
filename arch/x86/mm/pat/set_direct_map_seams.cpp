// Seam: the direct map's page attributes cannot be changed until the
// page-attribute code exists; both calls refuse and leave the entry as it is.
#include <vorex/compiler.h>
#include <vorex/errno.h>
#include <vorex/set_memory.h>

__weak int set_direct_map_invalid_noflush(struct page *page)
{
	return -EOPNOTSUPP;
}

__weak int set_direct_map_default_noflush(struct page *page)
{
	return -EOPNOTSUPP;
}
