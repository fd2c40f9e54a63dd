// I/O memory mappings: kernel virtual mappings of device ranges with the
// cache mode the memory-type reservations grant.
#include <asm/coco.h>
#include <asm/io.h>
#include <asm/memtype.h>
#include <asm/page.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/set_memory.h>
#include <asm/x86_init.h>
#include <vorex/bug.h>
#include <vorex/ioport.h>
#include <vorex/mm.h>
#include <vorex/printk.h>
#include <vorex/sched/debug.h>
#include <vorex/slab.h>
#include <vorex/vmalloc.h>

#include "mm_internal.h"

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

/* What a request's range covers: RAM in use, memory that must stay encrypted. */
#define IORES_MAP_SYSTEM_RAM 1
#define IORES_MAP_ENCRYPTED 2

struct ioremap_desc {
	unsigned int flags;
};

// A system-RAM resource with at least one whole page the kernel uses.
static unsigned int __ioremap_check_ram(struct resource *res)
{
	unsigned long start_pfn, stop_pfn, i;

	if ((res->flags & IORESOURCE_SYSTEM_RAM) != IORESOURCE_SYSTEM_RAM)
		return 0;

	start_pfn = (res->start + PAGE_SIZE - 1) >> PAGE_SHIFT;
	stop_pfn = (res->end + 1) >> PAGE_SHIFT;
	for (i = start_pfn; i < stop_pfn; i++) {
		if (pfn_valid(i) && !PageReserved(pfn_to_page(i)))
			return IORES_MAP_SYSTEM_RAM;
	}
	return 0;
}

// In an encrypted guest, memory the firmware described must stay encrypted.
static unsigned int __ioremap_check_encrypted(struct resource *res)
{
	if (!cc_platform_has(CC_ATTR_GUEST_MEM_ENCRYPT))
		return 0;

	switch (res->desc) {
	case IORES_DESC_NONE:
	case IORES_DESC_RESERVED:
		return 0;
	default:
		return IORES_MAP_ENCRYPTED;
	}
}

static int __ioremap_collect_map_flags(struct resource *res, void *arg)
{
	struct ioremap_desc *desc = static_cast<struct ioremap_desc *>(arg);

	if (!(desc->flags & IORES_MAP_SYSTEM_RAM))
		desc->flags |= __ioremap_check_ram(res);
	if (!(desc->flags & IORES_MAP_ENCRYPTED))
		desc->flags |= __ioremap_check_encrypted(res);

	return (desc->flags & (IORES_MAP_SYSTEM_RAM | IORES_MAP_ENCRYPTED)) ==
	       (IORES_MAP_SYSTEM_RAM | IORES_MAP_ENCRYPTED);
}

// Walk the claimed memory under the request. The walk covers the whole
// pages the mapping will cover: a walk needs a range of more than one byte,
// and a one-byte request must not slip past RAM in use.
static void __ioremap_check_mem(resource_size_t addr, unsigned long size, struct ioremap_desc *desc)
{
	u64 start = addr & PAGE_MASK;
	u64 end = ((addr + size - 1) | ~PAGE_MASK);

	desc->flags = 0;
	walk_mem_res(start, end, desc, __ioremap_collect_map_flags);

	if (cc_platform_has(CC_ATTR_GUEST_MEM_ENCRYPT) && x86_platform.hyper.is_private_mmio(addr))
		desc->flags |= IORES_MAP_ENCRYPTED;
}

static bool phys_addr_valid(resource_size_t addr)
{
	unsigned int bits = boot_cpu_data.x86_phys_bits;

	/* Before the width is known, the entry format's 52 bits bound it. */
	if (!bits)
		bits = __PHYSICAL_MASK_SHIFT;
	return !(addr >> bits);
}

