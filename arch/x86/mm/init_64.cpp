/*
 * 64-bit kernel page tables: the level walk that builds the direct mapping,
 * single kernel pages (fixmap and friends), copying new top-level kernel
 * entries into every address space, and the boot-time paging set-up around
 * the direct mapping.
 */
#include <asm/pgalloc.h>
#include <asm/processor.h>
#include <vorex/errno.h>
#include <vorex/gfp.h>
#include <vorex/init.h>
#include <vorex/memblock.h>
#include <vorex/mm_types.h>
#include <vorex/mmzone.h>
#include <vorex/panic.h>
#include <vorex/printk.h>
#include <vorex/string.h>

#include "mm_internal.h"
#include "../../../mm/sparse.h"

unsigned long direct_map_stopped_at = ~0UL;

static inline bool direct_map_stopped(void) { return direct_map_stopped_at != ~0UL; }

/* A page-table page for the walk; after boot it may be missing, and the
 * mapping then stops at paddr. */
static void *walk_alloc_page(unsigned long paddr)
{
	void *p = alloc_low_page();

	if (!p && !direct_map_stopped())
		direct_map_stopped_at = paddr;
	return p;
}

/* Boot-time writes warn once when they replace a different present entry. */
static void set_pte_init(pte_t *ptep, pte_t pte, bool init)
{
	if (init)
		WARN_ON_ONCE(pte_present(*ptep) && pte_val(*ptep) != pte_val(pte));
	set_pte(ptep, pte);
}

static void set_pmd_init(pmd_t *pmdp, pmd_t pmd, bool init)
{
	if (init)
		WARN_ON_ONCE(pmd_present(*pmdp) && pmd_val(*pmdp) != pmd_val(pmd));
	set_pmd(pmdp, pmd);
}

static void set_pud_init(pud_t *pudp, pud_t pud, bool init)
{
	if (init)
		WARN_ON_ONCE(pud_present(*pudp) && pud_val(*pudp) != pud_val(pud));
	set_pud(pudp, pud);
}

static void pmd_populate_kernel_init(struct mm_struct *mm, pmd_t *pmd, pte_t *pte, bool init)
{
	paravirt_alloc_pte(mm, __pa(pte) >> PAGE_SHIFT);
	set_pmd_init(pmd, __pmd(__pa(pte) | _PAGE_TABLE_NOENC), init);
}

static void pud_populate_init(struct mm_struct *mm, pud_t *pud, pmd_t *pmd, bool init)
{
	paravirt_alloc_pmd(mm, __pa(pmd) >> PAGE_SHIFT);
	set_pud_init(pud, __pud(__pa(pmd) | _PAGE_TABLE_NOENC), init);
}

static void p4d_populate_init(struct mm_struct *mm, p4d_t *p4d, pud_t *pud, bool init)
{
	p4d_t v = __p4d(__pa(pud) | _PAGE_TABLE_NOENC);

	paravirt_alloc_pud(mm, __pa(pud) >> PAGE_SHIFT);
	if (init)
		WARN_ON_ONCE(p4d_present(*p4d) && p4d_val(*p4d) != p4d_val(v));
	set_p4d(p4d, v);
}

static void pgd_populate_init(struct mm_struct *mm, pgd_t *pgd, p4d_t *p4d, bool init)
{
	pgd_t v = __pgd(__pa(p4d) | _PAGE_TABLE_NOENC);

	paravirt_alloc_p4d(mm, __pa(p4d) >> PAGE_SHIFT);
	if (init)
		WARN_ON_ONCE(pgd_present(*pgd) && pgd_val(*pgd) != pgd_val(v));
	set_pgd(pgd, v);
}

/* A leaf's own flags for the table that replaces it: bits 0-11 without the
 * page-size bit, and bits 52-63. */
static pgprot_t leaf_prot_for_split(u64 v)
{
	return __pgprot(v & ~(physical_mask & PAGE_MASK) & ~_PAGE_PSE);
}

