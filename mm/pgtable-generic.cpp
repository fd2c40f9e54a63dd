// Page-table helpers shared by the memory code: corrupt upper entries, PTE
// tables in reserve under huge PMD mappings, lockless and locked mapping of
// PTE tables, deferred freeing of detached tables and of kernel tables.
#include <vorex/bug.h>
#include <vorex/container_of.h>
#include <vorex/init.h>
#include <vorex/iommu.h>
#include <vorex/list.h>
#include <vorex/mm.h>
#include <vorex/pgtable.h>
#include <vorex/printk.h>
#include <vorex/start_kernel.h>
#include <vorex/workqueue.h>

/* The reporting location named in corrupt-entry messages. */
#define PGTABLE_FILE "mm/pgtable-generic.cpp"

void pgd_clear_bad(pgd_t *pgd)
{
	pr_err("%s:%d: bad pgd %p(%016lx)\n", PGTABLE_FILE, __LINE__, pgd, pgd_val(*pgd));
	/* With four levels the top level is folded into the next: report only. */
	pgd_clear(pgd);
}

void p4d_clear_bad(p4d_t *p4d)
{
	pr_err("%s:%d: bad p4d %p(%016lx)\n", PGTABLE_FILE, __LINE__, p4d, p4d_val(*p4d));
	p4d_clear(p4d);
}

void pud_clear_bad(pud_t *pud)
{
	pr_err("%s:%d: bad pud %p(%016lx)\n", PGTABLE_FILE, __LINE__, pud, pud_val(*pud));
	pud_clear(pud);
}

void pmd_clear_bad(pmd_t *pmd)
{
	pr_err("%s:%d: bad pmd %p(%016lx)\n", PGTABLE_FILE, __LINE__, pmd, pmd_val(*pmd));
	pmd_clear(pmd);
}

/* ---- PTE tables in reserve under a PMD table ---- */

/* The ring is linked through the reserved tables' own list links; the PMD
 * table's pmd_huge_pte names the last one deposited. */
void pgtable_trans_huge_deposit(struct mm_struct *mm, pmd_t *pmdp, pgtable_t pgtable)
{
	struct ptdesc *pmd_pt = pmd_ptdesc(pmdp);
	struct ptdesc *pt = page_ptdesc(pgtable);

	BUG_ON(!spin_is_locked(pmd_lockptr(mm, pmdp)));
	if (!pmd_pt->pmd_huge_pte)
		INIT_LIST_HEAD(&pt->pt_list);
	else
		list_add(&pt->pt_list, &page_ptdesc(pmd_pt->pmd_huge_pte)->pt_list);
	pmd_pt->pmd_huge_pte = pgtable;
}

pgtable_t pgtable_trans_huge_withdraw(struct mm_struct *mm, pmd_t *pmdp)
{
	struct ptdesc *pmd_pt = pmd_ptdesc(pmdp);
	pgtable_t pgtable = pmd_pt->pmd_huge_pte;
	struct ptdesc *pt = page_ptdesc(pgtable);
	struct ptdesc *next;

	BUG_ON(!spin_is_locked(pmd_lockptr(mm, pmdp)));
	next = list_first_entry_or_null(&pt->pt_list, &ptdesc::pt_list);
	pmd_pt->pmd_huge_pte = next ? ptdesc_page(next) : nullptr;
	if (next)
		list_del(&pt->pt_list);
	return pgtable;
}

/* ---- Mapping PTE tables ---- */

pte_t *___pte_offset_map(pmd_t *pmd, unsigned long addr, pmd_t *pmdvalp)
{
	pmd_t pmdval;

	/* Left in pte_unmap; PTE tables are freed only after a grace period. */
	rcu_read_lock();
	pmdval = pmdp_get_lockless(pmd);
	if (pmdvalp)
		*pmdvalp = pmdval;
	if (unlikely(pmd_none(pmdval) || is_pmd_migration_entry(pmdval)))
		goto nomap;
	if (unlikely(pmd_leaf(pmdval)))
		goto nomap;
	if (unlikely(pmd_bad(pmdval))) {
		pmd_clear_bad(pmd);
		goto nomap;
	}
	return reinterpret_cast<pte_t *>(pmd_page_vaddr(pmdval)) + pte_index(addr);
nomap:
	rcu_read_unlock();
	return nullptr;
}

