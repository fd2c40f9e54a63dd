// Mapping and unmapping kernel virtual ranges: page arrays one 4 KiB entry
// each, physically contiguous ranges with 2 MiB or 1 GiB entries where size,
// alignment and the processor allow, and clearing either. Each range belongs
// to one owner, so entries are written without a lock of their own; new
// tables are installed by the level's allocator.
#include <asm/cpufeature.h>
#include <asm/pgalloc.h>
#include <asm/tlbflush.h>
#include <vorex/bug.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/mm.h>
#include <vorex/mmap_lock.h>
#include <vorex/pgtable.h>
#include <vorex/sched.h>

#include "../arch/x86/mm/mm_internal.h"
#include "vmalloc_pgtable.h"

bool vmap_allow_huge = true;
unsigned int ioremap_max_page_shift = 63;

static int __init set_nohugevmalloc(char *str)
{
	vmap_allow_huge = false;
	return 0;
}
early_param("nohugevmalloc", set_nohugevmalloc);

static int __init set_nohugeiomap(char *str)
{
	ioremap_max_page_shift = PAGE_SHIFT;
	return 0;
}
early_param("nohugeiomap", set_nohugeiomap);

/* ---- Walking down, creating missing tables ---- */

static inline unsigned long level_end(unsigned long addr, unsigned long end, unsigned long size)
{
	unsigned long boundary = (addr + size) & ~(size - 1);
	return boundary - 1 < end - 1 ? boundary : end;
}
static inline unsigned long pgd_addr_end(unsigned long addr, unsigned long end)
{
	return level_end(addr, end, PGDIR_SIZE);
}
static inline unsigned long p4d_addr_end(unsigned long addr, unsigned long end)
{
	return level_end(addr, end, P4D_SIZE);
}
static inline unsigned long pud_addr_end(unsigned long addr, unsigned long end)
{
	return level_end(addr, end, PUD_SIZE);
}
static inline unsigned long pmd_addr_end(unsigned long addr, unsigned long end)
{
	return level_end(addr, end, PMD_SIZE);
}

static inline pgd_t *pgd_offset_k(unsigned long addr) { return pgd_offset_pgd(init_mm.pgd, addr); }

static p4d_t *p4d_alloc_track(pgd_t *pgd, unsigned long addr, pgtbl_mod_mask *mask)
{
	if (unlikely(pgd_none(*pgd))) {
		if (__p4d_alloc(&init_mm, pgd, addr))
			return nullptr;
		*mask |= PGTBL_PGD_MODIFIED;
	}
	return p4d_offset(pgd, addr);
}

static pud_t *pud_alloc_track(p4d_t *p4d, unsigned long addr, pgtbl_mod_mask *mask)
{
	if (unlikely(p4d_none(*p4d))) {
		if (__pud_alloc(&init_mm, p4d, addr))
			return nullptr;
		*mask |= PGTBL_P4D_MODIFIED;
	}
	return pud_offset(p4d, addr);
}

static pmd_t *pmd_alloc_track(pud_t *pud, unsigned long addr, pgtbl_mod_mask *mask)
{
	if (unlikely(pud_none(*pud))) {
		if (__pmd_alloc(&init_mm, pud, addr))
			return nullptr;
		*mask |= PGTBL_PUD_MODIFIED;
	}
	return pmd_offset(pud, addr);
}

static pte_t *pte_alloc_kernel_track(pmd_t *pmd, unsigned long addr, pgtbl_mod_mask *mask)
{
	if (unlikely(pmd_none(*pmd))) {
		if (__pte_alloc_kernel(pmd))
			return nullptr;
		*mask |= PGTBL_PMD_MODIFIED;
	}
	return pte_offset_kernel(pmd, addr);
}

static void sync_if_shared_level(unsigned long start, unsigned long end, pgtbl_mod_mask mask)
{
	if (mask & arch_page_table_sync_mask())
		arch_sync_kernel_mappings(start, end);
}

/* ---- Physically contiguous ranges ---- */

static int vmap_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, phys_addr_t phys_addr,
			  pgprot_t prot, pgtbl_mod_mask *mask)
{
	unsigned long pfn = phys_addr >> PAGE_SHIFT;
	pte_t *pte = pte_alloc_kernel_track(pmd, addr, mask);

	if (!pte)
		return -ENOMEM;
	arch_enter_lazy_mmu_mode();
	do {
		if (unlikely(!pte_none(*pte))) {
			if (pfn_valid(pfn))
				dump_page(pfn_to_page(pfn), "remapping already mapped page");
			BUG();
		}
		set_pte(pte, pfn_pte(pfn, prot));
		pfn++;
	} while (pte++, addr += PAGE_SIZE, addr != end);
	arch_leave_lazy_mmu_mode();
	*mask |= PGTBL_PTE_MODIFIED;
	return 0;
}