static pgprot_t prot_sethuge(pgprot_t prot)
{
	WARN_ON_ONCE(pgprot_val(prot) & _PAGE_PAT);
	return __pgprot(pgprot_val(prot) | _PAGE_PSE);
}

/* During boot, an entry past the range is cleared unless its span holds RAM
 * or ACPI data. */
static bool span_keeps_entry(unsigned long start, unsigned long end)
{
	return e820__mapped_any(start, end, E820_TYPE_RAM) || e820__mapped_any(start, end, E820_TYPE_ACPI);
}

static unsigned long phys_pte_init(pte_t *pte_page, unsigned long paddr, unsigned long paddr_end,
				   pgprot_t prot, bool init)
{
	unsigned long pages = 0, paddr_next, paddr_last = paddr_end;

	for (unsigned long i = pte_index(paddr); i < PTRS_PER_PTE; i++, paddr = paddr_next) {
		pte_t *pte = pte_page + i;

		paddr_next = (paddr & PAGE_MASK) + PAGE_SIZE;
		if (paddr >= paddr_end) {
			if (!after_bootmem && !span_keeps_entry(paddr & PAGE_MASK, paddr_next))
				set_pte_init(pte, __pte(0), init);
			continue;
		}

		if (!pte_none(*pte)) {
			if (!after_bootmem)
				pages++;
			continue;
		}

		set_pte_init(pte, pfn_pte(paddr >> PAGE_SHIFT, prot), init);
		paddr_last = (paddr & PAGE_MASK) + PAGE_SIZE;
		pages++;
	}

	update_page_count(PG_LEVEL_4K, pages);
	return paddr_last;
}

static unsigned long phys_pmd_init(pmd_t *pmd_page, unsigned long paddr, unsigned long paddr_end,
				   unsigned long page_size_mask, pgprot_t prot, bool init)
{
	unsigned long pages = 0, paddr_next, paddr_last = paddr_end;

	for (unsigned long i = pmd_index(paddr); i < PTRS_PER_PMD; i++, paddr = paddr_next) {
		pmd_t *pmd = pmd_page + i;
		pgprot_t new_prot = prot;
		pte_t *pte;

		paddr_next = (paddr & PMD_MASK) + PMD_SIZE;
		if (paddr >= paddr_end) {
			if (!after_bootmem && !span_keeps_entry(paddr & PMD_MASK, paddr_next))
				set_pmd_init(pmd, __pmd(0), init);
			continue;
		}

		if (!pmd_none(*pmd)) {
			if (!pmd_leaf(*pmd)) {
				spin_lock(&init_mm.page_table_lock);
				pte = (pte_t *)pmd_page_vaddr(*pmd);
				paddr_last = phys_pte_init(pte, paddr, paddr_end, prot, init);
				spin_unlock(&init_mm.page_table_lock);
				continue;
			}
			if (page_size_mask & (1 << PG_LEVEL_2M)) {
				if (!after_bootmem)
					pages++;
				paddr_last = paddr_next;
				continue;
			}
			/* A 2 MiB page where only 4 KiB pages may go: split it,
			 * keeping its own attributes. */
			new_prot = leaf_prot_for_split(pmd_val(*pmd));
		}

		if (page_size_mask & (1 << PG_LEVEL_2M)) {
			pages++;
			spin_lock(&init_mm.page_table_lock);
			set_pmd_init(pmd, pfn_pmd(paddr >> PAGE_SHIFT, prot_sethuge(prot)), init);
			spin_unlock(&init_mm.page_table_lock);
			paddr_last = paddr_next;
			continue;
		}

		pte = (pte_t *)walk_alloc_page(paddr);
		if (!pte)
			break;
		paddr_last = phys_pte_init(pte, paddr, paddr_end, new_prot, init);

		spin_lock(&init_mm.page_table_lock);
		pmd_populate_kernel_init(&init_mm, pmd, pte, init);
		spin_unlock(&init_mm.page_table_lock);
	}

	update_page_count(PG_LEVEL_2M, pages);
	return paddr_last;
}

