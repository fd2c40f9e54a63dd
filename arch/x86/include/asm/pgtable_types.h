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
#define _PAGE_BIT_SOFTW1	9	/* special */
#define _PAGE_BIT_PAT		7	/* 4 KiB entries */
#define _PAGE_BIT_PAT_LARGE	12	/* 2 MiB and 1 GiB entries */
#define _PAGE_BIT_SPECIAL	_PAGE_BIT_SOFTW1
#define _PAGE_BIT_PROTNONE	_PAGE_BIT_GLOBAL	/* only when not present */
#define _PAGE_BIT_SAVED_DIRTY	58	/* dirty mark of a non-writable entry */
#define _PAGE_BIT_NOPTISHADOW	58	/* table link kept out of the isolation copy */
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
#define _PAGE_SPECIAL	(_AC(1, UL) << _PAGE_BIT_SPECIAL)
#define _PAGE_PAT	(_AC(1, UL) << _PAGE_BIT_PAT)
#define _PAGE_PAT_LARGE	(_AC(1, UL) << _PAGE_BIT_PAT_LARGE)
#define _PAGE_PROTNONE	(_AC(1, UL) << _PAGE_BIT_PROTNONE)
#define _PAGE_SAVED_DIRTY (_AC(1, UL) << _PAGE_BIT_SAVED_DIRTY)
#define _PAGE_NOPTISHADOW (_AC(1, UL) << _PAGE_BIT_NOPTISHADOW)
/* Swap-format (not present) entries: bit 3 is the exclusive mark; the type
 * sits in bits 59-63 and the inverted offset in bits 9-58. */
#define _PAGE_SWP_EXCLUSIVE (_AC(1, UL) << 3)
#define SWP_TYPE_BITS	5
#define SWP_OFFSET_FIRST_BIT 9
#define SWP_OFFSET_SHIFT (SWP_OFFSET_FIRST_BIT + SWP_TYPE_BITS)

/* A table one level down: present, writable, accessed, dirty (0x63), and the
 * same with the user bit (0x67). */
#define _KERNPG_TABLE_NOENC	(_PAGE_PRESENT | _PAGE_RW | _PAGE_ACCESSED | _PAGE_DIRTY)
#define _PAGE_TABLE_NOENC	(_KERNPG_TABLE_NOENC | _PAGE_USER)
/* A 2 MiB kernel page: 0xE3, and with the global bit 0x1E3. */
#define __PAGE_KERNEL_LARGE_EXEC_NOGLOBAL (_KERNPG_TABLE_NOENC | _PAGE_PSE)
#define __PAGE_KERNEL_LARGE_EXEC	(__PAGE_KERNEL_LARGE_EXEC_NOGLOBAL | _PAGE_GLOBAL)

/* Kernel data: present, writable, accessed, dirty, global, no-execute. */
#define __PAGE_KERNEL		(_PAGE_PRESENT | _PAGE_RW | _PAGE_ACCESSED | _PAGE_DIRTY | _PAGE_GLOBAL | _PAGE_NX)
/* Read-only kernel data: present, accessed, global, no-execute. */
#define __PAGE_KERNEL_RO	(_PAGE_PRESENT | _PAGE_ACCESSED | _PAGE_GLOBAL | _PAGE_NX)
/* Read-only executable: present, accessed, global. */
#define __PAGE_KERNEL_ROX	(_PAGE_PRESENT | _PAGE_ACCESSED | _PAGE_GLOBAL)
/* A 2 MiB kernel data page. */
#define __PAGE_KERNEL_LARGE	(__PAGE_KERNEL | _PAGE_PSE)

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
typedef unsigned long pgprotval_t;
typedef struct { pgdval_t pgd; } pgd_t;
typedef struct { p4dval_t p4d; } p4d_t;
typedef struct { pudval_t pud; } pud_t;
typedef struct { pmdval_t pmd; } pmd_t;
typedef struct { pteval_t pte; } pte_t;
typedef struct { pgprotval_t pgprot; } pgprot_t;

#define __pgprot(x)	((pgprot_t){ (x) })
#define pgprot_val(x)	((x).pgprot)

/* Levels, named in reports. */
enum pgtable_level {
	PGTABLE_LEVEL_PTE = 0,
	PGTABLE_LEVEL_PMD = 1,
	PGTABLE_LEVEL_PUD = 2,
	PGTABLE_LEVEL_P4D = 3,
	PGTABLE_LEVEL_PGD = 4,
};

/* The entry bits the hardware fixes. */
static_assert(_PAGE_PRESENT == 0x1 && _PAGE_RW == 0x2 && _PAGE_USER == 0x4);
static_assert(_PAGE_PWT == 0x8 && _PAGE_PCD == 0x10);
static_assert(_PAGE_ACCESSED == 0x20 && _PAGE_DIRTY == 0x40 && _PAGE_PSE == 0x80);
static_assert(_PAGE_GLOBAL == 0x100 && _PAGE_SPECIAL == 0x200);
static_assert(_PAGE_PAT == 0x80 && _PAGE_PAT_LARGE == 0x1000);
static_assert(_PAGE_SAVED_DIRTY == 1UL << 58 && _PAGE_NX == 1UL << 63);
static_assert(_PAGE_TABLE_NOENC == 0x67 && _KERNPG_TABLE_NOENC == 0x63);
static_assert(__PAGE_KERNEL == 0x8000000000000163UL && __PAGE_KERNEL_RO == 0x8000000000000121UL);
static_assert(__PAGE_KERNEL_LARGE == 0x80000000000001e3UL && __PAGE_KERNEL_ROX == 0x121);
static_assert(sizeof(pte_t) == 8 && sizeof(pmd_t) == 8 && sizeof(pud_t) == 8 &&
	      sizeof(p4d_t) == 8 && sizeof(pgd_t) == 8 && sizeof(pgprot_t) == 8);

