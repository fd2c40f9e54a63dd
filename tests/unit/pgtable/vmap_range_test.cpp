// Mapping and unmapping kernel virtual ranges on the kernel's tables: the
// entry size chosen for each range, tables freed to make room for a large
// entry, page arrays and their errors, unmapping large and corrupt entries;
// the generic helpers that map PTE tables and keep tables in reserve.
#include "fixture.h"

#include <map>

#include "host_shim.h"

#include "../../../mm/vmalloc_pgtable.h"
#include <vorex/errno.h>
#include <vorex/mm.h>
#include <vorex/pgtable.h>
#include <vorex/start_kernel.h>

// A 1 GiB-aligned address in the vmalloc range.
static const unsigned long VA = __VMALLOC_BASE_L4 + 3 * PUD_SIZE;

class VmapRangeTest : public PgtableTest {
protected:
	void SetUp() override
	{
		PgtableTest::SetUp();
		use_page_arena();
		features = { X86_FEATURE_PSE };
		valid_pfns = { arena_pfn_range() };
	}
};

// Leaves over [va, va + size) by size, each checked to map phys + offset.
static std::map<int, int> leaves(unsigned long va, unsigned long size, u64 phys)
{
	std::map<int, int> n;
	for (unsigned long a = va; a < va + size;) {
		walk_result w = walk_kernel(a);
		unsigned long step = w.level == PG_LEVEL_1G ? PUD_SIZE : w.level == PG_LEVEL_2M ? PMD_SIZE : PAGE_SIZE;
		if (w.level != PG_LEVEL_NONE) {
			u64 mask = physical_mask & ~(step - 1);
			EXPECT_EQ(w.entry & mask, phys + (a - va)) << std::hex << a;
		}
		n[w.level]++;
		a += step;
	}
	return n;
}

