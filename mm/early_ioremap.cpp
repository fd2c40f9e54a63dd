// Early boot-time remapping: 8 windows of 64 pages each in the fixmap area
// for reading firmware tables and boot data before the direct map exists.
#include <asm/early_ioremap.h>
#include <vorex/bug.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/printk.h>
#include <vorex/start_kernel.h>
#include <vorex/string.h>

static int early_ioremap_debug __initdata;

int __init early_ioremap_debug_setup(char *str)
{
	early_ioremap_debug = 1;
	return 0;
}
early_param("early_ioremap_debug", early_ioremap_debug_setup);

static void *prev_map[FIX_BTMAPS_SLOTS] __initdata;
static unsigned long prev_size[FIX_BTMAPS_SLOTS] __initdata;
static unsigned long slot_virt[FIX_BTMAPS_SLOTS] __initdata;

void __init early_ioremap_setup(void)
{
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		WARN_ON_ONCE(prev_map[i]);
		slot_virt[i] = __fix_to_virt(FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * i);
	}
}

int __init check_early_ioremap_leak(void)
{
	int count = 0;

	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++)
		if (prev_map[i])
			count++;

	if (WARN(count, KERN_WARNING "Debug warning: early ioremap leak of %d areas detected.\n"
			"please boot with early_ioremap_debug and report the dmesg.\n", count))
		return 1;
	return 0;
}

void *__init __early_ioremap(resource_size_t phys_addr, unsigned long size, pgprot_t prot)
{
	unsigned long offset;
	resource_size_t last_addr, phys_start;
	unsigned int nrpages;
	int idx, slot = -1;

	WARN_ON(system_state >= SYSTEM_RUNNING);

	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		if (!prev_map[i]) {
			slot = i;
			break;
		}
	}

	if (WARN(slot < 0, "%s(%pa, %08lx) not found slot\n", __func__, &phys_addr, size))
		return nullptr;

	last_addr = phys_addr + size - 1;
	if (WARN_ON(!size || last_addr < phys_addr))
		return nullptr;

	prev_size[slot] = size;
	offset = phys_addr & ~PAGE_MASK;
	phys_addr &= PAGE_MASK;
	size = ((last_addr + 1 + PAGE_SIZE - 1) & PAGE_MASK) - phys_addr;
	phys_start = phys_addr;

	nrpages = size >> PAGE_SHIFT;
	if (WARN_ON(nrpages > NR_FIX_BTMAPS))
		return nullptr;

	idx = FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * slot;
	while (nrpages > 0) {
		__early_set_fixmap(static_cast<enum fixed_addresses>(idx), phys_addr, prot);
		phys_addr += PAGE_SIZE;
		--idx;
		--nrpages;
	}
	WARN(early_ioremap_debug, "%s(%pa, %08lx) [%d] => %08lx + %08lx\n", __func__, &phys_start, size, slot,
	     slot_virt[slot], offset);

	prev_map[slot] = (void *)(offset + slot_virt[slot]);
	return prev_map[slot];
}

void __init early_iounmap(void *addr, unsigned long size)
{
	unsigned long virt_addr, offset;
	unsigned int nrpages;
	int idx, slot = -1;

	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		if (prev_map[i] == addr) {
			slot = i;
			break;
		}
	}

	if (WARN(slot < 0, "%s(%p, %08lx) not found slot\n", __func__, addr, size))
		return;

	if (WARN(prev_size[slot] != size, "%s(%p, %08lx) [%d] size not consistent %08lx\n", __func__, addr, size,
		 slot, prev_size[slot]))
		return;

	WARN(early_ioremap_debug, "%s(%p, %08lx) [%d]\n", __func__, addr, size, slot);

	virt_addr = (unsigned long)addr;
	if (WARN_ON(virt_addr < fix_to_virt(FIX_BTMAP_BEGIN)))
		return;

	offset = virt_addr & ~PAGE_MASK;
	nrpages = ((offset + size + PAGE_SIZE - 1) & PAGE_MASK) >> PAGE_SHIFT;

	idx = FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * slot;
	while (nrpages > 0) {
		__early_set_fixmap(static_cast<enum fixed_addresses>(idx), 0, FIXMAP_PAGE_CLEAR);
		--idx;
		--nrpages;
	}
	prev_map[slot] = nullptr;
}

void *__init early_ioremap(resource_size_t phys_addr, unsigned long size)
{
	return __early_ioremap(phys_addr, size, FIXMAP_PAGE_IO);
}

void *__init early_memremap(resource_size_t phys_addr, unsigned long size)
{
	return __early_ioremap(phys_addr, size, FIXMAP_PAGE_NORMAL);
}

void *__init early_memremap_ro(resource_size_t phys_addr, unsigned long size)
{
	return __early_ioremap(phys_addr, size, FIXMAP_PAGE_RO);
}

void *__init early_memremap_prot(resource_size_t phys_addr, unsigned long size, unsigned long prot_val)
{
	return __early_ioremap(phys_addr, size, __pgprot(prot_val));
}

void __init early_memunmap(void *addr, unsigned long size)
{
	early_iounmap(addr, size);
}

#define MAX_MAP_CHUNK	(NR_FIX_BTMAPS << PAGE_SHIFT)

int __init copy_from_early_mem(void *dest, phys_addr_t src, unsigned long size)
{
	unsigned long slop, clen;
	char *p;

	while (size) {
		slop = src & ~PAGE_MASK;
		clen = size;
		if (clen > MAX_MAP_CHUNK - slop)
			clen = MAX_MAP_CHUNK - slop;
		p = static_cast<char *>(early_memremap(src & PAGE_MASK, clen + slop));
		if (!p)
			return -ENOMEM;
		memcpy(dest, p + slop, clen);
		early_memunmap(p, clen + slop);
		dest = static_cast<char *>(dest) + clen;
		src += clen;
		size -= clen;
	}
	return 0;
}
late_initcall(check_early_ioremap_leak);