static int vmap_try_huge_pmd(pmd_t *pmd, unsigned long addr, unsigned long end, phys_addr_t phys_addr,
			     pgprot_t prot, unsigned int max_page_shift)
{
	if (max_page_shift < PMD_SHIFT || !boot_cpu_has(X86_FEATURE_PSE))
		return 0;
	if (end - addr != PMD_SIZE || !IS_ALIGNED(addr, PMD_SIZE) || !IS_ALIGNED(phys_addr, PMD_SIZE))
		return 0;
	if (pmd_present(*pmd)) {
		/* A table is in the way: it goes only if nobody may be walking
		 * the kernel's tables under the address-space lock. */
		if (!mmap_read_trylock(&init_mm))
			return 0;
		int freed = pmd_free_pte_page(pmd, addr);
		mmap_read_unlock(&init_mm);
		if (!freed)
			return 0;
	}
	return pmd_set_huge(pmd, phys_addr, prot);
}

static int vmap_pmd_range(pud_t *pud, unsigned long addr, unsigned long end, phys_addr_t phys_addr,
			  pgprot_t prot, unsigned int max_page_shift, pgtbl_mod_mask *mask)
{
	unsigned long next;
	pmd_t *pmd = pmd_alloc_track(pud, addr, mask);

	if (!pmd)
		return -ENOMEM;
	do {
		next = pmd_addr_end(addr, end);
		if (vmap_try_huge_pmd(pmd, addr, next, phys_addr, prot, max_page_shift)) {
			*mask |= PGTBL_PMD_MODIFIED;
			continue;
		}
		if (vmap_pte_range(pmd, addr, next, phys_addr, prot, mask))
			return -ENOMEM;
	} while (pmd++, phys_addr += (next - addr), addr = next, addr != end);
	return 0;
}

static int vmap_try_huge_pud(pud_t *pud, unsigned long addr, unsigned long end, phys_addr_t phys_addr,
			     pgprot_t prot, unsigned int max_page_shift)
{
	if (max_page_shift < PUD_SHIFT || !boot_cpu_has(X86_FEATURE_GBPAGES))
		return 0;
	if (end - addr != PUD_SIZE || !IS_ALIGNED(addr, PUD_SIZE) || !IS_ALIGNED(phys_addr, PUD_SIZE))
		return 0;
	if (pud_present(*pud)) {
		if (!mmap_read_trylock(&init_mm))
			return 0;
		int freed = pud_free_pmd_page(pud, addr);
		mmap_read_unlock(&init_mm);
		if (!freed)
			return 0;
	}
	return pud_set_huge(pud, phys_addr, prot);
}

static int vmap_pud_range(p4d_t *p4d, unsigned long addr, unsigned long end, phys_addr_t phys_addr,
			  pgprot_t prot, unsigned int max_page_shift, pgtbl_mod_mask *mask)
{
	unsigned long next;
	pud_t *pud = pud_alloc_track(p4d, addr, mask);

	if (!pud)
		return -ENOMEM;
	do {
		next = pud_addr_end(addr, end);
		if (vmap_try_huge_pud(pud, addr, next, phys_addr, prot, max_page_shift)) {
			*mask |= PGTBL_PUD_MODIFIED;
			continue;
		}
		if (vmap_pmd_range(pud, addr, next, phys_addr, prot, max_page_shift, mask))
			return -ENOMEM;
	} while (pud++, phys_addr += (next - addr), addr = next, addr != end);
	return 0;
}

/* No 512 GiB pages on this processor: the P4D level only descends. */
static int vmap_p4d_range(pgd_t *pgd, unsigned long addr, unsigned long end, phys_addr_t phys_addr,
			  pgprot_t prot, unsigned int max_page_shift, pgtbl_mod_mask *mask)
{
	unsigned long next;
	p4d_t *p4d = p4d_alloc_track(pgd, addr, mask);

	if (!p4d)
		return -ENOMEM;
	do {
		next = p4d_addr_end(addr, end);
		if (vmap_pud_range(p4d, addr, next, phys_addr, prot, max_page_shift, mask))
			return -ENOMEM;
	} while (p4d++, phys_addr += (next - addr), addr = next, addr != end);
	return 0;
}