TEST_F(VmapRangeTest, EntrySizeFollowsSizeAlignmentAndProcessor)
{
	struct {
		const char *name;
		unsigned long offset;
		u64 phys;
		unsigned long size;
		unsigned int max_shift;
		bool gbpages;
		int n4k, n2m, n1g;
	} cases[] = {
		{ "2 MiB aligned", 0, 0x40000000, PMD_SIZE, 63, false, 0, 1, 0 },
		{ "4 KiB entries only", 0, 0x40000000, PMD_SIZE, 12, false, 512, 0, 0 },
		{ "physical 1 MiB-aligned", 0, 0x40100000, 2 * PMD_SIZE, 63, false, 1024, 0, 0 },
		{ "starts inside a 2 MiB block", PMD_SIZE / 2, 0x40100000, 3 * PMD_SIZE / 2, 63, false, 256, 1, 0 },
		{ "1 GiB with 1 GiB pages", 0, 0x80000000, PUD_SIZE, 63, true, 0, 0, 1 },
		{ "1 GiB without", 0, 0x80000000, PUD_SIZE, 63, false, 0, 512, 0 },
		{ "1 GiB limited to 2 MiB", 0, 0x80000000, PUD_SIZE, 21, true, 0, 512, 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		reset_machine();
		SetUp();
		if (c.gbpages)
			features.push_back(X86_FEATURE_GBPAGES);
		unsigned long va = VA + c.offset;
		ASSERT_EQ(vmap_range_noflush(va, va + c.size, c.phys, PAGE_KERNEL, c.max_shift), 0);
		auto n = leaves(va, c.size, c.phys);
		EXPECT_EQ(n[PG_LEVEL_4K], c.n4k);
		EXPECT_EQ(n[PG_LEVEL_2M], c.n2m);
		EXPECT_EQ(n[PG_LEVEL_1G], c.n1g);
		EXPECT_EQ(n[PG_LEVEL_NONE], 0);
		if (c.n2m || c.n1g) {
			// Large entries carry the page-size bit beside the kernel protection.
			u64 e = walk_kernel(va + c.size - PMD_SIZE).entry;
			EXPECT_EQ(e & (_PAGE_PSE | _PAGE_NX | _PAGE_RW | _PAGE_PRESENT),
				  _PAGE_PSE | _PAGE_NX | _PAGE_RW | _PAGE_PRESENT);
		}
		// The range lies below the preallocated top level: nothing to copy.
		EXPECT_EQ(log.find("[flush"), std::string::npos);
	}
}

TEST_F(VmapRangeTest, TablesLeftByEarlierMappingsGiveWayToLargeEntries)
{
	// A 4 KiB mapping leaves a PTE table after it is unmapped.
	ASSERT_EQ(vmap_range_noflush(VA, VA + PAGE_SIZE, 0x40000000, PAGE_KERNEL, 12), 0);
	__vunmap_range_noflush(VA, VA + PAGE_SIZE);
	EXPECT_EQ(walk_kernel(VA).level, PG_LEVEL_NONE);
	long tables = arena_pages_in_use();

	// The 2 MiB mapping frees it first, after flushing its walk caches.
	ASSERT_EQ(vmap_range_noflush(VA, VA + PMD_SIZE, 0x40000000, PAGE_KERNEL, 63), 0);
	EXPECT_EQ(walk_kernel(VA).level, PG_LEVEL_2M);
	EXPECT_EQ(kernel_table_frees, 1);
	EXPECT_EQ(arena_pages_in_use(), tables - 1);
	ASSERT_EQ(flushed_ranges.size(), 1u);
	EXPECT_EQ(flushed_ranges[0], std::make_pair(VA, VA + PAGE_SIZE - 1));

	// A 1 GiB mapping frees the PMD table and every PTE table below it.
	__vunmap_range_noflush(VA, VA + PMD_SIZE);
	ASSERT_EQ(vmap_range_noflush(VA + PMD_SIZE, VA + PMD_SIZE + PAGE_SIZE, 0x40000000, PAGE_KERNEL, 12), 0);
	__vunmap_range_noflush(VA + PMD_SIZE, VA + PMD_SIZE + PAGE_SIZE);
	features.push_back(X86_FEATURE_GBPAGES);
	kernel_table_frees = 0;
	ASSERT_EQ(vmap_range_noflush(VA, VA + PUD_SIZE, 0x80000000, PAGE_KERNEL, 63), 0);
	EXPECT_EQ(walk_kernel(VA + PUD_SIZE - 1).level, PG_LEVEL_1G);
	EXPECT_EQ(kernel_table_frees, 2);
	EXPECT_EQ(table_stat, arena_pages_in_use());
}

TEST_F(VmapRangeTest, MixedMemoryTypesKeepSmallPages)
{
	mtrr_uniform = 0;
	ASSERT_EQ(vmap_range_noflush(VA, VA + PMD_SIZE, 0x40000000, PAGE_KERNEL, 63), 0);
	ASSERT_EQ(vmap_range_noflush(VA + PMD_SIZE, VA + 2 * PMD_SIZE, 0x40200000, PAGE_KERNEL, 63), 0);
	EXPECT_EQ(leaves(VA, 2 * PMD_SIZE, 0x40000000)[PG_LEVEL_4K], 1024);
	const std::string msg = "pmd_set_huge: Cannot satisfy [mem 0x40000000-0x40200000] with a huge-page "
				"mapping due to MTRR override.\n";
	size_t at = log.find(msg);
	ASSERT_NE(at, std::string::npos) << log;
	EXPECT_EQ(log.find("Cannot satisfy", at + msg.size()), std::string::npos);	// once per boot
}

TEST_F(VmapRangeTest, LargeEntriesNeverReplaceATable)
{
	pmd_t *pmd = (pmd_t *)host_page();
	pud_t *pud = (pud_t *)host_page();
	*pmd = __pmd(0x1000 | _KERNPG_TABLE_NOENC);
	*pud = __pud(0x2000 | _KERNPG_TABLE_NOENC);
	EXPECT_EQ(pmd_set_huge(pmd, 0x40000000, PAGE_KERNEL), 0);
	EXPECT_EQ(pud_set_huge(pud, 0x40000000, PAGE_KERNEL), 0);
	EXPECT_EQ(pmd_val(*pmd), 0x1000 | _KERNPG_TABLE_NOENC);
	EXPECT_EQ(pmd_clear_huge(pmd), 0);
	EXPECT_EQ(pud_clear_huge(pud), 0);

	// The 4 KiB PAT bit moves to bit 12 of the large entry.
	*pmd = __pmd(0);
	EXPECT_EQ(pmd_set_huge(pmd, 0x40000000, __pgprot(__PAGE_KERNEL | _PAGE_PAT)), 1);
	EXPECT_EQ(pmd_val(*pmd), 0x40000000 | __PAGE_KERNEL | _PAGE_PSE | _PAGE_PAT_LARGE);
	EXPECT_EQ(pmd_clear_huge(pmd), 1);
	EXPECT_EQ(pmd_val(*pmd), 0u);
}

TEST_F(VmapRangeTest, PageArraysMapOneEntryPerPage)
{
	struct page *pages[3] = { arena_page(200), arena_page(17), arena_page(230) };
	ASSERT_EQ(vmap_small_pages_range_noflush(VA, VA + 3 * PAGE_SIZE, PAGE_KERNEL, pages), 0);
	for (int i = 0; i < 3; i++) {
		walk_result w = walk_kernel(VA + i * PAGE_SIZE);
		EXPECT_EQ(w.level, PG_LEVEL_4K);
		EXPECT_EQ(w.entry, (page_to_pfn(pages[i]) << PAGE_SHIFT) | __PAGE_KERNEL);
	}

	// Runs of 512 pages become 2 MiB entries, each from its run's first page.
	struct page *run[1024] = {};
	run[0] = pfn_to_page(0x40000);
	run[512] = pfn_to_page(0x80000);
	ASSERT_EQ(__vmap_pages_range_noflush(VA + PUD_SIZE, VA + PUD_SIZE + 2 * PMD_SIZE, PAGE_KERNEL, run, 21), 0);
	EXPECT_EQ(walk_kernel(VA + PUD_SIZE).entry & PMD_MASK & physical_mask, 0x40000000u);
	EXPECT_EQ(walk_kernel(VA + PUD_SIZE + PMD_SIZE).entry & PMD_MASK & physical_mask, 0x80000000u);
}

TEST_F(VmapRangeTest, PageArrayErrorsStopAtTheFaultySlot)
{
	auto [first, last] = arena_pfn_range();
	struct {
		const char *name;
		int err;
	} cases[] = { { "slot in use", -EBUSY }, { "no page", -ENOMEM }, { "no descriptor", -EINVAL } };
	int i = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		unsigned long va = VA + i++ * PMD_SIZE;
		struct page *pages[2] = { arena_page(250), arena_page(251) };
		if (c.err == -EBUSY)
			ASSERT_EQ(vmap_range_noflush(va + PAGE_SIZE, va + 2 * PAGE_SIZE, 0x5000, PAGE_KERNEL, 12), 0);
		if (c.err == -ENOMEM)
			pages[1] = nullptr;
		if (c.err == -EINVAL)
			valid_pfns = { { first, first + 251 } };
		int warns = host_warn_count();
		EXPECT_EQ(vmap_small_pages_range_noflush(va, va + 2 * PAGE_SIZE, PAGE_KERNEL, pages), c.err);
		EXPECT_EQ(host_warn_count(), warns + 1);
		EXPECT_EQ(walk_kernel(va).entry, (first + 250) << PAGE_SHIFT | __PAGE_KERNEL);
		valid_pfns = { { first, last } };
	}
}