static void __iomem *__ioremap_caller(resource_size_t phys_addr, unsigned long size, enum page_cache_mode pcm,
				      void *caller, bool encrypted)
{
	unsigned long offset, vaddr;
	resource_size_t last_addr;
	const resource_size_t unaligned_phys_addr = phys_addr;
	const unsigned long unaligned_size = size;
	struct ioremap_desc io_desc;
	struct vm_struct *area;
	enum page_cache_mode new_pcm;
	pgprot_t prot;
	int retval;

	/* Don't allow wraparound or zero size. */
	last_addr = phys_addr + size - 1;
	if (!size || last_addr < phys_addr)
		return nullptr;

	if (!phys_addr_valid(phys_addr)) {
		printk(KERN_WARNING "ioremap: invalid physical address %llx\n", (unsigned long long)phys_addr);
		WARN_ON_ONCE(1);
		return nullptr;
	}

	__ioremap_check_mem(phys_addr, size, &io_desc);

	/* Don't allow anybody to remap RAM that may be allocated. */
	if (io_desc.flags & IORES_MAP_SYSTEM_RAM) {
		WARN_ONCE(1, "ioremap on RAM at %pa - %pa\n", &phys_addr, &last_addr);
		return nullptr;
	}

	/* Mappings have to be page-aligned. */
	offset = phys_addr & ~PAGE_MASK;
	phys_addr &= PHYSICAL_PAGE_MASK;
	size = ALIGN(last_addr + 1, PAGE_SIZE) - phys_addr;

	retval = memtype_reserve(phys_addr, (u64)phys_addr + size, pcm, &new_pcm);
	if (retval) {
		printk(KERN_ERR "ioremap memtype_reserve failed %d\n", retval);
		return nullptr;
	}

	if (pcm != new_pcm) {
		if (!is_new_memtype_allowed(phys_addr, size, pcm, new_pcm)) {
			printk(KERN_ERR "ioremap error for 0x%llx-0x%llx, requested 0x%x, got 0x%x\n",
			       (unsigned long long)phys_addr, (unsigned long long)(phys_addr + size), pcm, new_pcm);
			goto err_free_memtype;
		}
		pcm = new_pcm;
	}

	prot = PAGE_KERNEL_IO;
	if ((io_desc.flags & IORES_MAP_ENCRYPTED) || encrypted)
		prot = __pgprot(cc_mkenc(pgprot_val(prot)));
	else
		prot = __pgprot(cc_mkdec(pgprot_val(prot)));

	switch (pcm) {
	case _PAGE_CACHE_MODE_UC:
	default:
		prot = __pgprot(pgprot_val(prot) | cachemode2protval(_PAGE_CACHE_MODE_UC));
		break;
	case _PAGE_CACHE_MODE_UC_MINUS:
		prot = __pgprot(pgprot_val(prot) | cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS));
		break;
	case _PAGE_CACHE_MODE_WC:
		prot = __pgprot(pgprot_val(prot) | cachemode2protval(_PAGE_CACHE_MODE_WC));
		break;
	case _PAGE_CACHE_MODE_WT:
		prot = __pgprot(pgprot_val(prot) | cachemode2protval(_PAGE_CACHE_MODE_WT));
		break;
	case _PAGE_CACHE_MODE_WB:
		break;
	}

	area = get_vm_area_caller(size, VM_IOREMAP, caller);
	if (!area)
		goto err_free_memtype;
	area->phys_addr = phys_addr;
	vaddr = (unsigned long)area->addr;

	if (memtype_kernel_map_sync(phys_addr, size, pcm))
		goto err_free_area;

	if (ioremap_page_range(vaddr, vaddr + size, phys_addr, prot))
		goto err_free_area;

	/* Still mapped: a driver spanning windows is only told about it. */
	if (iomem_map_sanity_check(unaligned_phys_addr, unaligned_size))
		pr_warn("caller %pS mapping multiple BARs\n", caller);

	return (void __iomem *)(vaddr + offset);

err_free_area:
	free_vm_area(area);
err_free_memtype:
	memtype_free(phys_addr, phys_addr + size);
	return nullptr;
}

void __iomem *ioremap(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_UC_MINUS, __builtin_return_address(0), false);
}

void __iomem *ioremap_uc(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_UC, __builtin_return_address(0), false);
}

void __iomem *ioremap_wc(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_WC, __builtin_return_address(0), false);
}

void __iomem *ioremap_wt(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_WT, __builtin_return_address(0), false);
}

void __iomem *ioremap_encrypted(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_WB, __builtin_return_address(0), true);
}

void __iomem *ioremap_cache(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_WB, __builtin_return_address(0), false);
}

void __iomem *ioremap_prot(resource_size_t phys_addr, size_t size, pgprot_t prot)
{
	return __ioremap_caller(phys_addr, size, pgprot2cachemode(prot), __builtin_return_address(0), false);
}

void iounmap(volatile void __iomem *addr)
{
	struct vm_struct *p, *o;
	unsigned long a = (unsigned long)addr;

	if (WARN_ON_ONCE(!is_vmalloc_addr((const void *)addr)))
		return;

	/* The ISA window of the direct map was never ioremapped. */
	if (a >= (unsigned long)__va(ISA_START_ADDRESS) && a < (unsigned long)__va(ISA_END_ADDRESS)) {
		WARN(1, "iounmap() called for ISA range not obtained using ioremap()\n");
		return;
	}

	addr = (volatile void __iomem *)(PAGE_MASK & a);

	/*
	 * No lock: the caller must not unmap one address twice at once, and
	 * the area stays listed until it is removed, so the range is not
	 * reused meanwhile.
	 */
	p = find_vm_area((const void *)addr);
	if (!p) {
		printk(KERN_ERR "iounmap: bad address %p\n", (const void *)addr);
		dump_stack();
		return;
	}

	memtype_free(p->phys_addr, p->phys_addr + get_vm_area_size(p));

	o = remove_vm_area((const void *)addr);
	BUG_ON(p != o || o == nullptr);
	kfree(p);
}
