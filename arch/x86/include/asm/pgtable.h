/*
 * Page-table entries: reading and writing them through the platform
 * operations, the tests the walkers make, making entries from frame numbers
 * and protections and taking them apart, and finding the entry of an
 * address at each level.
 */
#pragma once

#include <asm/cpufeature.h>
#include <asm/page.h>
#include <asm/paravirt_types.h>
#include <asm/pgtable_types.h>
#include <asm/setup.h>
#include <vorex/bug.h>
#include <vorex/mm_types.h>
#include <vorex/types.h>

struct mm_struct;
struct vm_area_struct;

extern struct mm_struct init_mm;

/* ---- Conversions and stores through the platform table ---- */

static inline pte_t __pte(pteval_t v) { return pv_ops.mmu.make_pte(v); }
static inline pmd_t __pmd(pmdval_t v) { return pv_ops.mmu.make_pmd(v); }
static inline pud_t __pud(pudval_t v) { return pv_ops.mmu.make_pud(v); }
static inline p4d_t __p4d(p4dval_t v) { return pv_ops.mmu.make_p4d(v); }
static inline pgd_t __pgd(pgdval_t v) { return pv_ops.mmu.make_pgd(v); }
static inline pteval_t pte_val(pte_t pte) { return pv_ops.mmu.pte_val(pte); }
static inline pmdval_t pmd_val(pmd_t pmd) { return pv_ops.mmu.pmd_val(pmd); }
static inline pudval_t pud_val(pud_t pud) { return pv_ops.mmu.pud_val(pud); }
static inline p4dval_t p4d_val(p4d_t p4d) { return pv_ops.mmu.p4d_val(p4d); }
static inline pgdval_t pgd_val(pgd_t pgd) { return pv_ops.mmu.pgd_val(pgd); }
static inline void set_pte(pte_t *ptep, pte_t pte) { pv_ops.mmu.set_pte(ptep, pte); }
static inline void set_pmd(pmd_t *pmdp, pmd_t pmd) { pv_ops.mmu.set_pmd(pmdp, pmd); }
static inline void set_pud(pud_t *pudp, pud_t pud) { pv_ops.mmu.set_pud(pudp, pud); }
static inline void set_p4d(p4d_t *p4dp, p4d_t p4d) { pv_ops.mmu.set_p4d(p4dp, p4d); }
static inline void set_pgd(pgd_t *pgdp, pgd_t pgd) { pv_ops.mmu.set_pgd(pgdp, pgd); }
static inline void pte_clear(struct mm_struct *, unsigned long, pte_t *ptep) { set_pte(ptep, __pte(0)); }
static inline void pmd_clear(pmd_t *pmdp) { set_pmd(pmdp, __pmd(0)); }
static inline void pud_clear(pud_t *pudp) { set_pud(pudp, __pud(0)); }
static inline void p4d_clear(p4d_t *p4dp) { set_p4d(p4dp, __p4d(0)); }
static inline void pgd_clear(pgd_t *pgdp)
{
	if (pgtable_l5_enabled())
		set_pgd(pgdp, __pgd(0));
}
static inline void paravirt_alloc_pte(struct mm_struct *mm, unsigned long pfn) { pv_ops.mmu.alloc_pte(mm, pfn); }
static inline void paravirt_alloc_pmd(struct mm_struct *mm, unsigned long pfn) { pv_ops.mmu.alloc_pmd(mm, pfn); }
static inline void paravirt_alloc_pud(struct mm_struct *mm, unsigned long pfn) { pv_ops.mmu.alloc_pud(mm, pfn); }
static inline void paravirt_alloc_p4d(struct mm_struct *mm, unsigned long pfn) { pv_ops.mmu.alloc_p4d(mm, pfn); }
static inline void arch_enter_lazy_mmu_mode(void) { pv_ops.mmu.lazy_mode.enter(); }
static inline void arch_leave_lazy_mmu_mode(void) { pv_ops.mmu.lazy_mode.leave(); }