static unsigned long phys_pud_init(pud_t *pud_page, unsigned long paddr, unsigned long paddr_end,
				   unsigned long page_size_mask, pgprot_t _prot, bool init)
{
	unsigned long pages = 0, paddr_next, paddr_last = paddr_end;

	for (unsigned long i = pud_index(paddr + PAGE_OFFSET); i < PTRS_PER_PUD; i++, paddr = paddr_next) {
		pud_t *pud = pud_page + i;
		pgprot_t prot = _prot;
		pmd_t *pmd;

		paddr_next = (paddr & PUD_MASK) + PUD_SIZE;
		if (paddr >= paddr_end) {
			if (!after_bootmem && !span_keeps_entry(paddr & PUD_MASK, paddr_next))
				set_pud_init(pud, __pud(0), init);
			continue;
		}

		if (!pud_none(*pud)) {
			if (!pud_leaf(*pud)) {
				pmd = pud_pgtable(*pud);
				paddr_last = phys_pmd_init(pmd, paddr, paddr_end, page_size_mask, prot, init);
				if (direct_map_stopped())
					break;
				continue;
			}
			if (page_size_mask & (1 << PG_LEVEL_1G)) {
				if (!after_bootmem)
					pages++;
				paddr_last = paddr_next;
				continue;
			}
			prot = leaf_prot_for_split(pud_val(*pud));
		}

		if (page_size_mask & (1 << PG_LEVEL_1G)) {
			pages++;
			spin_lock(&init_mm.page_table_lock);
			set_pud_init(pud, pfn_pud(paddr >> PAGE_SHIFT, prot_sethuge(prot)), init);
			spin_unlock(&init_mm.page_table_lock);
			paddr_last = paddr_next;
			continue;
		}

		pmd = (pmd_t *)walk_alloc_page(paddr);
		if (!pmd)
			break;
		paddr_last = phys_pmd_init(pmd, paddr, paddr_end, page_size_mask, prot, init);

		/* What a stopped walk filled in stays linked: it is mapped. */
		spin_lock(&init_mm.page_table_lock);
		pud_populate_init(&init_mm, pud, pmd, init);
		spin_unlock(&init_mm.page_table_lock);
		if (direct_map_stopped())
			break;
	}

	update_page_count(PG_LEVEL_1G, pages);
	return paddr_last;
}

static unsigned long phys_p4d_init(p4d_t *p4d_page, unsigned long paddr, unsigned long paddr_end,
				   unsigned long page_size_mask, pgprot_t prot, bool init)
{
	unsigned long paddr_next, paddr_last = paddr_end;

	if (!pgtable_l5_enabled())
		return phys_pud_init((pud_t *)p4d_page, paddr, paddr_end, page_size_mask, prot, init);

	for (unsigned long i = p4d_index(paddr + PAGE_OFFSET); i < PTRS_PER_P4D_L5 && paddr < paddr_end;
	     i++, paddr = paddr_next) {
		p4d_t *p4d = p4d_page + i;
		pud_t *pud;

		paddr_next = (paddr & P4D_MASK) + P4D_SIZE;
		if (!p4d_none(*p4d)) {
			pud = p4d_pgtable(*p4d);
			paddr_last = phys_pud_init(pud, paddr, paddr_end, page_size_mask, prot, init);
			if (direct_map_stopped())
				break;
			continue;
		}

		pud = (pud_t *)walk_alloc_page(paddr);
		if (!pud)
			break;
		paddr_last = phys_pud_init(pud, paddr, paddr_end, page_size_mask, prot, init);

		spin_lock(&init_mm.page_table_lock);
		p4d_populate_init(&init_mm, p4d, pud, init);
		spin_unlock(&init_mm.page_table_lock);
		if (direct_map_stopped())
			break;
	}

	return paddr_last;
}

