// Stand-ins for vmalloc as the per-CPU allocator and the pointer
// descriptions use it, until it is linked into the kernel: no request for
// virtual space succeeds (so no chunk beyond the first is created), no
// address is a vmalloc area's, and the page first chunk takes its early
// area from the bottom of the vmalloc range. Weak: the real definitions
// replace them.
#include <vorex/compiler.h>
#include <vorex/errno.h>
#include <vorex/slab.h>

#include "percpu-deps.h"

extern "C" __weak void vm_area_register_early(struct vm_struct *vm, size_t align)
{
	static unsigned long vm_early_next;

	if (!vm_early_next)
		vm_early_next = VMALLOC_START;
	unsigned long addr = (vm_early_next + align - 1) & ~(align - 1);
	vm->addr = reinterpret_cast<void *>(addr);
	vm_early_next = addr + vm->size;
}

extern "C" __weak struct vm_struct **pcpu_get_vm_areas(const unsigned long *, const size_t *, int, size_t)
{
	return nullptr;
}

extern "C" __weak void pcpu_free_vm_areas(struct vm_struct **, int) {}

extern "C" __weak void *__vmalloc_noprof(unsigned long, gfp_t)
{
	return nullptr;
}

extern "C" __weak struct page *vmalloc_to_page(const void *)
{
	return nullptr;
}


extern "C" __weak bool vmalloc_dump_obj(void *)
{
	return false;
}
