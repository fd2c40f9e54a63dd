// The x86 half of early remapping: the static PTE table behind the early
// windows and how its entries are written.
#include <asm/early_ioremap.h>
#include <asm/special_insns.h>
#include <vorex/init.h>
#include <vorex/mm_types.h>
#include <vorex/printk.h>
#include <vorex/string.h>

#include "mm_internal.h"

/* Maps the 2 MiB block [0xffffffffff400000, 0xffffffffff600000). */
static pte_t bm_pte[PTRS_PER_PTE] __page_aligned_bss;

/* The PMD slot of addr in the table CR3 points at. */
pmd_t *__init early_ioremap_pmd(unsigned long addr)
{
	pgd_t *base = (pgd_t *)__va(__native_read_cr3() & PHYSICAL_PAGE_MASK);
	pgd_t *pgd = &base[pgd_index(addr)];
	p4d_t *p4d = p4d_offset(pgd, addr);
	pud_t *pud = pud_offset(p4d, addr);

	return pmd_offset(pud, addr);
}

static inline pte_t *__init early_ioremap_pte(unsigned long addr)
{
	return &bm_pte[pte_index(addr)];
}

bool __init is_early_ioremap_ptep(pte_t *ptep)
{
	return ptep >= &bm_pte[0] && ptep < &bm_pte[PTRS_PER_PTE];
}

void __init early_ioremap_init(void)
{
	pmd_t *pmd;

	early_ioremap_setup();

	pmd = early_ioremap_pmd(fix_to_virt(FIX_BTMAP_BEGIN));
	memset(bm_pte, 0, sizeof(bm_pte));
	pmd_populate_kernel(&init_mm, pmd, bm_pte);

	/* The windows must lie in one PTE table. */
	if (pmd != early_ioremap_pmd(fix_to_virt(FIX_BTMAP_END))) {
		WARN_ON(1);
		printk(KERN_WARNING "pmd %p != %p\n", pmd, early_ioremap_pmd(fix_to_virt(FIX_BTMAP_END)));
		printk(KERN_WARNING "fix_to_virt(FIX_BTMAP_BEGIN): %08lx\n", fix_to_virt(FIX_BTMAP_BEGIN));
		printk(KERN_WARNING "fix_to_virt(FIX_BTMAP_END):   %08lx\n", fix_to_virt(FIX_BTMAP_END));
		printk(KERN_WARNING "FIX_BTMAP_END:       %d\n", FIX_BTMAP_END);
		printk(KERN_WARNING "FIX_BTMAP_BEGIN:     %d\n", FIX_BTMAP_BEGIN);
	}
}

void __init __early_set_fixmap(enum fixed_addresses idx, phys_addr_t phys, pgprot_t flags)
{
	unsigned long addr = __fix_to_virt(idx);
	pte_t *pte;

	if (idx >= __end_of_fixed_addresses) {
		BUG();
		return;
	}
	pte = early_ioremap_pte(addr);

	pgprot_val(flags) &= __supported_pte_mask;
	if (pgprot_val(flags))
		set_pte(pte, pfn_pte(phys >> PAGE_SHIFT, flags));
	else
		pte_clear(&init_mm, addr, pte);
	flush_tlb_one_kernel(addr);
}