/* ---- Frame-number fields and flags ---- */

static inline u64 pte_pfn_mask(void) { return physical_mask & PAGE_MASK; }
static inline u64 pmd_pfn_mask(pmdval_t v) { return physical_mask & ((v & _PAGE_PSE) ? PMD_MASK : PAGE_MASK); }
static inline u64 pud_pfn_mask(pudval_t v) { return physical_mask & ((v & _PAGE_PSE) ? PUD_MASK : PAGE_MASK); }

static inline pteval_t pte_flags(pte_t pte) { return pte_val(pte) & ~pte_pfn_mask(); }
static inline pmdval_t pmd_flags(pmd_t pmd) { return pmd_val(pmd) & ~pmd_pfn_mask(pmd_val(pmd)); }
static inline pudval_t pud_flags(pud_t pud) { return pud_val(pud) & ~pud_pfn_mask(pud_val(pud)); }
static inline p4dval_t p4d_flags(p4d_t p4d) { return p4d_val(p4d) & ~pte_pfn_mask(); }
static inline pgdval_t pgd_flags(pgd_t pgd) { return pgd_val(pgd) & ~pte_pfn_mask(); }

/* A not-present, non-empty entry holds its frame number inverted. */
static inline bool __pte_needs_invert(u64 v) { return v && !(v & _PAGE_PRESENT); }
static inline u64 protnone_mask(u64 v) { return __pte_needs_invert(v) ? ~0UL : 0; }

static inline unsigned long pte_pfn(pte_t pte)
{
	pteval_t v = pte_val(pte);
	v ^= protnone_mask(v);
	return (v & physical_mask) >> PAGE_SHIFT;
}

static inline unsigned long pmd_pfn(pmd_t pmd)
{
	pmdval_t v = pmd_val(pmd);
	v ^= protnone_mask(v);
	return (v & pmd_pfn_mask(v)) >> PAGE_SHIFT;
}

static inline unsigned long pud_pfn(pud_t pud)
{
	pudval_t v = pud_val(pud);
	v ^= protnone_mask(v);
	return (v & pud_pfn_mask(v)) >> PAGE_SHIFT;
}

static inline unsigned long p4d_pfn(p4d_t p4d) { return (p4d_val(p4d) & pte_pfn_mask()) >> PAGE_SHIFT; }
static inline unsigned long pgd_pfn(pgd_t pgd) { return (pgd_val(pgd) & pte_pfn_mask()) >> PAGE_SHIFT; }

/* ---- Tests ---- */

#define _PAGE_KNL_ERRATUM_MASK (_PAGE_DIRTY | _PAGE_ACCESSED)

static inline int pte_none(pte_t pte) { return !(pte_val(pte) & ~_PAGE_KNL_ERRATUM_MASK); }
static inline int pmd_none(pmd_t pmd) { return !(pmd_val(pmd) & ~_PAGE_KNL_ERRATUM_MASK); }
static inline int pud_none(pud_t pud) { return !(pud_val(pud) & ~_PAGE_KNL_ERRATUM_MASK); }
static inline int p4d_none(p4d_t p4d) { return !(p4d_val(p4d) & ~_PAGE_KNL_ERRATUM_MASK); }
/* With four levels the pgd entry is the p4d entry: never empty here. */
static inline int pgd_none(pgd_t pgd)
{
	return pgtable_l5_enabled() && !(pgd_val(pgd) & ~_PAGE_KNL_ERRATUM_MASK);
}

static inline int pte_present(pte_t pte) { return !!(pte_flags(pte) & (_PAGE_PRESENT | _PAGE_PROTNONE)); }
static inline int pmd_present(pmd_t pmd) { return !!(pmd_flags(pmd) & (_PAGE_PRESENT | _PAGE_PROTNONE | _PAGE_PSE)); }
static inline int pud_present(pud_t pud) { return !!(pud_flags(pud) & _PAGE_PRESENT); }
static inline int p4d_present(p4d_t p4d) { return !!(p4d_flags(p4d) & _PAGE_PRESENT); }
static inline int pgd_present(pgd_t pgd)
{
	if (!pgtable_l5_enabled())
		return 1;
	return pgd_flags(pgd) & _PAGE_PRESENT;
}

