// x86 page-table services: making entries writable, the fixmap pages, the
// PGD list with its lock, top-level and PTE table pages, huge page sizes for
// user mappings, huge kernel mappings for vmalloc and ioremap.
#include <asm/cpufeature.h>
#include <asm/fixmap.h>
#include <asm/mtrr.h>
#include <asm/pgalloc.h>
#include <asm/tlbflush.h>
#include <vorex/bitops.h>
#include <vorex/bug.h>
#include <vorex/list.h>
#include <vorex/printk.h>
#include <vorex/spinlock.h>
#include <vorex/string.h>

#include "mm_internal.h"

/* Orders walkers of the PGD list (see sync_global_pgds). */
DEFINE_SPINLOCK(pgd_lock);

pte_t pte_mkwrite(pte_t pte, struct vm_area_struct *vma)
{
	return __pte(clear_saveddirty(pte_val(pte) | _PAGE_RW));
}

pmd_t pmd_mkwrite(pmd_t pmd, struct vm_area_struct *vma)
{
	return __pmd(clear_saveddirty(pmd_val(pmd) | _PAGE_RW));
}

bool arch_hugetlb_valid_size(unsigned long size)
{
	if (size == PMD_SIZE)
		return true;
	if (size == PUD_SIZE && boot_cpu_has(X86_FEATURE_GBPAGES))
		return true;
	return false;
}

/* Number of fixmap entries set. */
static int fixmaps_set;

void __native_set_fixmap(enum fixed_addresses idx, pte_t pte)
{
	unsigned long address = __fix_to_virt(idx);

	if (idx >= __end_of_fixed_addresses) {
		BUG();
		return;
	}
	set_pte_vaddr(address, pte);
	fixmaps_set++;
}

void native_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags)
{
	/* Kernel mappings follow the default kernel mask. */
	pgprot_val(flags) &= __default_kernel_pte_mask;

	__native_set_fixmap(static_cast<enum fixed_addresses>(idx), pfn_pte(phys >> PAGE_SHIFT, flags));
}

/* ---- Top-level tables and the PGD list ---- */

/* The top-level tables of every address space but the kernel's. */
static LIST_HEAD(pgd_list);

void pgd_list_walk(void (*fn)(pgd_t *pgd, struct mm_struct *mm, void *arg), void *arg)
{
	struct ptdesc *pt;

	list_for_each_entry(pt, &pgd_list, pt_list)
		fn(static_cast<pgd_t *>(ptdesc_address(pt)), pt->pt_mm, arg);
}

/* With page-table isolation the user copy would double it. */
static unsigned int pgd_order(void)
{
	return cpu_feature_enabled(X86_FEATURE_PTI) ? 1 : 0;
}

pgd_t *pgd_alloc(struct mm_struct *mm)
{
	unsigned int order = pgd_order();
	struct page *page = alloc_pages(pgtable_gfp(mm), order);
	struct ptdesc *pt;
	pgd_t *pgd;

	if (!page)
		return nullptr;
	pt = page_ptdesc(page);
	__SetPageTable(page);
	pagetable_nr_stat_add(1L << order);
	if (mm == &init_mm)
		set_bit(PT_kernel, &pt->pt_flags.f);

	pgd = static_cast<pgd_t *>(ptdesc_address(pt));
	mm->pgd = pgd;
	if (pv_ops.mmu.pgd_alloc(mm) != 0) {
		pagetable_dtor_free(pt, order);
		return nullptr;
	}

	/* Copied and listed under the lock, so that no synchronisation sees a
	 * half-built table. */
	spin_lock(&pgd_lock);
	memcpy(pgd + KERNEL_PGD_BOUNDARY, swapper_pg_dir + KERNEL_PGD_BOUNDARY, KERNEL_PGD_PTRS * sizeof(pgd_t));
	pt->pt_mm = mm;
	list_add(&pt->pt_list, &pgd_list);
	spin_unlock(&pgd_lock);
	return pgd;
}

