// vmalloc on the real machine: areas with their guard page, 2 MiB mappings,
// pages and address space back after freeing, vm_map_ram blocks, vrealloc,
// vmap of given pages.
#include <asm/cpufeature.h>
#include <vorex/errno.h>
#include <vorex/gfp.h>
#include <vorex/minmax.h>
#include <vorex/mm.h>
#include <vorex/pgtable.h>
#include <vorex/printk.h>
#include <vorex/string.h>
#include <vorex/uaccess.h>
#include <vorex/vmalloc.h>
#include <vorex/vmstat.h>

#include "../../../mm/vmalloc_pgtable.h"
#include "../ktest.h"

// Free pages and slab pages, with every CPU's pending counts folded in.
static unsigned long free_pages_now(void)
{
	refresh_cpu_vm_stats(false);
	return global_zone_page_state(NR_FREE_PAGES);
}
static unsigned long slab_pages_now(void)
{
	return global_node_page_state(NR_SLAB_UNRECLAIMABLE_B) + global_node_page_state(NR_SLAB_RECLAIMABLE_B);
}

// The leaf entry mapping addr: its level (1 = 4 KiB, 2 = 2 MiB) and value.
static int leaf_level(unsigned long addr)
{
	pgd_t *pgd = pgd_offset_pgd(init_mm.pgd, addr);
	p4d_t *p4d = p4d_offset(pgd, addr);
	if (p4d_none(*p4d))
		return 0;
	pud_t *pud = pud_offset(p4d, addr);
	if (pud_none(*pud))
		return 0;
	if (pud_leaf(*pud))
		return 3;
	pmd_t *pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd))
		return 0;
	if (pmd_leaf(*pmd))
		return 2;
	return pte_present(*pte_offset_kernel(pmd, addr)) ? 1 : 0;
}

// One byte takes one page and the guard page after it, which faults.
KTEST(vmalloc, one_byte_spans_page_and_guard)
{
	unsigned long before = vmalloc_nr_pages();
	char *p = static_cast<char *>(vmalloc(1));
	KT_ASSERT(p != nullptr);
	struct vm_struct *vm = find_vm_area(p);
	KT_ASSERT(vm != nullptr);
	KT_EXPECT_EQ(vm->size, 8192);
	KT_EXPECT_EQ(vm->requested_size, 1);
	KT_EXPECT_EQ(vm->nr_pages, 1);
	KT_EXPECT_EQ(vm->flags & (VM_VMALLOC | VM_UNPOPULATED), VM_VMALLOC);
	KT_EXPECT_EQ(vmalloc_nr_pages(), before + 1);
	KT_EXPECT(is_vmalloc_addr(p));
	KT_EXPECT_EQ(vmalloc_to_page(p), vm->pages[0]);

	p[0] = 0x5a;
	p[4095] = 0x5b;
	char c = 0;
	KT_EXPECT_EQ(copy_from_kernel_nofault(&c, p + 4095, 1), 0);
	KT_EXPECT_EQ(c, 0x5b);
	KT_EXPECT_EQ(copy_from_kernel_nofault(&c, p + 4096, 1), -EFAULT);
	KT_EXPECT_EQ(leaf_level(reinterpret_cast<unsigned long>(p) + 4096), 0);

	vfree(p);
	KT_EXPECT_EQ(vmalloc_nr_pages(), before);
	KT_EXPECT(find_vm_area(p) == nullptr);
}

