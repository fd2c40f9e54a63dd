// The identity-map builder, single kernel pages (fixmap), copying new
// kernel top-level entries into other address spaces, user protections and
// the validity of kernel addresses.
#include "fixture.h"

#include <asm/fixmap.h>
#include <asm/init.h>
#include <asm/pgalloc.h>
#include <vorex/errno.h>

struct ident_pool {
	int allocs = 0, frees = 0, fail_at = -1;
};

static void *ident_alloc_page(void *ctx)
{
	ident_pool *p = static_cast<ident_pool *>(ctx);
	if (p->allocs == p->fail_at)
		return nullptr;
	p->allocs++;
	return host_page();
}

static void ident_free_page(void *page, void *ctx)
{
	static_cast<ident_pool *>(ctx)->frees++;
}

static x86_mapping_info ident_info(ident_pool *pool, bool gb)
{
	x86_mapping_info info = {};
	info.alloc_pgt_page = ident_alloc_page;
	info.free_pgt_page = ident_free_page;
	info.context = pool;
	info.page_flag = 0x1e3;
	info.direct_gbpages = gb;
	return info;
}

TEST_F(PgtableTest, IdentityMapOfFourGigabytes)
{
	for (bool gb : { true, false }) {
		SCOPED_TRACE(gb);
		ident_pool pool;
		x86_mapping_info info = ident_info(&pool, gb);
		pgd_t *top = (pgd_t *)ident_alloc_page(&pool);
		ASSERT_EQ(kernel_ident_mapping_init(&info, top, 0, 0x100000000UL), 0);

		// The top slot links the PUD table with 0x63 and bit 58.
		EXPECT_EQ(pgd_val(top[0]) & ~PAGE_MASK, 0x63u);
		EXPECT_TRUE(pgd_val(top[0]) & (1UL << 58));
		pud_t *pud = (pud_t *)pgd_page_vaddr(top[0]);
		for (int i = 0; i < 4; i++) {
			if (gb) {
				EXPECT_EQ(pud_val(pud[i]), (i * 0x40000000UL) | 0x1e3);
				continue;
			}
			// One PMD table per GiB, linked without bit 58.
			EXPECT_EQ(pud_val(pud[i]) & ~(physical_mask & PAGE_MASK), 0x63u);
			pmd_t *pmd = pud_pgtable(pud[i]);
			EXPECT_EQ(pmd_val(pmd[511]), (i * 0x40000000UL + 511 * 0x200000UL) | 0x1e3);
		}
		EXPECT_EQ(pud_val(pud[4]), 0u);
		EXPECT_EQ(pool.allocs, gb ? 2 : 6);

		kernel_ident_mapping_free(&info, top);
		EXPECT_EQ(pool.frees, pool.allocs);
	}
}

TEST_F(PgtableTest, IdentityMapKeepsExistingLeavesAndAppliesTheOffset)
{
	ident_pool pool;
	x86_mapping_info info = ident_info(&pool, false);
	pgd_t *top = (pgd_t *)ident_alloc_page(&pool);
	ASSERT_EQ(kernel_ident_mapping_init(&info, top, 0x200000, 0x400000), 0);
	pmd_t *pmd = pud_pgtable(((pud_t *)pgd_page_vaddr(top[0]))[0]);
	pmd[1] = __pmd(0x12345e3);
	ASSERT_EQ(kernel_ident_mapping_init(&info, top, 0x100000, 0x600000), 0);
	EXPECT_EQ(pmd_val(pmd[0]), 0x1e3u);
	EXPECT_EQ(pmd_val(pmd[1]), 0x12345e3u);
	EXPECT_EQ(pmd_val(pmd[2]), 0x4001e3u);
	EXPECT_EQ(pool.allocs, 3);

	// With an offset the virtual slot moves, the leaf keeps the physical address.
	info.offset = 0xffff888000000000UL;
	ASSERT_EQ(kernel_ident_mapping_init(&info, top, 0x40000000, 0x40200000), 0);
	pud_t *pud = (pud_t *)pgd_page_vaddr(top[273]);
	EXPECT_EQ(pmd_val(pud_pgtable(pud[1])[0]), 0x400001e3u);
}