int vmap_range_noflush(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot,
		       unsigned int max_page_shift)
{
	unsigned long start = addr, next;
	pgtbl_mod_mask mask = 0;
	pgd_t *pgd;
	int err = 0;

	BUG_ON(addr >= end);
	pgd = pgd_offset_k(addr);
	do {
		next = pgd_addr_end(addr, end);
		err = vmap_p4d_range(pgd, addr, next, phys_addr, prot, max_page_shift, &mask);
		if (err)
			break;
	} while (pgd++, phys_addr += (next - addr), addr = next, addr != end);

	sync_if_shared_level(start, end, mask);
	return err;
}

int vmap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot)
{
	return vmap_range_noflush(addr, end, phys_addr, __pgprot(pgprot_val(prot) | _PAGE_NX),
				  ioremap_max_page_shift);
}

/* ---- Page arrays ---- */

static int vmap_pages_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, pgprot_t prot,
				struct page **pages, int *nr, pgtbl_mod_mask *mask)
{
	pte_t *pte = pte_alloc_kernel_track(pmd, addr, mask);
	int err = 0;

	if (!pte)
		return -ENOMEM;
	arch_enter_lazy_mmu_mode();
	do {
		struct page *page = pages[*nr];

		if (WARN_ON(!pte_none(*pte))) {
			err = -EBUSY;
			break;
		}
		if (WARN_ON(!page)) {
			err = -ENOMEM;
			break;
		}
		if (WARN_ON(!pfn_valid(page_to_pfn(page)))) {
			err = -EINVAL;
			break;
		}
		set_pte(pte, pfn_pte(page_to_pfn(page), prot));
		(*nr)++;
	} while (pte++, addr += PAGE_SIZE, addr != end);
	arch_leave_lazy_mmu_mode();
	*mask |= PGTBL_PTE_MODIFIED;
	return err;
}

static int vmap_pages_pmd_range(pud_t *pud, unsigned long addr, unsigned long end, pgprot_t prot,
				struct page **pages, int *nr, pgtbl_mod_mask *mask)
{
	unsigned long next;
	pmd_t *pmd = pmd_alloc_track(pud, addr, mask);
	int err;

	if (!pmd)
		return -ENOMEM;
	do {
		next = pmd_addr_end(addr, end);
		err = vmap_pages_pte_range(pmd, addr, next, prot, pages, nr, mask);
		if (err)
			return err;
	} while (pmd++, addr = next, addr != end);
	return 0;
}

static int vmap_pages_pud_range(p4d_t *p4d, unsigned long addr, unsigned long end, pgprot_t prot,
				struct page **pages, int *nr, pgtbl_mod_mask *mask)
{
	unsigned long next;
	pud_t *pud = pud_alloc_track(p4d, addr, mask);
	int err;

	if (!pud)
		return -ENOMEM;
	do {
		next = pud_addr_end(addr, end);
		err = vmap_pages_pmd_range(pud, addr, next, prot, pages, nr, mask);
		if (err)
			return err;
	} while (pud++, addr = next, addr != end);
	return 0;
}

static int vmap_pages_p4d_range(pgd_t *pgd, unsigned long addr, unsigned long end, pgprot_t prot,
				struct page **pages, int *nr, pgtbl_mod_mask *mask)
{
	unsigned long next;
	p4d_t *p4d = p4d_alloc_track(pgd, addr, mask);
	int err;

	if (!p4d)
		return -ENOMEM;
	do {
		next = p4d_addr_end(addr, end);
		err = vmap_pages_pud_range(p4d, addr, next, prot, pages, nr, mask);
		if (err)
			return err;
	} while (p4d++, addr = next, addr != end);
	return 0;
}

int vmap_small_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages)
{
	unsigned long start = addr, next;
	pgtbl_mod_mask mask = 0;
	int err = 0, nr = 0;
	pgd_t *pgd;

	BUG_ON(addr >= end);
	pgd = pgd_offset_k(addr);
	do {
		next = pgd_addr_end(addr, end);
		err = vmap_pages_p4d_range(pgd, addr, next, prot, pages, &nr, &mask);
		if (err)
			break;
	} while (pgd++, addr = next, addr != end);

	sync_if_shared_level(start, end, mask);
	return err;
}

int __vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
			       unsigned int page_shift)
{
	unsigned int i, nr = (end - addr) >> PAGE_SHIFT;

	/* Below 4 KiB there is nothing smaller to fall back to: 4 KiB it is. */
	WARN_ON(page_shift < PAGE_SHIFT);
	if (page_shift <= PAGE_SHIFT)
		return vmap_small_pages_range_noflush(addr, end, prot, pages);

	for (i = 0; i < nr; i += 1U << (page_shift - PAGE_SHIFT)) {
		/* The rest of each run is physically contiguous with its first page. */
		if (vmap_range_noflush(addr, addr + (1UL << page_shift), PFN_PHYS(page_to_pfn(pages[i])), prot,
				       page_shift))
			return -ENOMEM;
		addr += 1UL << page_shift;
	}
	return 0;
}