static unsigned long __kernel_physical_mapping_init(unsigned long paddr_start, unsigned long paddr_end,
						    unsigned long page_size_mask, pgprot_t prot, bool init)
{
	bool pgd_changed = false;
	unsigned long vaddr, vaddr_start, vaddr_end, vaddr_next, paddr_last;

	paddr_last = paddr_end;
	vaddr = paddr_start + PAGE_OFFSET;
	vaddr_end = paddr_end + PAGE_OFFSET;
	vaddr_start = vaddr;

	for (; vaddr < vaddr_end; vaddr = vaddr_next) {
		pgd_t *pgd = pgd_offset_pgd(init_mm.pgd, vaddr);
		p4d_t *p4d;

		vaddr_next = (vaddr & PGDIR_MASK) + PGDIR_SIZE;

		if (pgd_val(*pgd)) {
			p4d = (p4d_t *)pgd_page_vaddr(*pgd);
			paddr_last = phys_p4d_init(p4d, vaddr - PAGE_OFFSET, paddr_end, page_size_mask, prot, init);
			if (direct_map_stopped())
				break;
			continue;
		}

		p4d = (p4d_t *)walk_alloc_page(vaddr - PAGE_OFFSET);
		if (!p4d)
			break;
		paddr_last = phys_p4d_init(p4d, vaddr - PAGE_OFFSET, paddr_end, page_size_mask, prot, init);

		spin_lock(&init_mm.page_table_lock);
		if (pgtable_l5_enabled())
			pgd_populate_init(&init_mm, pgd, p4d, init);
		else
			p4d_populate_init(&init_mm, p4d_offset(pgd, vaddr), (pud_t *)p4d, init);
		spin_unlock(&init_mm.page_table_lock);
		pgd_changed = true;
		if (direct_map_stopped())
			break;
	}

	if (pgd_changed)
		sync_global_pgds(vaddr_start, vaddr_end - 1);

	return paddr_last;
}

/* Build the direct mapping of [paddr_start, paddr_end); returns the end of
 * the last page mapped. */
unsigned long kernel_physical_mapping_init(unsigned long paddr_start, unsigned long paddr_end,
					   unsigned long page_size_mask, pgprot_t prot)
{
	return __kernel_physical_mapping_init(paddr_start, paddr_end, page_size_mask, prot, true);
}

/* ---- Copying new top-level kernel entries into every address space ---- */

struct sync_arg {
	unsigned long addr;
	bool l5;
	pgd_t *pgd_ref;
	p4d_t *p4d_ref;
};

static void sync_one_pgd(pgd_t *pgd_page, struct mm_struct *mm, void *argp)
{
	struct sync_arg *a = static_cast<struct sync_arg *>(argp);
	pgd_t *pgd = pgd_page + pgd_index(a->addr);

	spin_lock(&mm->page_table_lock);
	if (a->l5) {
		if (!pgd_none(*pgd) && !pgd_none(*a->pgd_ref))
			BUG_ON(pgd_page_vaddr(*pgd) != pgd_page_vaddr(*a->pgd_ref));
		if (pgd_none(*pgd))
			set_pgd(pgd, *a->pgd_ref);
	} else {
		p4d_t *p4d = p4d_offset(pgd, a->addr);

		if (!p4d_none(*p4d) && !p4d_none(*a->p4d_ref))
			BUG_ON((p4d_val(*p4d) & pte_pfn_mask()) != (p4d_val(*a->p4d_ref) & pte_pfn_mask()));
		if (p4d_none(*p4d))
			set_p4d(p4d, *a->p4d_ref);
	}
	spin_unlock(&mm->page_table_lock);
}

/* Copy the reference entries for [start, end] into every top-level table on
 * the PGD list that lacks them. */
