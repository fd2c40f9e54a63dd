/* Physical and kernel virtual addresses: the direct map holds all RAM at
 * page_offset_base + physical address; the image is reached through its
 * window at __START_KERNEL_map. */
#pragma once

#include <asm/page_types.h>
#include <vorex/types.h>

extern "C" unsigned long page_offset_base;
extern "C" unsigned long phys_base;

#define PAGE_OFFSET	page_offset_base

#ifdef VOREX_HOST_TEST
/* Host tests: physical memory is host memory, so the direct map is the
 * identity and a table's physical address is its host address. */
static inline unsigned long __phys_addr(unsigned long x) { return x; }
#define __va(x)	((void *)(unsigned long)(x))
#else
static inline unsigned long __phys_addr(unsigned long x)
{
	unsigned long y = x - __START_KERNEL_map;

	/* An address below the image window wraps: it is a direct-map one. */
	if (x >= __START_KERNEL_map)
		return y + phys_base;
	return x - PAGE_OFFSET;
}
#define __va(x)	((void *)((unsigned long)(x) + PAGE_OFFSET))
#endif

#define __pa(x)		__phys_addr((unsigned long)(x))
#define __pa_symbol(x)	__pa(x)
#ifndef PFN_UP
#define PFN_UP(x) (((x) + PAGE_SIZE - 1) >> PAGE_SHIFT)
#define PFN_DOWN(x) ((x) >> PAGE_SHIFT)
#define PFN_PHYS(x) ((phys_addr_t)(x) << PAGE_SHIFT)
#endif
#define PHYS_PFN(x)	((unsigned long)((x) >> PAGE_SHIFT))
#define PUD_SIZE	(_AC(1, UL) << PUD_SHIFT)
#define PUD_MASK	(~(PUD_SIZE - 1))
#define P4D_SIZE	(_AC(1, UL) << P4D_SHIFT)
#define P4D_MASK	(~(P4D_SIZE - 1))
#define PGDIR_SIZE	(_AC(1, UL) << pgdir_shift)
#define PGDIR_MASK	(~(PGDIR_SIZE - 1))
