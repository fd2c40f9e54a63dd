/*
 * Stand-in for the architecture's memory-map population until the kernel
 * page-table builders exist: nothing can be mapped, so every range fails
 * and its section is left without descriptors.
 */
#include <vorex/compiler.h>
#include <vorex/errno.h>

struct vmem_altmap;

__weak int vmemmap_populate(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap)
{
	return -ENOMEM;
}