TEST_F(VmapRangeTest, RemappingAMappedSlotIsFatal)
{
	ASSERT_EQ(vmap_range_noflush(VA, VA + PAGE_SIZE, 0x5000, PAGE_KERNEL, 12), 0);
	EXPECT_DEATH(vmap_range_noflush(VA, VA + PAGE_SIZE, 0x6000, PAGE_KERNEL, 12), "kernel BUG");
}

TEST_F(VmapRangeTest, UnmapClearsLargeAndCorruptEntries)
{
	features.push_back(X86_FEATURE_GBPAGES);
	ASSERT_EQ(vmap_range_noflush(VA, VA + PUD_SIZE, 0x80000000, PAGE_KERNEL, 63), 0);
	ASSERT_EQ(vmap_range_noflush(VA + PUD_SIZE, VA + PUD_SIZE + 4 * PAGE_SIZE, 0x5000, PAGE_KERNEL, 12), 0);

	// Part of a 1 GiB entry: the whole entry goes, with a warning.
	int warns = host_warn_count();
	__vunmap_range_noflush(VA, VA + PMD_SIZE);
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_EQ(walk_kernel(VA + PUD_SIZE - 1).level, PG_LEVEL_NONE);

	// A corrupt PMD entry is reported and cleared; the tables stay.
	long tables = arena_pages_in_use();
	pud_t *pud = pud_offset(p4d_offset(pgd_offset_pgd(init_mm.pgd, VA), VA), VA + PUD_SIZE);
	pmd_t *pmd = pmd_offset(pud, VA + PUD_SIZE) + 1;
	*pmd = __pmd(0x1234001);
	__vunmap_range_noflush(VA + PUD_SIZE, VA + PUD_SIZE + 2 * PMD_SIZE);
	EXPECT_NE(log.find(": bad pmd "), std::string::npos) << log;
	EXPECT_NE(log.find("(0000000001234001)"), std::string::npos) << log;
	EXPECT_EQ(pmd_val(*pmd), 0u);
	EXPECT_EQ(walk_kernel(VA + PUD_SIZE).level, PG_LEVEL_NONE);
	EXPECT_EQ(arena_pages_in_use(), tables);

	// vunmap_range flushes exactly the range.
	vunmap_range(VA + PUD_SIZE, VA + PUD_SIZE + PAGE_SIZE);
	ASSERT_EQ(flushed_ranges.size(), 1u);
	EXPECT_EQ(flushed_ranges[0], std::make_pair(VA + PUD_SIZE, VA + PUD_SIZE + PAGE_SIZE));
}

// ---- Generic helpers ----