static inline int pgd_bad(pgd_t pgd)
{
	if (!pgtable_l5_enabled())
		return 0;
	return (pgd_flags(pgd) & ~(_PAGE_USER | _PAGE_NX)) != _KERNPG_TABLE_NOENC;
}
static inline int p4d_bad(p4d_t p4d) { return !!((p4d_flags(p4d) & ~(_PAGE_TABLE_NOENC | _PAGE_NX)) != 0); }
static inline int pud_bad(pud_t pud) { return !!((pud_flags(pud) & ~_PAGE_TABLE_NOENC) != 0); }
static inline int pmd_bad(pmd_t pmd)
{
	return (pmd_flags(pmd) & ~(_PAGE_USER | _PAGE_ACCESSED)) != (_KERNPG_TABLE_NOENC & ~_PAGE_ACCESSED);
}

static inline int pmd_leaf(pmd_t pmd) { return !!(pmd_val(pmd) & _PAGE_PSE); }
static inline int pud_leaf(pud_t pud) { return !!(pud_val(pud) & _PAGE_PSE); }


static inline bool shstk_enabled(void) { return boot_cpu_has(X86_FEATURE_USER_SHSTK); }

static inline int pte_write(pte_t pte)
{
	pteval_t f = pte_flags(pte);
	return (f & _PAGE_RW) || (shstk_enabled() && (f & (_PAGE_RW | _PAGE_DIRTY)) == _PAGE_DIRTY);
}

static inline int pmd_write(pmd_t pmd)
{
	pmdval_t f = pmd_flags(pmd);
	return (f & _PAGE_RW) ||
	       (shstk_enabled() && (f & (_PAGE_RW | _PAGE_DIRTY | _PAGE_PSE)) == (_PAGE_DIRTY | _PAGE_PSE));
}

static inline int pte_special(pte_t pte) { return !!(pte_flags(pte) & _PAGE_SPECIAL); }
static inline int pte_young(pte_t pte) { return !!(pte_flags(pte) & _PAGE_ACCESSED); }
static inline int pte_dirty(pte_t pte) { return !!(pte_flags(pte) & (_PAGE_DIRTY | _PAGE_SAVED_DIRTY)); }
static inline int pmd_dirty(pmd_t pmd) { return !!(pmd_flags(pmd) & (_PAGE_DIRTY | _PAGE_SAVED_DIRTY)); }

/* ---- Making entries ---- */

/* A non-writable dirty entry keeps its dirty mark in bit 58, so ordinary
 * code never produces the shadow-stack encoding. */
static inline u64 mksaveddirty_shift(u64 v)
{
	if (!(v & _PAGE_RW)) {
		v |= ((v >> _PAGE_BIT_DIRTY) & 1) << _PAGE_BIT_SAVED_DIRTY;
		v &= ~_PAGE_DIRTY;
	}
	return v;
}

/* Undo the rule when an entry becomes writable again. */
static inline u64 clear_saveddirty(u64 v)
{
	if (v & _PAGE_SAVED_DIRTY) {
		v &= ~_PAGE_SAVED_DIRTY;
		v |= _PAGE_DIRTY;
	}
	return v;
}

static inline pte_t pte_mkdirty(pte_t pte) { return __pte(mksaveddirty_shift(pte_val(pte) | _PAGE_DIRTY)); }
static inline pmd_t pmd_mkdirty(pmd_t pmd) { return __pmd(mksaveddirty_shift(pmd_val(pmd) | _PAGE_DIRTY)); }
static inline pte_t pte_mkyoung(pte_t pte) { return __pte(pte_val(pte) | _PAGE_ACCESSED); }
pte_t pte_mkwrite(pte_t pte, struct vm_area_struct *vma);
pmd_t pmd_mkwrite(pmd_t pmd, struct vm_area_struct *vma);