void sync_global_pgds(unsigned long start, unsigned long end)
{
	for (unsigned long addr = start, next; addr <= end; addr = next) {
		struct sync_arg a = { addr, pgtable_l5_enabled(), pgd_offset_pgd(init_mm.pgd, addr), nullptr };
		bool empty;

		next = ALIGN(addr + 1, 1UL << 39);
		if (a.l5) {
			empty = pgd_none(*a.pgd_ref);
		} else {
			a.p4d_ref = p4d_offset(a.pgd_ref, addr);
			empty = p4d_none(*a.p4d_ref);
		}

		if (!empty) {
			spin_lock(&pgd_lock);
			pgd_list_walk(sync_one_pgd, &a);
			spin_unlock(&pgd_lock);
		}

		/* The step address wrapping past the top ends the loop. */
		if (next <= addr)
			break;
	}
}

void arch_sync_kernel_mappings(unsigned long start, unsigned long end)
{
	sync_global_pgds(start, end);
}

/* ---- Single kernel pages ---- */

/* A page for a kernel table: from the boot allocator before the hand-over,
 * from the page allocator after it. */
static void *spp_getpage(void)
{
	void *ptr;

	if (after_bootmem)
		ptr = (void *)__get_free_pages(GFP_ATOMIC | __GFP_ZERO, 0);
	else
		ptr = memblock_alloc(PAGE_SIZE, PAGE_SIZE);

	if (!ptr || ((unsigned long)ptr & ~PAGE_MASK))
		panic("set_pte_phys: cannot allocate page data %s\n", after_bootmem ? "after bootmem" : "");
	return ptr;
}

static p4d_t *fill_p4d(pgd_t *pgd, unsigned long vaddr)
{
	if (pgd_none(*pgd)) {
		p4d_t *p4d = (p4d_t *)spp_getpage();
		pgd_populate(&init_mm, pgd, p4d);
		if (p4d != p4d_offset(pgd, 0))
			printk(KERN_ERR "PAGETABLE BUG #00! %p <-> %p\n", p4d, p4d_offset(pgd, 0));
	}
	return p4d_offset(pgd, vaddr);
}

static pud_t *fill_pud(p4d_t *p4d, unsigned long vaddr)
{
	if (p4d_none(*p4d)) {
		pud_t *pud = (pud_t *)spp_getpage();
		p4d_populate(&init_mm, p4d, pud);
		if (pud != pud_offset(p4d, 0))
			printk(KERN_ERR "PAGETABLE BUG #01! %p <-> %p\n", pud, pud_offset(p4d, 0));
	}
	return pud_offset(p4d, vaddr);
}

static pmd_t *fill_pmd(pud_t *pud, unsigned long vaddr)
{
	if (pud_none(*pud)) {
		pmd_t *pmd = (pmd_t *)spp_getpage();
		pud_populate(&init_mm, pud, pmd);
		if (pmd != pmd_offset(pud, 0))
			printk(KERN_ERR "PAGETABLE BUG #02! %p <-> %p\n", pmd, pmd_offset(pud, 0));
	}
	return pmd_offset(pud, vaddr);
}

static pte_t *fill_pte(pmd_t *pmd, unsigned long vaddr)
{
	if (pmd_none(*pmd)) {
		pte_t *pte = (pte_t *)spp_getpage();
		pmd_populate_kernel(&init_mm, pmd, pte);
		if (pte != pte_offset_kernel(pmd, 0))
			printk(KERN_ERR "PAGETABLE BUG #03!\n");
	}
	return pte_offset_kernel(pmd, vaddr);
}

static void __set_pte_vaddr(pud_t *pud, unsigned long vaddr, pte_t new_pte)
{
	pmd_t *pmd = fill_pmd(pud, vaddr);
	pte_t *pte = fill_pte(pmd, vaddr);

	set_pte(pte, new_pte);
	/* Only this CPU: the callers serialise and flush others if needed. */
	flush_tlb_one_kernel(vaddr);
}

void set_pte_vaddr_p4d(p4d_t *p4d_page, unsigned long vaddr, pte_t new_pte)
{
	p4d_t *p4d = p4d_page + p4d_index(vaddr);
	pud_t *pud = fill_pud(p4d, vaddr);

	__set_pte_vaddr(pud, vaddr, new_pte);
}