// A huge-capable 2 MiB request is one PMD entry over 512 pages, unless
// "nohugevmalloc" was given; 2 MiB - 1 bytes stays with 4 KiB pages.
KTEST(vmalloc, huge_capable_area_is_one_pmd)
{
	bool huge = vmap_allow_huge && boot_cpu_has(X86_FEATURE_PSE);
	char *p = static_cast<char *>(vmalloc_huge(PMD_SIZE, GFP_KERNEL));
	KT_ASSERT(p != nullptr);
	struct vm_struct *vm = find_vm_area(p);
	KT_ASSERT(vm != nullptr);
	KT_EXPECT_EQ(vm->nr_pages, 512);
	KT_EXPECT_EQ(vm->page_order, huge ? 9 : 0);
	unsigned long a = reinterpret_cast<unsigned long>(p);
	KT_EXPECT_EQ(leaf_level(a), huge ? 2 : 1);
	KT_EXPECT_EQ(leaf_level(a + PMD_SIZE - 1), huge ? 2 : 1);
	if (huge)
		KT_EXPECT_EQ(a % PMD_SIZE, 0);
	for (unsigned int i = 0; i < 512; i++)
		KT_EXPECT_EQ(vmalloc_to_page(p + i * PAGE_SIZE), vm->pages[i]);
	memset(p, 0xa5, PMD_SIZE);
	vfree(p);

	p = static_cast<char *>(vmalloc_huge(PMD_SIZE - 1, GFP_KERNEL));
	KT_ASSERT(p != nullptr);
	KT_EXPECT_EQ(find_vm_area(p)->page_order, 0);
	KT_EXPECT_EQ(leaf_level(reinterpret_cast<unsigned long>(p)), 1);
	vfree(p);
}

// Allocating and freeing in a loop returns every page once the lazily
// freed ranges are purged (after a warm-up that builds the page tables and
// object caches the loop keeps).
static bool vmalloc_rounds(int rounds)
{
	static const unsigned long sizes[] = { 1, 4096, 4097, 65536, 3 * PMD_SIZE + 5 };

	for (int round = 0; round < rounds; round++) {
		void *p[5];
		for (int i = 0; i < 5; i++) {
			p[i] = vzalloc(sizes[i]);
			if (!p[i] || static_cast<char *>(p[i])[sizes[i] - 1])
				return false;
		}
		for (int i = 4; i >= 0; i--)
			vfree(p[i]);
	}
	return true;
}

// PMD and PTE tables below the vmalloc range: kept once made, never freed.
static unsigned long vmalloc_table_pages(void)
{
	unsigned long n = 0;

	for (unsigned long a = VMALLOC_START; a < VMALLOC_END; a += PGDIR_SIZE) {
		p4d_t *p4d = p4d_offset(pgd_offset_pgd(init_mm.pgd, a), a);
		if (p4d_none(*p4d))
			continue;
		pud_t *pud = pud_offset(p4d, a);
		for (int i = 0; i < PTRS_PER_PUD; i++) {
			if (pud_none(pud[i]) || pud_leaf(pud[i]))
				continue;
			n++;
			pmd_t *pmd = pud_pgtable(pud[i]);
			for (int j = 0; j < PTRS_PER_PMD; j++)
				n += !pmd_none(pmd[j]) && !pmd_leaf(pmd[j]);
		}
	}
	return n;
}

// Free pages with the lazily freed ranges purged and the per-CPU lists
// drained, counting new vmalloc page tables and slab pages as free.
static unsigned long settled_free_pages(void)
{
	vm_unmap_aliases();
	drain_all_pages(nullptr);
	unsigned long n = free_pages_now();
	return n + vmalloc_table_pages() + slab_pages_now();
}

KTEST(vmalloc, loops_return_to_baseline)
{
	KT_ASSERT(vmalloc_rounds(20));
	unsigned long pages = settled_free_pages(), held = vmalloc_nr_pages();

	KT_ASSERT(vmalloc_rounds(20));
	KT_EXPECT_EQ(vmalloc_nr_pages(), held);
	KT_EXPECT_EQ(settled_free_pages(), pages);
}

