// Host tests that do not link the vmalloc family: no kernel virtual space,
// so vmalloc fails and no address belongs to an area. Weak: tests that
// compile the real vmalloc code get it.
#include <vorex/vmalloc.h>

extern "C" __attribute__((weak)) void *vmalloc_huge_node_noprof(unsigned long size, gfp_t gfp_mask, int node)
{
	return nullptr;
}

extern "C" __attribute__((weak)) struct vm_struct *find_vm_area(const void *addr)
{
	return nullptr;
}

extern "C" __attribute__((weak)) void vfree(const void *addr)
{
}

extern "C" __attribute__((weak)) void *__vmalloc_node_range_noprof(unsigned long size, unsigned long align,
								    unsigned long start, unsigned long end, gfp_t gfp_mask,
								    pgprot_t prot, unsigned long vm_flags, int node,
								    const void *caller)
{
	return nullptr;
}

extern "C" __attribute__((weak)) void *vrealloc_node_align_noprof(const void *p, size_t size, unsigned long align,
								  gfp_t flags, int nid)
{
	return nullptr;
}