TEST_F(PgtableTest, IdentityMapAllocatorFailureLeavesAFreeableTree)
{
	for (int l5 : { 0, 1 }) {
		SCOPED_TRACE(l5);
		__pgtable_l5_enabled = l5;
		ident_pool pool;
		x86_mapping_info info = ident_info(&pool, false);
		pgd_t *top = (pgd_t *)ident_alloc_page(&pool);
		pool.fail_at = pool.allocs + 2;	// the second table fails
		EXPECT_EQ(kernel_ident_mapping_init(&info, top, 0, 0x80000000UL), -ENOMEM);
		if (l5)
			EXPECT_TRUE(pgd_val(top[0]) & (1UL << 58));
		kernel_ident_mapping_free(&info, top);
		EXPECT_EQ(pool.frees, pool.allocs);
	}
}

class FixmapTest : public PgtableTest {
protected:
	pud_t *pud;
	void SetUp() override
	{
		PgtableTest::SetUp();
		pud = (pud_t *)host_page();
		init_top_pgt[511] = __pa(pud) | _PAGE_TABLE_NOENC;
	}
};

TEST_F(FixmapTest, FixmapSlotsMapBelowTheTopAndCreateTheirTables)
{
	__default_kernel_pte_mask &= ~_PAGE_GLOBAL;
	set_fixmap(0, 0x12345000);
	pte_t *pte = populate_extra_pte(0xffffffffff7ff000UL);
	EXPECT_EQ(pte_val(*pte), 0x8000000012345063u);	// kernel data without the global bit
	EXPECT_EQ(memblock_pages, 2);	// a PMD and a PTE table
	EXPECT_EQ(pud_val(pud[511]) & ~PAGE_MASK, 0x67u);
	EXPECT_EQ(flushed.back(), 0xffffffffff7ff000UL);

	// Slot 1023 is the lowest; it lives in the next PMD slot down.
	set_fixmap(1023, 0x5000);
	EXPECT_EQ(pte_val(*populate_extra_pte(0xffffffffff400000UL)), 0x8000000000005063u);
	EXPECT_EQ(memblock_pages, 3);
	EXPECT_EQ(populate_extra_pmd(0xffffffffff400000UL), pmd_offset(&pud[511], 0xffffffffff400000UL));
	clear_fixmap(0);
	EXPECT_EQ(pte_val(*pte), 0u);
}

TEST_F(FixmapTest, TablePagesAfterTheHandOverAndTheirFailure)
{
	after_bootmem = true;
	set_pte_vaddr(0xffffffffff600000UL, pfn_pte(7, PAGE_KERNEL_RO));
	EXPECT_EQ(buddy_pages, 2);
	EXPECT_EQ(memblock_pages, 0);
	free_pages_left = 0;
	try {
		set_pte_vaddr(0xffffffffff000000UL, pfn_pte(7, PAGE_KERNEL));
		ADD_FAILURE() << "no panic";
	} catch (const panic_error &e) {
		EXPECT_EQ(e.msg, "set_pte_phys: cannot allocate page data after bootmem\n");
	}
}

TEST_F(PgtableTest, FiveLevelFixmapWithoutItsTopSlotIsReported)
{
	__pgtable_l5_enabled = 1;
	pgdir_shift = PGDIR_SHIFT_L5;
	ptrs_per_p4d = 512;
	set_pte_vaddr(0xffffffffff7ff000UL, pfn_pte(1, PAGE_KERNEL));
	EXPECT_EQ(log, "PGD FIXMAP MISSING, it should be setup in head.S!\n");
	// populate_extra_pte builds the P4D table too.
	pte_t *pte = populate_extra_pte(0xffffffffff7ff000UL);
	EXPECT_NE(pte, nullptr);
	EXPECT_EQ(memblock_pages, 4);
	EXPECT_EQ(log.find("PAGETABLE BUG"), std::string::npos);
}

