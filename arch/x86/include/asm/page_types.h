/* Page sizes and the fixed regions of the kernel's virtual address space. */
#pragma once

#include <asm/boot.h>
#ifdef __ASSEMBLER__
#define _AC(x, y) x
#else
#include <vorex/const.h>
#endif

#define PAGE_SHIFT		12
#define PAGE_SIZE		(_AC(1, UL) << PAGE_SHIFT)
#define PAGE_MASK		(~(PAGE_SIZE - 1))

#define PMD_SHIFT		21
#define PMD_SIZE		(_AC(1, UL) << PMD_SHIFT)
#define PMD_MASK		(~(PMD_SIZE - 1))
#define PUD_SHIFT		30
#define P4D_SHIFT		39
#define PGDIR_SHIFT_L4		39
#define PGDIR_SHIFT_L5		48

#define __PHYSICAL_MASK_SHIFT	52
#define __PHYSICAL_MASK		((_AC(1, UL) << __PHYSICAL_MASK_SHIFT) - 1)
#define PHYSICAL_PAGE_MASK	(PAGE_MASK & __PHYSICAL_MASK)
#define PTE_PFN_MASK		PHYSICAL_PAGE_MASK

/* Largest physical address reachable through the direct map. */
#define MAX_PHYSMEM_BITS_L4	46
#define MAX_PHYSMEM_BITS_L5	52

/* The kernel image window: the image is linked at its physical load address
 * plus this base. */
#define __START_KERNEL_map	_AC(0xffffffff80000000, UL)
#define __START_KERNEL		(__START_KERNEL_map + LOAD_PHYSICAL_ADDR)

/* Direct map, vmalloc and vmemmap bases for 4- and 5-level paging. */
#define __PAGE_OFFSET_BASE_L4	_AC(0xffff888000000000, UL)
#define __PAGE_OFFSET_BASE_L5	_AC(0xff11000000000000, UL)
#define __VMALLOC_BASE_L4	_AC(0xffffc90000000000, UL)
#define __VMALLOC_BASE_L5	_AC(0xffa0000000000000, UL)
#define __VMEMMAP_BASE_L4	_AC(0xffffea0000000000, UL)
#define __VMEMMAP_BASE_L5	_AC(0xffd4000000000000, UL)

/* Modules: [2^64 - 1536 MiB, 2^64 - 16 MiB). */
#define MODULES_VADDR		_AC(0xffffffffa0000000, UL)
#define MODULES_END		_AC(0xffffffffff000000, UL)

/* Kernel stacks: 16 KiB; the top leaves room for one register frame. */
#define THREAD_SIZE		(_AC(4, UL) * PAGE_SIZE)
#define PTREGS_SIZE		168
#define TOP_OF_KERNEL_STACK_PADDING 16