void pgd_free(struct mm_struct *mm, pgd_t *pgd)
{
	struct ptdesc *pt = virt_to_ptdesc(pgd);

	spin_lock(&pgd_lock);
	list_del(&pt->pt_list);
	spin_unlock(&pgd_lock);
	pt->pt_mm = nullptr;

	pv_ops.mmu.pgd_free(mm, pgd);
	pagetable_dtor_free(pt, pgd_order());
}

struct mm_struct *pgd_page_get_mm(struct page *page)
{
	return page_ptdesc(page)->pt_mm;
}

pgtable_t pte_alloc_one(struct mm_struct *mm)
{
	struct page *page = alloc_pages(pgtable_gfp(mm), 0);

	if (!page)
		return nullptr;
	pagetable_ctor(mm, page_ptdesc(page), 0, false);
	if (mm != &init_mm)
		spin_lock_init(&page_ptdesc(page)->ptl);
	return page;
}

/* ---- Huge kernel mappings (vmalloc and ioremap) ---- */

int p4d_set_huge(p4d_t *p4d, phys_addr_t addr, pgprot_t prot)
{
	return 0;
}

void p4d_clear_huge(p4d_t *p4d)
{
}

/* The large form of a 4 KiB protection: PAT bit moved, page-size bit set. */
static pgprot_t huge_prot(pgprot_t prot)
{
	return __pgprot(protval_4k_2_large(pgprot_val(prot)) | _PAGE_PSE);
}

int pud_set_huge(pud_t *pud, phys_addr_t addr, pgprot_t prot)
{
	u8 uniform;

	mtrr_type_lookup(addr, addr + PUD_SIZE, &uniform);
	if (!uniform)
		return 0;
	/* A populated table below stays: the caller maps with smaller pages. */
	if (pud_present(*pud) && !pud_leaf(*pud))
		return 0;
	set_pud(pud, pfn_pud(addr >> PAGE_SHIFT, huge_prot(prot)));
	return 1;
}

int pmd_set_huge(pmd_t *pmd, phys_addr_t addr, pgprot_t prot)
{
	u8 uniform;

	mtrr_type_lookup(addr, addr + PMD_SIZE, &uniform);
	if (!uniform) {
		pr_warn_once("%s: Cannot satisfy [mem %#010llx-%#010llx] with a huge-page mapping due to MTRR override.\n",
			     "pmd_set_huge", (unsigned long long)addr, (unsigned long long)(addr + PMD_SIZE));
		return 0;
	}
	if (pmd_present(*pmd) && !pmd_leaf(*pmd))
		return 0;
	set_pmd(pmd, pfn_pmd(addr >> PAGE_SHIFT, huge_prot(prot)));
	return 1;
}

int pud_clear_huge(pud_t *pud)
{
	if (pud_leaf(*pud)) {
		pud_clear(pud);
		return 1;
	}
	return 0;
}

int pmd_clear_huge(pmd_t *pmd)
{
	if (pmd_leaf(*pmd)) {
		pmd_clear(pmd);
		return 1;
	}
	return 0;
}

/* The caller has unmapped the range; the table below goes after the
 * paging-structure caches have dropped it. */
int pmd_free_pte_page(pmd_t *pmd, unsigned long addr)
{
	pte_t *pte = reinterpret_cast<pte_t *>(pmd_page_vaddr(*pmd));

	pmd_clear(pmd);
	flush_tlb_kernel_range(addr, addr + PAGE_SIZE - 1);
	pagetable_dtor_free(virt_to_ptdesc(pte), 0);
	return 1;
}

int pud_free_pmd_page(pud_t *pud, unsigned long addr)
{
	pmd_t *pmd = pud_pgtable(*pud);

	pud_clear(pud);
	flush_tlb_kernel_range(addr, addr + PAGE_SIZE - 1);

	/* The PMD table holds only table links (or nothing). */
	for (int i = 0; i < PTRS_PER_PMD; i++) {
		if (!pmd_none(pmd[i]))
			pagetable_dtor_free(virt_to_ptdesc(reinterpret_cast<void *>(pmd_page_vaddr(pmd[i]))), 0);
	}
	pagetable_dtor_free(virt_to_ptdesc(pmd), 0);
	return 1;
}
