/*
 * The page tables of the virtually mapped memory map, built level by level
 * with 4 KiB descriptor pages or, through the architecture's hooks, 2 MiB
 * blocks.
 */
#include <asm/pgtable.h>
#include <vorex/errno.h>
#include <vorex/memblock.h>
#include <vorex/mm.h>
#include <vorex/string.h>

#include "sparse.h"

/* Page-table pages must start empty; descriptor pages need not. */
static void *vmemmap_alloc_block_zero(unsigned long size, int node)
{
	void *p = vmemmap_alloc_block(size, node);
	if (p)
		memset(p, 0, size);
	return p;
}

/* With one node every descriptor page is local: nothing to report. */
void vmemmap_verify(pte_t *pte, int node, unsigned long start, unsigned long end)
{
}

pte_t *vmemmap_pte_populate(pmd_t *pmd, unsigned long addr, int node, struct vmem_altmap *altmap)
{
	pte_t *pte = pte_offset_kernel(pmd, addr);

	if (pte_none(*pte)) {
		void *p = vmemmap_alloc_block_buf(PAGE_SIZE, node, altmap);
		if (!p)
			return nullptr;
		set_pte(pte, pfn_pte(__pa(p) >> PAGE_SHIFT, PAGE_KERNEL));
	}
	return pte;
}

pmd_t *vmemmap_pmd_populate(pud_t *pud, unsigned long addr, int node)
{
	pmd_t *pmd = pmd_offset(pud, addr);

	if (pmd_none(*pmd)) {
		void *p = vmemmap_alloc_block_zero(PAGE_SIZE, node);
		if (!p)
			return nullptr;
		pmd_populate_kernel(&init_mm, pmd, static_cast<pte_t *>(p));
	}
	return pmd;
}

pud_t *vmemmap_pud_populate(p4d_t *p4d, unsigned long addr, int node)
{
	pud_t *pud = pud_offset(p4d, addr);

	if (pud_none(*pud)) {
		void *p = vmemmap_alloc_block_zero(PAGE_SIZE, node);
		if (!p)
			return nullptr;
		pud_populate(&init_mm, pud, static_cast<pmd_t *>(p));
	}
	return pud;
}

p4d_t *vmemmap_p4d_populate(pgd_t *pgd, unsigned long addr, int node)
{
	p4d_t *p4d = p4d_offset(pgd, addr);

	if (p4d_none(*p4d)) {
		void *p = vmemmap_alloc_block_zero(PAGE_SIZE, node);
		if (!p)
			return nullptr;
		p4d_populate(&init_mm, p4d, static_cast<pud_t *>(p));
	}
	return p4d;
}

pgd_t *vmemmap_pgd_populate(unsigned long addr, int node)
{
	pgd_t *pgd = pgd_offset_pgd(init_mm.pgd, addr);

	if (pgd_none(*pgd)) {
		void *p = vmemmap_alloc_block_zero(PAGE_SIZE, node);
		if (!p)
			return nullptr;
		pgd_populate(&init_mm, pgd, static_cast<p4d_t *>(p));
	}
	return pgd;
}

/* The tables above the PMD for addr, created as needed. */
static pud_t *vmemmap_upper_populate(unsigned long addr, int node)
{
	pgd_t *pgd = vmemmap_pgd_populate(addr, node);
	if (!pgd)
		return nullptr;
	p4d_t *p4d = vmemmap_p4d_populate(pgd, addr, node);
	if (!p4d)
		return nullptr;
	return vmemmap_pud_populate(p4d, addr, node);
}

int vmemmap_populate_basepages(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap)
{
	for (unsigned long addr = start; addr < end; addr += PAGE_SIZE) {
		pud_t *pud = vmemmap_upper_populate(addr, node);
		if (!pud)
			return -ENOMEM;
		pmd_t *pmd = vmemmap_pmd_populate(pud, addr, node);
		if (!pmd)
			return -ENOMEM;
		pte_t *pte = vmemmap_pte_populate(pmd, addr, node, altmap);
		if (!pte)
			return -ENOMEM;
		vmemmap_verify(pte, node, addr, addr + PAGE_SIZE);
	}
	return 0;
}

int vmemmap_populate_hugepages(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap)
{
	unsigned long next;

	for (unsigned long addr = start; addr < end; addr = next) {
		next = (addr + PMD_SIZE) & PMD_MASK;
		if (next - 1 >= end - 1)
			next = end;

		pud_t *pud = vmemmap_upper_populate(addr, node);
		if (!pud)
			return -ENOMEM;
		pmd_t *pmd = pmd_offset(pud, addr);
		if (pmd_none(*pmd)) {
			void *p = vmemmap_alloc_block_buf(PMD_SIZE, node, altmap);
			if (p) {
				vmemmap_set_pmd(pmd, p, node, addr, next);
				continue;
			}
			// Device memory supplies its own descriptor space or none.
			if (altmap)
				return -ENOMEM;
		} else if (vmemmap_check_pmd(pmd, node, addr, next)) {
			continue;
		}
		// No 2 MiB block (or a table already there): 4 KiB pages.
		if (vmemmap_populate_basepages(addr, next, node, altmap))
			return -ENOMEM;
	}
	return 0;
}