/* Dirty without writable asks for the shadow-stack form: warned once, made
 * anyway. */
static inline void check_pgprot(pgprot_t prot)
{
	WARN_ON_ONCE((pgprot_val(prot) & (_PAGE_DIRTY | _PAGE_RW)) == _PAGE_DIRTY);
}

/* The frame field of a new entry: masked to the supported bits when present,
 * inverted when not present and not empty. */
static inline u64 flip_protnone_guard(u64 oldval, u64 val, u64 mask)
{
	if (__pte_needs_invert(oldval) == __pte_needs_invert(val))
		return val;
	return val ^ mask;
}

static inline pgprotval_t massage_pgprot(pgprot_t prot)
{
	pgprotval_t v = pgprot_val(prot);
	if (v & _PAGE_PRESENT)
		v &= __supported_pte_mask;
	return v;
}

static inline pte_t pfn_pte(unsigned long pfn, pgprot_t prot)
{
	u64 pfnv = ((u64)pfn << PAGE_SHIFT) & physical_mask;
	pgprotval_t p;

	check_pgprot(prot);
	if (!pgprot_val(prot))
		return __pte(pfnv);
	p = massage_pgprot(prot);
	if (!(p & _PAGE_PRESENT))
		pfnv = ~pfnv & physical_mask & PAGE_MASK;
	return __pte(pfnv | p);
}

/* A large-page entry value: the frame aligned to mask, inverted when not present. */
static inline u64 pfn_large_val(unsigned long pfn, pgprot_t prot, u64 mask)
{
	u64 pfnv = ((u64)pfn << PAGE_SHIFT) & physical_mask & mask;
	pgprotval_t p;

	check_pgprot(prot);
	p = massage_pgprot(prot);
	if (p && !(p & _PAGE_PRESENT))
		pfnv = ~pfnv & physical_mask & mask;
	return pfnv | p;
}

static inline pmd_t pfn_pmd(unsigned long pfn, pgprot_t prot)
{
	return __pmd(pfn_large_val(pfn, prot, PMD_MASK));
}

static inline pud_t pfn_pud(unsigned long pfn, pgprot_t prot)
{
	return __pud(pfn_large_val(pfn, prot, PUD_MASK));
}

/* Protection of a 4 KiB entry as a large one: the PAT bit moves from bit 7
 * to bit 12 (bit 7 is the page size there). */
static inline pgprotval_t protval_4k_2_large(pgprotval_t v)
{
	return (v & ~(_PAGE_PAT | _PAGE_PAT_LARGE)) | ((v & _PAGE_PAT) << (_PAGE_BIT_PAT_LARGE - _PAGE_BIT_PAT));
}
static inline pgprot_t pgprot_4k_2_large(pgprot_t p) { return __pgprot(protval_4k_2_large(pgprot_val(p))); }
static inline pgprotval_t protval_large_2_4k(pgprotval_t v)
{
	return (v & ~(_PAGE_PAT | _PAGE_PAT_LARGE)) | ((v & _PAGE_PAT_LARGE) >> (_PAGE_BIT_PAT_LARGE - _PAGE_BIT_PAT));
}
static inline pgprot_t pgprot_large_2_4k(pgprot_t p) { return __pgprot(protval_large_2_4k(pgprot_val(p))); }

/* ---- Swap-format entries ---- */

#define SWP_MIGRATION_READ		28
#define SWP_MIGRATION_READ_EXCLUSIVE	29
#define SWP_MIGRATION_WRITE		30
#define SWP_PTE_MARKER			31
#define SWP_TYPE_SHIFT			58
#define PTE_MARKER_UFFD_WP		(1UL << 0)
#define PTE_MARKER_POISONED		(1UL << 1)
#define PTE_MARKER_GUARD		(1UL << 2)

