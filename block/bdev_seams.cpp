// Seam: block devices and their page caches do not exist yet.
#include <vorex/blkdev.h>
#include <vorex/compiler.h>

__weak unsigned long nr_blockdev_pages(void)
{
	return 0;
}