/* Bits every present entry this kernel writes is limited to, and those of
 * kernel mappings; both all ones until start-up narrows them. */
extern pteval_t __supported_pte_mask;
extern pteval_t __default_kernel_pte_mask;
/* Physical-address bits of an entry: 2^52 - 1 by default. */
extern u64 physical_mask;

/* Protection values of the kernel's own mappings, masked with the default
 * kernel mask. */
#define PAGE_KERNEL		__pgprot(__PAGE_KERNEL & __default_kernel_pte_mask)
#define PAGE_KERNEL_RO		__pgprot(__PAGE_KERNEL_RO & __default_kernel_pte_mask)
#define PAGE_KERNEL_ROX		__pgprot(__PAGE_KERNEL_ROX & __default_kernel_pte_mask)
#define PAGE_KERNEL_LARGE	__pgprot(__PAGE_KERNEL_LARGE & __default_kernel_pte_mask)
#define PAGE_KERNEL_IO		PAGE_KERNEL
#define PAGE_NONE		__pgprot(_PAGE_PROTNONE | _PAGE_ACCESSED)

/* Cache modes, and their encoding in an entry's PWT (0x8), PCD (0x10) and
 * PAT (0x80; 0x1000 in a large entry) bits. */
enum page_cache_mode {
	_PAGE_CACHE_MODE_WB = 0,
	_PAGE_CACHE_MODE_WC = 1,
	_PAGE_CACHE_MODE_UC_MINUS = 2,
	_PAGE_CACHE_MODE_UC = 3,
	_PAGE_CACHE_MODE_WT = 4,
	_PAGE_CACHE_MODE_WP = 5,
	_PAGE_CACHE_MODE_NUM = 8,
};
static_assert(_PAGE_CACHE_MODE_WB == 0 && _PAGE_CACHE_MODE_WC == 1 && _PAGE_CACHE_MODE_UC_MINUS == 2 &&
	      _PAGE_CACHE_MODE_UC == 3 && _PAGE_CACHE_MODE_WT == 4 && _PAGE_CACHE_MODE_WP == 5);

#define _PAGE_CACHE_MASK	(_PAGE_PWT | _PAGE_PCD | _PAGE_PAT)
#define _PAGE_LARGE_CACHE_MASK	(_PAGE_PWT | _PAGE_PCD | _PAGE_PAT_LARGE)
static_assert(_PAGE_CACHE_MASK == 0x98);

/* Mode -> entry bits, and entry bits (PWT 1 | PCD 2 | PAT 4) -> mode; both
 * filled by the PAT set-up. */
extern u16 __cachemode2pte_tbl[_PAGE_CACHE_MODE_NUM];
extern u8 __pte2cachemode_tbl[8];

#define __pte2cm_idx(cb)                                                         \
	((((cb) >> (_PAGE_BIT_PAT - 2)) & 4) | (((cb) >> (_PAGE_BIT_PCD - 1)) & 2) | \
	 (((cb) >> _PAGE_BIT_PWT) & 1))
#define __cm_idx2pte(i)                                                          \
	((((i) & 4) << (_PAGE_BIT_PAT - 2)) | (((i) & 2) << (_PAGE_BIT_PCD - 1)) |   \
	 (((i) & 1) << _PAGE_BIT_PWT))

static inline unsigned long cachemode2protval(enum page_cache_mode pcm)
{
	if (pcm == _PAGE_CACHE_MODE_WB)
		return 0;
	return __cachemode2pte_tbl[pcm];
}
static inline pgprot_t cachemode2pgprot(enum page_cache_mode pcm)
{
	return __pgprot(cachemode2protval(pcm));
}
static inline enum page_cache_mode pgprot2cachemode(pgprot_t pgprot)
{
	unsigned long masked = pgprot_val(pgprot) & _PAGE_CACHE_MASK;

	if (masked == 0)
		return _PAGE_CACHE_MODE_WB;
	return static_cast<enum page_cache_mode>(__pte2cachemode_tbl[__pte2cm_idx(masked)]);
}
/* Records that PAT slot entry means mode in both tables. */
void update_cache_mode_entry(unsigned int entry, enum page_cache_mode cache);
bool x86_has_pat_wp(void);

#define _PAGE_NOCACHE		(cachemode2protval(_PAGE_CACHE_MODE_UC))
#define _PAGE_CACHE_WP		(cachemode2protval(_PAGE_CACHE_MODE_WP))
#define PAGE_KERNEL_NOCACHE	__pgprot((__PAGE_KERNEL | _PAGE_NOCACHE) & __default_kernel_pte_mask)
#endif