static inline swp_entry_t pte_to_swp_entry(pte_t pte)
{
	u64 v = pte_val(pte) & ~_PAGE_SWP_EXCLUSIVE;
	unsigned long type = v >> (64 - SWP_TYPE_BITS);
	unsigned long offset = (~v << SWP_TYPE_BITS) >> SWP_OFFSET_SHIFT;
	return (swp_entry_t){ (type << SWP_TYPE_SHIFT) | offset };
}

static inline pte_t swp_entry_to_pte(swp_entry_t e)
{
	unsigned long type = e.val >> SWP_TYPE_SHIFT;
	unsigned long offset = e.val & ((1UL << SWP_TYPE_SHIFT) - 1);
	return __pte((~offset << SWP_OFFSET_SHIFT >> SWP_TYPE_BITS) | (type << (64 - SWP_TYPE_BITS)));
}

static inline unsigned int swp_type(swp_entry_t e) { return e.val >> SWP_TYPE_SHIFT; }
static inline unsigned long swp_offset(swp_entry_t e) { return e.val & ((1UL << SWP_TYPE_SHIFT) - 1); }
static inline bool is_migration_entry(swp_entry_t e)
{
	return swp_type(e) >= SWP_MIGRATION_READ && swp_type(e) <= SWP_MIGRATION_WRITE;
}
/* The frame of a migration entry: 40 bits with five levels, 34 with four. */
static inline unsigned long swp_offset_pfn(swp_entry_t e)
{
	unsigned int bits = pgtable_l5_enabled() ? 40 : 34;
	return swp_offset(e) & ((1UL << bits) - 1);
}

/* ---- Levels ---- */

static inline unsigned long pgd_index(unsigned long a) { return (a >> pgdir_shift) & (PTRS_PER_PGD - 1); }
static inline unsigned long p4d_index(unsigned long a) { return (a >> P4D_SHIFT) & (ptrs_per_p4d - 1); }
static inline unsigned long pud_index(unsigned long a) { return (a >> PUD_SHIFT) & (PTRS_PER_PUD - 1); }
static inline unsigned long pmd_index(unsigned long a) { return (a >> PMD_SHIFT) & (PTRS_PER_PMD - 1); }
static inline unsigned long pte_index(unsigned long a) { return (a >> PAGE_SHIFT) & (PTRS_PER_PTE - 1); }

static inline unsigned long pgd_page_vaddr(pgd_t pgd) { return (unsigned long)__va(pgd_val(pgd) & pte_pfn_mask()); }
static inline pud_t *p4d_pgtable(p4d_t p4d) { return (pud_t *)__va(p4d_val(p4d) & pte_pfn_mask()); }
static inline pmd_t *pud_pgtable(pud_t pud) { return (pmd_t *)__va(pud_val(pud) & pud_pfn_mask(pud_val(pud))); }
static inline unsigned long pmd_page_vaddr(pmd_t pmd) { return (unsigned long)__va(pmd_val(pmd) & pmd_pfn_mask(pmd_val(pmd))); }

static inline pgd_t *pgd_offset_pgd(pgd_t *pgd, unsigned long a) { return pgd + pgd_index(a); }

/* With four levels the p4d entry is the pgd entry itself. */
static inline p4d_t *p4d_offset(pgd_t *pgd, unsigned long a)
{
	if (!pgtable_l5_enabled())
		return (p4d_t *)pgd;
	return (p4d_t *)pgd_page_vaddr(*pgd) + p4d_index(a);
}
static inline pud_t *pud_offset(p4d_t *p4d, unsigned long a) { return p4d_pgtable(*p4d) + pud_index(a); }
static inline pmd_t *pmd_offset(pud_t *pud, unsigned long a) { return pud_pgtable(*pud) + pmd_index(a); }
static inline pte_t *pte_offset_kernel(pmd_t *pmd, unsigned long a) { return (pte_t *)pmd_page_vaddr(*pmd) + pte_index(a); }

