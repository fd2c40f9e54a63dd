// Stand-in until vmalloc exists: kvmalloc's fallback and kvrealloc of a
// vmalloc area find no virtual area to give, so they fail.
#include <vorex/compiler.h>
#include <vorex/vmalloc.h>

__weak void *__vmalloc_node_range_noprof(unsigned long size, unsigned long align, unsigned long start,
					 unsigned long end, gfp_t gfp_mask, pgprot_t prot, unsigned long vm_flags,
					 int node, const void *caller)
{
	return nullptr;
}

__weak void *vrealloc_node_align_noprof(const void *p, size_t size, unsigned long align, gfp_t flags, int nid)
{
	return nullptr;
}
