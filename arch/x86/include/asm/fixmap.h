/* Fixed-address pages: 1024 slots below FIXADDR_TOP, slot i at
 * FIXADDR_TOP - i * 4096. Slots 512-1023 are the early remapping windows:
 * 8 slots of 64 pages in the 2 MiB block from 0xffffffffff400000. */
#pragma once

#include <asm/pgtable.h>

#define FIXADDR_TOP	_AC(0xffffffffff7ff000, UL)

enum fixed_addresses {
	FIX_HOLE = 0,
	/* One window per I/O APIC. */
	FIX_IO_APIC_BASE_0 = 256,
	FIX_IO_APIC_BASE_END = FIX_IO_APIC_BASE_0 + 128 - 1,
	FIX_APIC_BASE = 1,	/* the local APIC's registers */
	FIX_BTMAP_END = 512,
	FIX_BTMAP_BEGIN = 1023,
	__end_of_fixed_addresses = 1024,
};

#define NR_FIX_BTMAPS		64
#define FIX_BTMAPS_SLOTS	8
#define TOTAL_FIX_BTMAPS	(NR_FIX_BTMAPS * FIX_BTMAPS_SLOTS)
static_assert(FIX_BTMAP_BEGIN - FIX_BTMAP_END + 1 == TOTAL_FIX_BTMAPS);

#define __fix_to_virt(x)	(FIXADDR_TOP - ((unsigned long)(x) << PAGE_SHIFT))
#define fix_to_virt(x)		__fix_to_virt(x)

#define FIXMAP_PAGE_NORMAL	PAGE_KERNEL
#define FIXMAP_PAGE_RO		PAGE_KERNEL_RO
#define FIXMAP_PAGE_IO		PAGE_KERNEL_IO
#define FIXMAP_PAGE_CLEAR	__pgprot(0)

void __native_set_fixmap(enum fixed_addresses idx, pte_t pte);
void native_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags);
#define set_fixmap(idx, phys) native_set_fixmap(idx, phys, FIXMAP_PAGE_NORMAL)
#define clear_fixmap(idx) native_set_fixmap(idx, 0, FIXMAP_PAGE_CLEAR)

/* Fills one entry of the early remapping table. */
void __early_set_fixmap(enum fixed_addresses idx, phys_addr_t phys, pgprot_t flags);