/* Link a lower table into an entry: its physical address | 0x67. */
static inline void pmd_populate_kernel(struct mm_struct *mm, pmd_t *pmd, pte_t *pte)
{
	paravirt_alloc_pte(mm, __pa(pte) >> PAGE_SHIFT);
	set_pmd(pmd, __pmd(__pa(pte) | _PAGE_TABLE_NOENC));
}
static inline void pud_populate(struct mm_struct *mm, pud_t *pud, pmd_t *pmd)
{
	paravirt_alloc_pmd(mm, __pa(pmd) >> PAGE_SHIFT);
	set_pud(pud, __pud(__pa(pmd) | _PAGE_TABLE_NOENC));
}
static inline void p4d_populate(struct mm_struct *mm, p4d_t *p4d, pud_t *pud)
{
	paravirt_alloc_pud(mm, __pa(pud) >> PAGE_SHIFT);
	set_p4d(p4d, __p4d(__pa(pud) | _PAGE_TABLE_NOENC));
}
static inline void pgd_populate(struct mm_struct *mm, pgd_t *pgd, p4d_t *p4d)
{
	if (!pgtable_l5_enabled())
		return;
	paravirt_alloc_p4d(mm, __pa(p4d) >> PAGE_SHIFT);
	set_pgd(pgd, __pgd(__pa(p4d) | _PAGE_TABLE_NOENC));
}

/* ---- Kernel address-space layout ---- */

#define KERNEL_PGD_BOUNDARY	273	/* the direct map's slot */
#define KERNEL_PGD_PTRS		(PTRS_PER_PGD - KERNEL_PGD_BOUNDARY)
#define VMALLOC_START		vmalloc_base
#define VMALLOC_SIZE_TB		(pgtable_l5_enabled() ? 12800UL : 32UL)
#define VMALLOC_END		(VMALLOC_START + (VMALLOC_SIZE_TB << 40) - 1)
#define VMEMMAP_START		vmemmap_base

/* The reference top-level table of the kernel's own address space. */
extern "C" pgdval_t init_top_pgt[PTRS_PER_PGD];
#define swapper_pg_dir ((pgd_t *)init_top_pgt)

/* Kernel mappings and their synchronisation. */
void set_pte_vaddr(unsigned long vaddr, pte_t pteval);
void set_pte_vaddr_p4d(p4d_t *p4d_page, unsigned long vaddr, pte_t new_pte);
void set_pte_vaddr_pud(pud_t *pud_page, unsigned long vaddr, pte_t new_pte);
pmd_t *populate_extra_pmd(unsigned long vaddr);
pte_t *populate_extra_pte(unsigned long vaddr);
void sync_global_pgds(unsigned long start, unsigned long end);
void arch_sync_kernel_mappings(unsigned long start, unsigned long end);
bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn);
bool __virt_addr_valid(unsigned long x);
pgprot_t vm_get_page_prot(unsigned long vm_flags);
bool arch_hugetlb_valid_size(unsigned long size);

/* Large kernel mappings for vmalloc and ioremap: 1 when done, 0 when the
 * caller must map with smaller pages. */
int p4d_set_huge(p4d_t *p4d, phys_addr_t addr, pgprot_t prot);
int pud_set_huge(pud_t *pud, phys_addr_t addr, pgprot_t prot);
int pmd_set_huge(pmd_t *pmd, phys_addr_t addr, pgprot_t prot);
/* Clear a large entry: 1 if it was one, else the entry stays. */
void p4d_clear_huge(p4d_t *p4d);
int pud_clear_huge(pud_t *pud);
int pmd_clear_huge(pmd_t *pmd);
/* Free the table below an entry so a large page can take its place. */
int pud_free_pmd_page(pud_t *pud, unsigned long addr);
int pmd_free_pte_page(pmd_t *pmd, unsigned long addr);