pte_t *pte_offset_map_ro_nolock(struct mm_struct *mm, pmd_t *pmd, unsigned long addr, spinlock_t **ptlp)
{
	pmd_t pmdval;
	pte_t *pte = ___pte_offset_map(pmd, addr, &pmdval);

	if (likely(pte))
		*ptlp = pte_lockptr(mm, &pmdval);
	return pte;
}

/* The caller compares *pmdvalp with the entry after taking the lock. */
pte_t *pte_offset_map_rw_nolock(struct mm_struct *mm, pmd_t *pmd, unsigned long addr, pmd_t *pmdvalp,
				spinlock_t **ptlp)
{
	pte_t *pte = ___pte_offset_map(pmd, addr, pmdvalp);

	if (likely(pte))
		*ptlp = pte_lockptr(mm, pmdvalp);
	return pte;
}

/* Locked only once the entry still names the table whose lock is held: a
 * table freed, replaced or collapsed meanwhile sends the walk round again. */
pte_t *__pte_offset_map_lock(struct mm_struct *mm, pmd_t *pmd, unsigned long addr, spinlock_t **ptlp)
{
	spinlock_t *ptl;
	pmd_t pmdval;
	pte_t *pte;

	for (;;) {
		pte = ___pte_offset_map(pmd, addr, &pmdval);
		if (unlikely(!pte))
			return pte;
		ptl = pte_lockptr(mm, &pmdval);
		spin_lock(ptl);
		if (likely(pmd_same(pmdval, pmdp_get_lockless(pmd)))) {
			*ptlp = ptl;
			return pte;
		}
		pte_unmap_unlock(pte, ptl);
	}
}

/* ---- Deferred freeing ---- */

static void pte_free_now(struct rcu_head *head)
{
	struct ptdesc *pt = container_of(head, &ptdesc::pt_rcu_head);

	pagetable_dtor_free(pt, compound_order(ptdesc_page(pt)));
}

void pte_free_defer(struct mm_struct *mm, pgtable_t pgtable)
{
	call_rcu(&page_ptdesc(pgtable)->pt_rcu_head, pte_free_now);
}

/* ---- Asynchronous freeing of kernel page tables ---- */

/* Kernel tables wait here until every IOMMU sharing the CPU's tables has
 * dropped its cached translations. */
static void kernel_pgtable_work_func(struct work_struct *work);

static struct {
	struct list_head list;
	spinlock_t lock;
	struct work_struct work;
} kernel_pgtable_work = {
	.list = LIST_HEAD_INIT(kernel_pgtable_work.list),
	.lock = __SPIN_LOCK_UNLOCKED(kernel_pgtable_work.lock),
	.work = __WORK_INITIALIZER(kernel_pgtable_work.work, kernel_pgtable_work_func),
};

static void kernel_pgtable_work_func(struct work_struct *work)
{
	struct ptdesc *pt, *next;
	LIST_HEAD(page_list);

	spin_lock(&kernel_pgtable_work.lock);
	list_splice_tail_init(&kernel_pgtable_work.list, &page_list);
	spin_unlock(&kernel_pgtable_work.lock);

	iommu_sva_invalidate_kva_range(PAGE_OFFSET, ~0UL);
	list_for_each_entry_safe(pt, next, &page_list, pt_list)
		__free_pages(ptdesc_page(pt), compound_order(ptdesc_page(pt)));
}

void pagetable_free_kernel(struct ptdesc *pt)
{
	spin_lock(&kernel_pgtable_work.lock);
	list_add(&pt->pt_list, &kernel_pgtable_work.list);
	spin_unlock(&kernel_pgtable_work.lock);

	/* While booting the list waits for kernel_pgtable_drain_early. */
	if (system_state == SYSTEM_BOOTING)
		return;
	queue_work_on(WORK_CPU_UNBOUND, system_percpu_wq, &kernel_pgtable_work.work);
}

int kernel_pgtable_drain_early(void)
{
	queue_work_on(WORK_CPU_UNBOUND, system_percpu_wq, &kernel_pgtable_work.work);
	return 0;
}
core_initcall(kernel_pgtable_drain_early);
