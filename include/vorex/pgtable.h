/*
 * Page-table operations shared by the memory code above the architecture:
 * corrupt upper entries, PTE tables kept in reserve under huge PMD mappings,
 * mapping a PTE table against concurrent freeing and collapse, and the
 * deferred freeing of page-table pages.
 */
#pragma once

#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <vorex/rcupdate.h>
#include <vorex/spinlock.h>

/* Report a corrupt entry and clear it (the top level only with five levels). */
void pgd_clear_bad(pgd_t *pgd);
void p4d_clear_bad(p4d_t *p4d);
void pud_clear_bad(pud_t *pud);
void pmd_clear_bad(pmd_t *pmd);

/* Check an upper entry before descending: a corrupt one is reported,
 * cleared, and counts as empty. */
static inline int pgd_none_or_clear_bad(pgd_t *pgd)
{
	if (pgd_none(*pgd))
		return 1;
	if (unlikely(pgd_bad(*pgd))) {
		pgd_clear_bad(pgd);
		return 1;
	}
	return 0;
}
static inline int p4d_none_or_clear_bad(p4d_t *p4d)
{
	if (p4d_none(*p4d))
		return 1;
	if (unlikely(p4d_bad(*p4d))) {
		p4d_clear_bad(p4d);
		return 1;
	}
	return 0;
}
static inline int pud_none_or_clear_bad(pud_t *pud)
{
	if (pud_none(*pud))
		return 1;
	if (unlikely(pud_bad(*pud))) {
		pud_clear_bad(pud);
		return 1;
	}
	return 0;
}
static inline int pmd_none_or_clear_bad(pmd_t *pmd)
{
	if (pmd_none(*pmd))
		return 1;
	if (unlikely(pmd_bad(*pmd))) {
		pmd_clear_bad(pmd);
		return 1;
	}
	return 0;
}

static inline int pmd_same(pmd_t a, pmd_t b) { return pmd_val(a) == pmd_val(b); }
/* One read of an entry other CPUs may change. */
static inline pmd_t pmdp_get_lockless(pmd_t *pmdp) { return __pmd(READ_ONCE(pmdp->pmd)); }

/* A non-present PMD entry in swap form naming a page under migration. */
static inline bool is_pmd_migration_entry(pmd_t pmd)
{
	return !pmd_present(pmd) && is_migration_entry(pte_to_swp_entry(__pte(pmd_val(pmd))));
}

/* The descriptor of the PMD table holding an entry, and its lock. */
static inline struct ptdesc *pmd_ptdesc(pmd_t *pmd)
{
	return virt_to_ptdesc(reinterpret_cast<void *>(reinterpret_cast<unsigned long>(pmd) & PAGE_MASK));
}
static inline spinlock_t *pmd_lockptr(struct mm_struct *mm, pmd_t *pmd)
{
	return mm == &init_mm ? &mm->page_table_lock : &pmd_ptdesc(pmd)->ptl;
}
/* The lock of the PTE table a PMD value names. */
static inline spinlock_t *pte_lockptr(struct mm_struct *mm, pmd_t *pmdval)
{
	return &virt_to_ptdesc(reinterpret_cast<void *>(pmd_page_vaddr(*pmdval)))->ptl;
}

/* PTE tables kept in reserve under a PMD table (its lock held). */
void pgtable_trans_huge_deposit(struct mm_struct *mm, pmd_t *pmdp, pgtable_t pgtable);
pgtable_t pgtable_trans_huge_withdraw(struct mm_struct *mm, pmd_t *pmdp);

/* Map the PTE of addr when the PMD entry points to a PTE table; the caller
 * must not sleep until pte_unmap. */
pte_t *___pte_offset_map(pmd_t *pmd, unsigned long addr, pmd_t *pmdvalp);
pte_t *pte_offset_map_ro_nolock(struct mm_struct *mm, pmd_t *pmd, unsigned long addr, spinlock_t **ptlp);
pte_t *pte_offset_map_rw_nolock(struct mm_struct *mm, pmd_t *pmd, unsigned long addr, pmd_t *pmdvalp,
				spinlock_t **ptlp);
pte_t *__pte_offset_map_lock(struct mm_struct *mm, pmd_t *pmd, unsigned long addr, spinlock_t **ptlp);
static inline pte_t *pte_offset_map(pmd_t *pmd, unsigned long addr) { return ___pte_offset_map(pmd, addr, nullptr); }
static inline void pte_unmap(pte_t *pte) { rcu_read_unlock(); }
static inline void pte_unmap_unlock(pte_t *pte, spinlock_t *ptl)
{
	spin_unlock(ptl);
	pte_unmap(pte);
}

/* Free a detached PTE table after an RCU grace period. */
void pte_free_defer(struct mm_struct *mm, pgtable_t pgtable);

/* Free a kernel page-table page once IOMMUs sharing the tables forgot it;
 * during boot the pages wait for kernel_pgtable_drain_early. */
void pagetable_free_kernel(struct ptdesc *pt);
int kernel_pgtable_drain_early(void);
