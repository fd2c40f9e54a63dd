/* Page-table entry bits and the table geometry. */
#pragma once

#include <asm/page_types.h>

#define _PAGE_BIT_PRESENT	0
#define _PAGE_BIT_RW		1
#define _PAGE_BIT_USER		2
#define _PAGE_BIT_PWT		3
#define _PAGE_BIT_PCD		4
#define _PAGE_BIT_ACCESSED	5
#define _PAGE_BIT_DIRTY		6
#define _PAGE_BIT_PSE		7
#define _PAGE_BIT_GLOBAL	8
#define _PAGE_BIT_NX		63

#define _PAGE_PRESENT	(_AC(1, UL) << _PAGE_BIT_PRESENT)
#define _PAGE_RW	(_AC(1, UL) << _PAGE_BIT_RW)
#define _PAGE_USER	(_AC(1, UL) << _PAGE_BIT_USER)
#define _PAGE_PWT	(_AC(1, UL) << _PAGE_BIT_PWT)
#define _PAGE_PCD	(_AC(1, UL) << _PAGE_BIT_PCD)
#define _PAGE_ACCESSED	(_AC(1, UL) << _PAGE_BIT_ACCESSED)
#define _PAGE_DIRTY	(_AC(1, UL) << _PAGE_BIT_DIRTY)
#define _PAGE_PSE	(_AC(1, UL) << _PAGE_BIT_PSE)
#define _PAGE_GLOBAL	(_AC(1, UL) << _PAGE_BIT_GLOBAL)
#define _PAGE_NX	(_AC(1, UL) << _PAGE_BIT_NX)

/* A table one level down: present, writable, accessed, dirty (0x63), and the
 * same with the user bit (0x67). */
#define _KERNPG_TABLE_NOENC	(_PAGE_PRESENT | _PAGE_RW | _PAGE_ACCESSED | _PAGE_DIRTY)
#define _PAGE_TABLE_NOENC	(_KERNPG_TABLE_NOENC | _PAGE_USER)
/* A 2 MiB kernel page: 0xE3, and with the global bit 0x1E3. */
#define __PAGE_KERNEL_LARGE_EXEC_NOGLOBAL (_KERNPG_TABLE_NOENC | _PAGE_PSE)
#define __PAGE_KERNEL_LARGE_EXEC	(__PAGE_KERNEL_LARGE_EXEC_NOGLOBAL | _PAGE_GLOBAL)

#define PTRS_PER_PGD	512
#define PTRS_PER_P4D_L5	512
#define PTRS_PER_PUD	512
#define PTRS_PER_PMD	512
#define PTRS_PER_PTE	512

/* Early page tables: the pool the start-up code and the early page-fault
 * handler build identity and direct-map tables from. */
#define EARLY_DYNAMIC_PAGE_TABLES 64

#ifndef __ASSEMBLER__
#include <vorex/types.h>

typedef unsigned long pteval_t;
typedef unsigned long pmdval_t;
typedef unsigned long pudval_t;
typedef unsigned long p4dval_t;
typedef unsigned long pgdval_t;
typedef struct { pgdval_t pgd; } pgd_t;
typedef struct { pmdval_t pmd; } pmd_t;
#endif
