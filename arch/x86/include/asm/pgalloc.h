/* Allocating and installing page-table pages. */
#pragma once

#include <asm/pgtable.h>
#include <vorex/gfp.h>
#include <vorex/mm.h>

/* Zeroed compound pages; user address spaces' tables are charged. */
#define GFP_PGTABLE_KERNEL	(GFP_KERNEL | __GFP_ZERO | __GFP_COMP)
#define GFP_PGTABLE_USER	(GFP_PGTABLE_KERNEL | __GFP_ACCOUNT)
static_assert(GFP_PGTABLE_KERNEL == 0x40dc0 && GFP_PGTABLE_USER == 0x440dc0);

typedef struct page *pgtable_t;

static inline struct ptdesc *page_ptdesc(struct page *page) { return reinterpret_cast<struct ptdesc *>(page); }
static inline struct page *ptdesc_page(struct ptdesc *pt) { return reinterpret_cast<struct page *>(pt); }
static inline void *ptdesc_address(struct ptdesc *pt) { return page_address(ptdesc_page(pt)); }
static inline struct ptdesc *virt_to_ptdesc(const void *x) { return page_ptdesc(virt_to_page(x)); }

static inline gfp_t pgtable_gfp(struct mm_struct *mm)
{
	return mm == &init_mm ? GFP_PGTABLE_KERNEL : GFP_PGTABLE_USER;
}

/* The node statistic of page-table pages (NR_PAGETABLE), by pages. */
void pagetable_nr_stat_add(long pages);
/* Free a table of the kernel's own address space (deferred). */
void pagetable_free_kernel(struct ptdesc *pt);

/* Make a fresh page a table of mm: its type, the statistic and, for the
 * kernel's tables, PT_kernel. A PMD table also gets its sharing count and,
 * in a user address space, its lock. */
void pagetable_ctor(struct mm_struct *mm, struct ptdesc *pt, unsigned int order, bool pmd);
/* Undo pagetable_ctor and free the page. */
void pagetable_dtor_free(struct ptdesc *pt, unsigned int order);

/* Install a missing table below an entry found empty; 0 or -ENOMEM. */
int __p4d_alloc(struct mm_struct *mm, pgd_t *pgd, unsigned long address);
int __pud_alloc(struct mm_struct *mm, p4d_t *p4d, unsigned long address);
int __pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address);
int __pte_alloc_kernel(pmd_t *pmd);

/* Top-level tables and PTE pages of address spaces. */
pgd_t *pgd_alloc(struct mm_struct *mm);
void pgd_free(struct mm_struct *mm, pgd_t *pgd);
struct mm_struct *pgd_page_get_mm(struct page *page);
pgtable_t pte_alloc_one(struct mm_struct *mm);