void set_pte_vaddr_pud(pud_t *pud_page, unsigned long vaddr, pte_t new_pte)
{
	pud_t *pud = pud_page + pud_index(vaddr);

	__set_pte_vaddr(pud, vaddr, new_pte);
}

void set_pte_vaddr(unsigned long vaddr, pte_t pteval)
{
	pgd_t *pgd = pgd_offset_pgd(init_mm.pgd, vaddr);
	p4d_t *p4d_page;

	if (pgd_none(*pgd)) {
		printk(KERN_ERR "PGD FIXMAP MISSING, it should be setup in head.S!\n");
		return;
	}

	p4d_page = p4d_offset(pgd, 0);
	set_pte_vaddr_p4d(p4d_page, vaddr, pteval);
}

pmd_t *populate_extra_pmd(unsigned long vaddr)
{
	pgd_t *pgd = pgd_offset_pgd(init_mm.pgd, vaddr);
	p4d_t *p4d = fill_p4d(pgd, vaddr);
	pud_t *pud = fill_pud(p4d, vaddr);

	return fill_pmd(pud, vaddr);
}

pte_t *populate_extra_pte(unsigned long vaddr)
{
	pmd_t *pmd = populate_extra_pmd(vaddr);

	return fill_pte(pmd, vaddr);
}

/* ---- Boot-time paging set-up ---- */

extern "C" pmdval_t level2_kernel_pgt[PTRS_PER_PMD];

/* Drop the 2 MiB mappings of the image window that lie outside the image
 * and its break area. */
void __init cleanup_highmap(void)
{
	unsigned long vaddr = __START_KERNEL_map;
	unsigned long vaddr_end = __START_KERNEL_map + KERNEL_IMAGE_SIZE;
	unsigned long brk_end = _brk_end ? _brk_end : (unsigned long)__brk_base;
	unsigned long end = ALIGN(brk_end, PMD_SIZE) - 1;
	pmd_t *pmd = reinterpret_cast<pmd_t *>(level2_kernel_pgt);

	if (max_pfn_mapped)
		vaddr_end = __START_KERNEL_map + (max_pfn_mapped << PAGE_SHIFT);

	for (; vaddr + PMD_SIZE - 1 < vaddr_end; pmd++, vaddr += PMD_SIZE) {
		if (pmd_none(*pmd))
			continue;
		if (vaddr < __START_KERNEL || vaddr > end)
			set_pmd(pmd, __pmd(0));
	}
}

/* One node holds all memory. */
void __init initmem_init(void)
{
	memblock_set_node(0, ~(phys_addr_t)0, &memblock.memory, 0);
}

void __init zone_sizes_init(void)
{
	unsigned long max_zone_pfns[MAX_NR_ZONES] = {};

	max_zone_pfns[ZONE_DMA] = max_low_pfn < 0x1000 ? max_low_pfn : 0x1000;		/* 16 MiB */
	max_zone_pfns[ZONE_DMA32] = max_low_pfn < 0x100000 ? max_low_pfn : 0x100000;	/* 4 GiB */
	max_zone_pfns[ZONE_NORMAL] = max_low_pfn;

	free_area_init(max_zone_pfns);
}

void __init paging_init(void)
{
	sparse_init();
	zone_sizes_init();
}

/* ---- The descriptor array ---- */

/* Filler of the parts of a 2 MiB descriptor block that hold no descriptors. */
#define PAGE_UNUSED 0xFD

/* Where the unused tail of the last partly used 2 MiB block begins; 0: none. */
static unsigned long unused_pmd_start;

static void vmemmap_flush_unused_pmd(void)
{
	if (!unused_pmd_start)
		return;
	memset(reinterpret_cast<void *>(unused_pmd_start), PAGE_UNUSED,
	       ALIGN(unused_pmd_start, PMD_SIZE) - unused_pmd_start);
	unused_pmd_start = 0;
}