// Small vm_map_ram requests come from a block in power-of-two runs; more
// than 64 pages get an area of their own.
KTEST(vmalloc, vm_map_ram_blocks_and_own_areas)
{
	struct page *pages[65];
	for (int i = 0; i < 65; i++) {
		pages[i] = alloc_page(GFP_KERNEL);
		KT_ASSERT(pages[i] != nullptr);
		memset(page_address(pages[i]), i, PAGE_SIZE);
	}

	char *a = static_cast<char *>(vm_map_ram(pages, 3, -1));
	char *b = static_cast<char *>(vm_map_ram(pages, 1, -1));
	KT_ASSERT(a != nullptr && b != nullptr);
	KT_EXPECT_EQ(a[2 * PAGE_SIZE], 2);
	// Three pages take four of the block.
	KT_EXPECT_EQ(b - a, 4 * (long)PAGE_SIZE);
	KT_EXPECT(find_vm_area(a) == nullptr);
	vm_unmap_ram(a, 3);
	vm_unmap_ram(b, 1);
	KT_EXPECT_EQ(leaf_level(reinterpret_cast<unsigned long>(a)), 0);

	char *c = static_cast<char *>(vm_map_ram(pages, 65, -1));
	KT_ASSERT(c != nullptr);
	KT_EXPECT_EQ(c[64 * PAGE_SIZE + 7], 64);
	vm_unmap_ram(c, 65);
	vm_unmap_aliases();

	for (int i = 0; i < 65; i++)
		__free_page(pages[i]);
}

// vmap maps the caller's pages in order; the pages stay the caller's.
KTEST(vmalloc, vmap_of_given_pages)
{
	struct page *pages[4];
	for (int i = 0; i < 4; i++) {
		pages[i] = alloc_page(GFP_KERNEL);
		KT_ASSERT(pages[i] != nullptr);
		memset(page_address(pages[i]), 0x10 + i, PAGE_SIZE);
	}
	char *p = static_cast<char *>(vmap(pages, 4, VM_VMAP, PAGE_KERNEL));
	KT_ASSERT(p != nullptr);
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(p[i * PAGE_SIZE + 100], 0x10 + i);
		KT_EXPECT_EQ(vmalloc_to_page(p + i * PAGE_SIZE), pages[i]);
	}
	KT_EXPECT_EQ(find_vm_area(p)->size, 5 * PAGE_SIZE);
	vunmap(p);
	KT_EXPECT_EQ(leaf_level(reinterpret_cast<unsigned long>(p)), 0);
	KT_EXPECT_EQ(*static_cast<char *>(page_address(pages[3])), 0x13);

	// More pages than RAM: nothing reserved.
	KT_EXPECT(vmap(pages, totalram_pages() + 1, 0, PAGE_KERNEL) == nullptr);
	for (int i = 0; i < 4; i++)
		__free_page(pages[i]);
}

// vrealloc keeps the address while the usable size allows, zeroing what a
// shrink gives up, and moves the contents otherwise.
KTEST(vmalloc, vrealloc_table)
{
	char *p = static_cast<char *>(vrealloc(nullptr, 100, GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT(p != nullptr);
	memset(p, 0x77, 100);

	struct {
		size_t size;
		bool same;
	} steps[] = { { 50, true }, { 4096, true }, { 4097, false }, { 10, true } };
	size_t prev = 100;
	for (const auto &s : steps) {
		char *q = static_cast<char *>(vrealloc(p, s.size, GFP_KERNEL | __GFP_ZERO));
		KT_ASSERT(q != nullptr);
		KT_EXPECT_EQ(q == p, s.same);
		KT_EXPECT_EQ(find_vm_area(q)->requested_size, s.size);
		size_t kept = min(min(prev, s.size), (size_t)50);
		for (size_t i = 0; i < kept; i++)
			if (q[i] != 0x77)
				KT_EXPECT_EQ(q[i], 0x77);
		// Bytes given up on the way down read as zero on the way up.
		if (s.size > 50)
			KT_EXPECT_EQ(q[60], 0);
		p = q;
		prev = s.size;
	}
	KT_EXPECT(vrealloc(p, 0, GFP_KERNEL) == nullptr);
}

// Writing one byte past an area hits its guard page: the fault report names
// the address printed here.
KTEST_FLAGS(vmalloc, write_past_end_fatal, KTEST_FATAL)
{
	char *p = static_cast<char *>(vmalloc(PAGE_SIZE));
	KT_ASSERT(p != nullptr);
	pr_info("vmalloc guard page at 0x%lx\n", reinterpret_cast<unsigned long>(p) + PAGE_SIZE);
	WRITE_ONCE(p[PAGE_SIZE], 1);
}
