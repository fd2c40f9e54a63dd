// Seam: the vmalloc area calls I/O remapping makes, until vmalloc exists.
// No area can be had, so every mapping request fails cleanly; nothing is
// ever found to unmap.
#include <vorex/compiler.h>
#include <vorex/errno.h>
#include <vorex/vmalloc.h>

__weak struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller)
{
	return nullptr;
}

__weak struct vm_struct *find_vm_area(const void *addr)
{
	return nullptr;
}

__weak struct vm_struct *remove_vm_area(const void *addr)
{
	return nullptr;
}

__weak void free_vm_area(struct vm_struct *area) {}

__weak int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot)
{
	return -ENOMEM;
}
