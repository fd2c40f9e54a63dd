// x86 page-table services: making entries writable, the fixmap pages, the
// PGD lock, huge page sizes for user mappings.
#include <asm/cpufeature.h>
#include <asm/fixmap.h>
#include <vorex/bug.h>
#include <vorex/spinlock.h>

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