TEST_F(VmapRangeTest, PteTablesAreMappedOnlyBelowTableEntries)
{
	pte_t *table = (pte_t *)page_address(arena_page(100));
	u64 migration = pte_val(swp_entry_to_pte((swp_entry_t){ ((u64)SWP_MIGRATION_WRITE << SWP_TYPE_SHIFT) | 0x1234 }));
	struct {
		const char *name;
		u64 pmd;
		bool mapped, reported;
	} cases[] = {
		{ "empty", 0, false, false },
		{ "accessed and dirty only", _PAGE_ACCESSED | _PAGE_DIRTY, false, false },
		{ "large page", 0x40000000 | __PAGE_KERNEL_LARGE, false, false },
		{ "migration entry", migration, false, false },
		{ "corrupt", (u64)table | _PAGE_PRESENT, false, true },
		{ "table", (u64)table | _PAGE_TABLE_NOENC, true, false },
		{ "table, not accessed", (u64)table | (_KERNPG_TABLE_NOENC & ~_PAGE_ACCESSED), true, false },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.clear();
		pmd_t pmd = __pmd(c.pmd), seen;
		pte_t *pte = ___pte_offset_map(&pmd, VA + 5 * PAGE_SIZE, &seen);
		EXPECT_EQ(pmd_val(seen), c.pmd);
		EXPECT_EQ(pte, c.mapped ? table + 5 : nullptr);
		EXPECT_EQ(log.find("bad pmd") != std::string::npos, c.reported) << log;
		EXPECT_EQ(pmd_val(pmd), c.reported ? 0u : c.pmd);
		EXPECT_EQ(host_rcu_read_depth(), c.mapped ? 1 : 0);
		if (pte)
			pte_unmap(pte);
	}

	// The locked form returns with the PTE table's own lock held.
	pmd_t pmd = __pmd((u64)table | _PAGE_TABLE_NOENC);
	spinlock_t *ptl = nullptr;
	pte_t *pte = __pte_offset_map_lock(&init_mm, &pmd, VA, &ptl);
	ASSERT_EQ(pte, table);
	EXPECT_EQ(ptl, &page_ptdesc(arena_page(100))->ptl);
	EXPECT_TRUE(spin_is_locked(ptl));
	pte_unmap_unlock(pte, ptl);
}

TEST_F(VmapRangeTest, ReservedTablesComeBackLastFirstThenInDepositOrder)
{
	struct mm_struct mm = {};
	spin_lock_init(&mm.page_table_lock);
	pud_t *pud = (pud_t *)host_page();
	ASSERT_EQ(__pmd_alloc(&mm, pud, 0), 0);
	pmd_t *pmd = pmd_offset(pud, 0);
	spin_lock(pmd_lockptr(&mm, pmd));

	pgtable_t a = pte_alloc_one(&mm), b = pte_alloc_one(&mm), c = pte_alloc_one(&mm);
	pgtable_trans_huge_deposit(&mm, pmd, a);
	pgtable_trans_huge_deposit(&mm, pmd, b);
	pgtable_trans_huge_deposit(&mm, pmd, c);
	EXPECT_EQ(pgtable_trans_huge_withdraw(&mm, pmd), c);
	EXPECT_EQ(pgtable_trans_huge_withdraw(&mm, pmd), a);
	EXPECT_EQ(pgtable_trans_huge_withdraw(&mm, pmd), b);
	EXPECT_EQ(pmd_ptdesc(pmd)->pmd_huge_pte, nullptr);
	spin_unlock(pmd_lockptr(&mm, pmd));
}

TEST_F(VmapRangeTest, KernelTablesFreedWhileBootingWaitForTheEarlyDrain)
{
	system_state = SYSTEM_BOOTING;
	ASSERT_EQ(vmap_range_noflush(VA, VA + PAGE_SIZE, 0x5000, PAGE_KERNEL, 12), 0);
	ASSERT_EQ(vmap_range_noflush(VA + PMD_SIZE, VA + PMD_SIZE + PAGE_SIZE, 0x5000, PAGE_KERNEL, 12), 0);
	__vunmap_range_noflush(VA, VA + 2 * PMD_SIZE);
	long in_use = arena_pages_in_use();

	// Both PTE tables give way to 2 MiB entries but stay allocated.
	ASSERT_EQ(vmap_range_noflush(VA, VA + 2 * PMD_SIZE, 0x40000000, PAGE_KERNEL, 63), 0);
	EXPECT_EQ(arena_pages_in_use(), in_use);
	EXPECT_TRUE(iommu_invalidations.empty());

	// The drain frees them in one batch, after the IOMMU invalidation.
	EXPECT_EQ(kernel_pgtable_drain_early(), 0);
	EXPECT_EQ(arena_pages_in_use(), in_use - 2);
	ASSERT_EQ(iommu_invalidations.size(), 1u);
	EXPECT_EQ(iommu_invalidations[0], std::make_pair(PAGE_OFFSET, ~0UL));
}
