// Allocating missing page tables below an empty entry. Two walkers may both
// find the entry empty; the entry is tested again under the level's lock and
// the loser frees its page.
#include <asm/pgalloc.h>
#include <vorex/bitops.h>
#include <vorex/errno.h>
#include <vorex/mm_types.h>

void pagetable_ctor(struct mm_struct *mm, struct ptdesc *pt, unsigned int order, bool pmd)
{
	unsigned long flags;

	if (pmd && mm != &init_mm) {
		pt->pmd_huge_pte = nullptr;
		spin_lock_init(&pt->ptl);
	}
	if (pmd)
		atomic_set(&pt->pt_share_count, 0);
	__SetPageTable(ptdesc_page(pt));
	local_irq_save(flags);
	pagetable_nr_stat_add(1L << order);
	local_irq_restore(flags);
	if (mm == &init_mm)
		set_bit(PT_kernel, &pt->pt_flags.f);
}

void pagetable_dtor_free(struct ptdesc *pt, unsigned int order)
{
	unsigned long flags;

	__clear_page_type(ptdesc_page(pt));
	local_irq_save(flags);
	pagetable_nr_stat_add(-(1L << order));
	local_irq_restore(flags);
	if (test_and_clear_bit(PT_kernel, &pt->pt_flags.f))
		pagetable_free_kernel(pt);
	else
		__free_pages(ptdesc_page(pt), order);
}

static struct ptdesc *new_table(struct mm_struct *mm, bool pmd)
{
	struct page *page = alloc_pages(pgtable_gfp(mm), 0);

	if (!page)
		return nullptr;
	pagetable_ctor(mm, page_ptdesc(page), 0, pmd);
	return page_ptdesc(page);
}

int __pte_alloc_kernel(pmd_t *pmd)
{
	struct ptdesc *pt = new_table(&init_mm, false);
	bool used = false;

	if (!pt)
		return -ENOMEM;

	spin_lock(&init_mm.page_table_lock);
	if (pmd_none(*pmd)) {
		/* The zeroed table is visible before the entry naming it. */
		__atomic_thread_fence(__ATOMIC_RELEASE);
		pmd_populate_kernel(&init_mm, pmd, static_cast<pte_t *>(ptdesc_address(pt)));
		used = true;
	}
	spin_unlock(&init_mm.page_table_lock);

	if (!used)
		pagetable_dtor_free(pt, 0);
	return 0;
}

int __pmd_alloc(struct mm_struct *mm, pud_t *pud, unsigned long address)
{
	struct ptdesc *pt = new_table(mm, true);
	bool used = false;

	if (!pt)
		return -ENOMEM;

	spin_lock(&mm->page_table_lock);
	if (!pud_present(*pud)) {
		atomic64_add(PAGE_SIZE, &mm->pgtables_bytes);
		__atomic_thread_fence(__ATOMIC_RELEASE);
		pud_populate(mm, pud, static_cast<pmd_t *>(ptdesc_address(pt)));
		used = true;
	}
	spin_unlock(&mm->page_table_lock);

	if (!used)
		pagetable_dtor_free(pt, 0);
	return 0;
}

int __pud_alloc(struct mm_struct *mm, p4d_t *p4d, unsigned long address)
{
	struct ptdesc *pt = new_table(mm, false);
	bool used = false;

	if (!pt)
		return -ENOMEM;

	spin_lock(&mm->page_table_lock);
	if (!p4d_present(*p4d)) {
		atomic64_add(PAGE_SIZE, &mm->pgtables_bytes);
		__atomic_thread_fence(__ATOMIC_RELEASE);
		p4d_populate(mm, p4d, static_cast<pud_t *>(ptdesc_address(pt)));
		used = true;
	}
	spin_unlock(&mm->page_table_lock);

	if (!used)
		pagetable_dtor_free(pt, 0);
	return 0;
}

/* With four levels the pgd entry always counts as present: the page goes
 * back at once (callers do not get here then). */
int __p4d_alloc(struct mm_struct *mm, pgd_t *pgd, unsigned long address)
{
	struct ptdesc *pt = new_table(mm, false);
	bool used = false;

	if (!pt)
		return -ENOMEM;

	spin_lock(&mm->page_table_lock);
	if (!pgd_present(*pgd)) {
		__atomic_thread_fence(__ATOMIC_RELEASE);
		pgd_populate(mm, pgd, static_cast<p4d_t *>(ptdesc_address(pt)));
		used = true;
	}
	spin_unlock(&mm->page_table_lock);

	if (!used)
		pagetable_dtor_free(pt, 0);
	return 0;
}