/* No cache maintenance is needed for new kernel mappings on this processor. */
int vmap_pages_range_noflush(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
			     unsigned int page_shift)
{
	return __vmap_pages_range_noflush(addr, end, prot, pages, page_shift);
}

int vmap_pages_range(unsigned long addr, unsigned long end, pgprot_t prot, struct page **pages,
		     unsigned int page_shift)
{
	return __vmap_pages_range_noflush(addr, end, prot, pages, page_shift);
}

/* ---- Unmapping ---- */

static void vunmap_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, pgtbl_mod_mask *mask)
{
	pte_t *pte = pte_offset_kernel(pmd, addr);

	do {
		/* One exchange: an accessed or dirty bit set meanwhile is not lost. */
		pte_t ptent = __pte(__atomic_exchange_n(&pte->pte, 0UL, __ATOMIC_SEQ_CST));
		WARN_ON(!pte_none(ptent) && !pte_present(ptent));
	} while (pte++, addr += PAGE_SIZE, addr != end);
	*mask |= PGTBL_PTE_MODIFIED;
}

static void vunmap_pmd_range(pud_t *pud, unsigned long addr, unsigned long end, pgtbl_mod_mask *mask)
{
	unsigned long next;
	pmd_t *pmd = pmd_offset(pud, addr);
	int cleared;

	do {
		next = pmd_addr_end(addr, end);
		cleared = pmd_clear_huge(pmd);
		if (cleared || pmd_bad(*pmd))
			*mask |= PGTBL_PMD_MODIFIED;
		if (cleared) {
			/* The caller unmapped part of a 2 MiB mapping. */
			WARN_ON(next - addr < PMD_SIZE);
			continue;
		}
		if (pmd_none_or_clear_bad(pmd))
			continue;
		vunmap_pte_range(pmd, addr, next, mask);
		cond_resched();
	} while (pmd++, addr = next, addr != end);
}

static void vunmap_pud_range(p4d_t *p4d, unsigned long addr, unsigned long end, pgtbl_mod_mask *mask)
{
	unsigned long next;
	pud_t *pud = pud_offset(p4d, addr);
	int cleared;

	do {
		next = pud_addr_end(addr, end);
		cleared = pud_clear_huge(pud);
		if (cleared || pud_bad(*pud))
			*mask |= PGTBL_PUD_MODIFIED;
		if (cleared) {
			WARN_ON(next - addr < PUD_SIZE);
			continue;
		}
		if (pud_none_or_clear_bad(pud))
			continue;
		vunmap_pmd_range(pud, addr, next, mask);
	} while (pud++, addr = next, addr != end);
}

static void vunmap_p4d_range(pgd_t *pgd, unsigned long addr, unsigned long end, pgtbl_mod_mask *mask)
{
	unsigned long next;
	p4d_t *p4d = p4d_offset(pgd, addr);

	do {
		next = p4d_addr_end(addr, end);
		p4d_clear_huge(p4d);
		if (p4d_bad(*p4d))
			*mask |= PGTBL_P4D_MODIFIED;
		if (p4d_none_or_clear_bad(p4d))
			continue;
		vunmap_pud_range(p4d, addr, next, mask);
	} while (p4d++, addr = next, addr != end);
}

void __vunmap_range_noflush(unsigned long start, unsigned long end)
{
	unsigned long next, addr = start;
	pgtbl_mod_mask mask = 0;
	pgd_t *pgd;

	BUG_ON(addr >= end);
	pgd = pgd_offset_k(addr);
	do {
		next = pgd_addr_end(addr, end);
		if (pgd_bad(*pgd))
			mask |= PGTBL_PGD_MODIFIED;
		if (pgd_none_or_clear_bad(pgd))
			continue;
		vunmap_p4d_range(pgd, addr, next, &mask);
	} while (pgd++, addr = next, addr != end);

	sync_if_shared_level(start, end, mask);
}

void vunmap_range_noflush(unsigned long start, unsigned long end)
{
	__vunmap_range_noflush(start, end);
}

void vunmap_range(unsigned long addr, unsigned long end)
{
	__vunmap_range_noflush(addr, end);
	flush_tlb_kernel_range(addr, end);
}
