// Installing missing tables: the entry each level writes, the byte count of
// the address space, the page type and statistic, PT_kernel, and the page
// freed again when the entry was filled meanwhile or is never empty.
#include "fixture.h"

#include <asm/pgalloc.h>
#include <vorex/errno.h>

class PgallocTest : public PgtableTest {
protected:
	void SetUp() override
	{
		PgtableTest::SetUp();
		use_page_arena();
	}
};

TEST_F(PgallocTest, KernelPteTableIsInstalledOnceAndMarkedKernel)
{
	pmd_t *pmd = (pmd_t *)host_page();
	ASSERT_EQ(__pte_alloc_kernel(pmd), 0);
	EXPECT_EQ(pmd_val(*pmd) & ~PAGE_MASK, 0x67u);
	struct ptdesc *pt = virt_to_ptdesc((void *)pmd_page_vaddr(*pmd));
	EXPECT_TRUE(PageTable(ptdesc_page(pt)));
	EXPECT_TRUE(pt->pt_flags.f & (1UL << PT_kernel));
	EXPECT_EQ(table_stat, 1);
	EXPECT_EQ(init_mm.pgtables_bytes.counter, 0);	// kernel PTE tables are not counted
	for (int i = 0; i < 512; i++)
		ASSERT_EQ(pte_val(((pte_t *)pmd_page_vaddr(*pmd))[i]), 0u);

	// Another walker got there first: the new page goes back, deferred.
	u64 before = pmd_val(*pmd);
	ASSERT_EQ(__pte_alloc_kernel(pmd), 0);
	EXPECT_EQ(pmd_val(*pmd), before);
	EXPECT_EQ(kernel_table_frees, 1);
	EXPECT_EQ(table_stat, 1);
	EXPECT_EQ(arena_pages_in_use(), 1);
}

TEST_F(PgallocTest, UpperLevelsOfAUserAddressSpace)
{
	struct mm_struct mm = {};
	spin_lock_init(&mm.page_table_lock);
	p4d_t *p4d = (p4d_t *)host_page();
	pud_t *pud = (pud_t *)host_page();

	ASSERT_EQ(__pud_alloc(&mm, p4d, 0), 0);
	ASSERT_EQ(__pmd_alloc(&mm, pud, 0), 0);
	EXPECT_EQ(p4d_val(*p4d) & ~PAGE_MASK, 0x67u);
	EXPECT_EQ(pud_val(*pud) & ~PAGE_MASK, 0x67u);
	EXPECT_EQ(mm.pgtables_bytes.counter, 2 * 4096);
	struct ptdesc *pmd_pt = virt_to_ptdesc(pud_pgtable(*pud));
	EXPECT_FALSE(pmd_pt->pt_flags.f & (1UL << PT_kernel));
	EXPECT_EQ(pmd_pt->pmd_huge_pte, nullptr);
	EXPECT_FALSE(spin_is_locked(&pmd_pt->ptl));

	// Present already: nothing changes, the page is freed directly.
	ASSERT_EQ(__pmd_alloc(&mm, pud, 0), 0);
	EXPECT_EQ(mm.pgtables_bytes.counter, 2 * 4096);
	EXPECT_EQ(pages_freed, 1);
	EXPECT_EQ(kernel_table_frees, 0);
	EXPECT_EQ(table_stat, 2);

	// Out of memory: -ENOMEM and nothing installed.
	free_pages_left = 0;
	pud_t *pud2 = (pud_t *)host_page();
	EXPECT_EQ(__pmd_alloc(&mm, pud2, 0), -ENOMEM);
	EXPECT_EQ(pud_val(*pud2), 0u);

	// A user PTE page has its own unlocked lock.
	free_pages_left = -1;
	pgtable_t pte = pte_alloc_one(&mm);
	ASSERT_NE(pte, nullptr);
	EXPECT_TRUE(PageTable(pte));
	EXPECT_FALSE(spin_is_locked(&page_ptdesc(pte)->ptl));
	EXPECT_EQ(table_stat, 3);
}

TEST_F(PgallocTest, FourLevelP4dAllocationAlwaysGivesThePageBack)
{
	pgd_t *pgd = (pgd_t *)host_page();
	ASSERT_EQ(__p4d_alloc(&init_mm, pgd, 0), 0);
	EXPECT_EQ(pgd_val(*pgd), 0u);
	EXPECT_EQ(kernel_table_frees, 1);
	EXPECT_EQ(table_stat, 0);

	// Five levels: the P4D table is linked, without touching the byte count.
	__pgtable_l5_enabled = 1;
	ASSERT_EQ(__p4d_alloc(&init_mm, pgd, 0), 0);
	EXPECT_EQ(pgd_val(*pgd) & ~PAGE_MASK, 0x67u);
	EXPECT_EQ(init_mm.pgtables_bytes.counter, 0);
}