/* [start, end) of an existing block comes into use. */
static void vmemmap_use_sub_pmd(unsigned long start, unsigned long end)
{
	// A range that continues the previous one takes over its tail.
	if (unused_pmd_start == start) {
		unused_pmd_start = IS_ALIGNED(end, PMD_SIZE) ? 0 : end;
		return;
	}
	vmemmap_flush_unused_pmd();
	// A non-zero first descriptor marks the block as in use.
	memset(reinterpret_cast<void *>(start), 0, sizeof(struct page));
}

/* [start, end) of a new block comes into use: the rest is filled. */
static void vmemmap_use_new_sub_pmd(unsigned long start, unsigned long end)
{
	vmemmap_flush_unused_pmd();
	memset(reinterpret_cast<void *>(start), 0, sizeof(struct page));
	if (!IS_ALIGNED(start, PMD_SIZE))
		memset(reinterpret_cast<void *>(ALIGN_DOWN(start, PMD_SIZE)), PAGE_UNUSED,
		       start - ALIGN_DOWN(start, PMD_SIZE));
	if (!IS_ALIGNED(end, PMD_SIZE))
		unused_pmd_start = end;
}

void vmemmap_set_pmd(pmd_t *pmd, void *p, int node, unsigned long addr, unsigned long next)
{
	set_pmd(pmd, pfn_pmd(__pa(p) >> PAGE_SHIFT, PAGE_KERNEL_LARGE));
	if (!IS_ALIGNED(addr, PMD_SIZE) || !IS_ALIGNED(next, PMD_SIZE))
		vmemmap_use_new_sub_pmd(addr, next);
}

bool vmemmap_check_pmd(pmd_t *pmd, int node, unsigned long addr, unsigned long next)
{
	if (!pmd_leaf(*pmd))
		return false;
	vmemmap_verify(reinterpret_cast<pte_t *>(pmd), node, addr, next);
	vmemmap_use_sub_pmd(addr, next);
	return true;
}

int vmemmap_populate(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap)
{
	int err;

	if (end - start < PMD_SIZE) {
		err = vmemmap_populate_basepages(start, end, node, nullptr);
	} else if (boot_cpu_has(X86_FEATURE_PSE)) {
		err = vmemmap_populate_hugepages(start, end, node, altmap);
	} else if (altmap) {
		static bool warned;
		if (!warned) {
			warned = true;
			pr_err("%s: no cpu support for altmap allocations\n", __func__);
		}
		err = -ENOMEM;
	} else {
		err = vmemmap_populate_basepages(start, end, node, nullptr);
	}
	if (!err)
		sync_global_pgds(start, end - 1);
	return err;
}

/* Forget the pending unused tail (tests). */
void vmemmap_reset_unused_tail(void)
{
	unused_pmd_start = 0;
}

void __init arch_mm_preinit(void)
{
	pci_iommu_alloc();
}

/* Create the top-level entries of the vmalloc area now, so that they never
 * change and top-level tables copied later see every vmalloc mapping. */
static void __init preallocate_vmalloc_pages(void)
{
	const char *lvl;

	for (unsigned long addr = VMALLOC_START, next; addr <= VMALLOC_END; addr = next) {
		pgd_t *pgd = pgd_offset_pgd(init_mm.pgd, addr);
		p4d_t *p4d;

		next = ALIGN(addr + 1, PGDIR_SIZE);
		lvl = "p4d";
		if (pgd_none(*pgd) && __p4d_alloc(&init_mm, pgd, addr))
			goto failed;
		if (!pgtable_l5_enabled()) {
			p4d = p4d_offset(pgd, addr);
			lvl = "pud";
			if (p4d_none(*p4d) && __pud_alloc(&init_mm, p4d, addr))
				goto failed;
		}
		if (next <= addr)
			break;
	}
	return;

failed:
	panic("Failed to pre-allocate %s pages for vmalloc area\n", lvl);
}

void __init mem_init(void)
{
	after_bootmem = true;
	x86_init.hyper.init_after_bootmem();
	preallocate_vmalloc_pages();
}