TEST_F(PgtableTest, NewTopLevelTablesCopyTheKernelHalfAndGetLaterEntries)
{
	use_page_arena();
	init_top_pgt[300] = 0x5067;
	init_top_pgt[511] = 0x6067;
	struct mm_struct mm1 = {}, mm2 = {};
	pgd_t *pgd1 = pgd_alloc(&mm1), *pgd2 = pgd_alloc(&mm2);
	ASSERT_TRUE(pgd1 && pgd2);
	EXPECT_EQ(mm1.pgd, pgd1);
	EXPECT_EQ(pgd_val(pgd1[300]), 0x5067u);
	EXPECT_EQ(pgd_val(pgd2[511]), 0x6067u);
	EXPECT_EQ(pgd_val(pgd1[272]), 0u);
	EXPECT_EQ(pgd_page_get_mm(virt_to_page(pgd2)), &mm2);
	EXPECT_TRUE(PageTable(virt_to_page(pgd1)));
	EXPECT_EQ(table_stat, 2);

	// The direct map (here at virtual = physical) gains a top-level entry:
	// every listed table gets it; one already set stays.
	pgd2[0] = __pgd(init_top_pgt[0]);
	e820 = { { 0, 0x40400000, 1 } };
	features = { X86_FEATURE_PSE };
	probe_page_size_mask();
	init_memory_mapping(0x40000000, 0x40400000, PAGE_KERNEL);
	ASSERT_NE(init_top_pgt[0], 0u);
	EXPECT_EQ(pgd_val(pgd1[0]), init_top_pgt[0]);
	EXPECT_EQ(pgd_val(pgd2[0]), init_top_pgt[0]);
	EXPECT_FALSE(spin_is_locked(&mm1.page_table_lock));

	// A freed table leaves the list: later entries do not reach it.
	pgd_free(&mm1, pgd1);
	EXPECT_EQ(table_stat, 1);
	init_top_pgt[1] = 0x7067;
	sync_global_pgds(1UL << 39, (2UL << 39) - 1);
	EXPECT_EQ(pgd_val(pgd2[1]), 0x7067u);
	pgd_free(&mm2, pgd2);
	EXPECT_EQ(arena_pages_in_use(), 0);
}

TEST_F(PgtableTest, UserProtectionsByAccessFlags)
{
	const u64 expect[16] = { 0x120, 0x8000000000000025, 0x8000000000000025, 0x8000000000000025, 0x25, 0x25, 0x25,
				 0x25, 0x120, 0x8000000000000025, 0x8000000000000027, 0x8000000000000027, 0x25, 0x25,
				 0x27, 0x27 };
	for (unsigned long f = 0; f < 16; f++)
		EXPECT_EQ(pgprot_val(vm_get_page_prot(f | 0x100)), expect[f]) << f;
	// Without no-execute support no entry carries it.
	features = {};
	x86_configure_nx();
	for (unsigned long f = 0; f < 16; f++)
		EXPECT_FALSE(pgprot_val(vm_get_page_prot(f)) & _PAGE_NX) << f;
	features = { X86_FEATURE_NX };
	x86_configure_nx();
	EXPECT_TRUE(__supported_pte_mask & _PAGE_NX);
}

TEST_F(PgtableTest, KernelAddressValidity)
{
	phys_base = 0x1000000;
	valid_pfns = { { 0, 0x8000 }, { 0x10000, 0x18000 } };
	boot_cpu_data.x86_phys_bits = 39;
	const struct {
		unsigned long va;
		bool valid;
	} cases[] = {
		{ 0xffffffff80000000UL, true },			// image start: phys 16 MiB
		{ 0xffffffff80000000UL + 0x6fff000, true },
		{ 0xffffffff80000000UL + 0x7000000, false },	// past the memory map
		{ 0xffffffff80000000UL + 0x20000000, false },	// 512 MiB past the image base
		{ 0xffff888000000000UL + 0x1000, true },
		{ 0xffff888000000000UL + 0x9000000, false },	// hole between sections
		{ 0xffff888000000000UL + 0x10000000, true },
		{ 0xffff888000000000UL + (1UL << 39), false },	// beyond the physical width
		{ 0xffff887fffffffffUL, false },		// below the direct map
		{ 0x1000, false },
	};
	for (const auto &c : cases)
		EXPECT_EQ(__virt_addr_valid(c.va), c.valid) << std::hex << c.va;
	phys_base = 0;
}

TEST_F(PgtableTest, HugePageSizesForUserMappings)
{
	EXPECT_TRUE(arch_hugetlb_valid_size(0x200000));
	EXPECT_FALSE(arch_hugetlb_valid_size(0x40000000));
	EXPECT_FALSE(arch_hugetlb_valid_size(0x1000));
	features = { X86_FEATURE_GBPAGES };
	EXPECT_TRUE(arch_hugetlb_valid_size(0x40000000));
	EXPECT_FALSE(arch_hugetlb_valid_size(0x400000));
}
