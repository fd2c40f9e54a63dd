// Entry encodings: emptiness and presence at each level, frame numbers in
// and out of present and not-present entries, the saved-dirty rule, the
// swap format and the walkers' bad-entry tests.
#include "fixture.h"

#include "host_shim.h"

TEST_F(PgtableTest, AccessedAndDirtyAloneAreEmptyAtEveryLevel)
{
	EXPECT_TRUE(pte_none(__pte(0x60)));
	EXPECT_TRUE(pmd_none(__pmd(0x60)));
	EXPECT_TRUE(pud_none(__pud(0x60)));
	EXPECT_TRUE(p4d_none(__p4d(0x60)));
	EXPECT_FALSE(pte_none(__pte(0x61)));
	EXPECT_FALSE(pmd_none(__pmd(0x160)));
	// Four levels: the pgd entry is never empty.
	EXPECT_FALSE(pgd_none(__pgd(0)));
	__pgtable_l5_enabled = 1;
	EXPECT_TRUE(pgd_none(__pgd(0x60)));
	EXPECT_FALSE(pgd_none(__pgd(0x1063)));
}

TEST_F(PgtableTest, PresenceByLevel)
{
	struct {
		u64 v;
		bool pte, pmd, pud;
	} cases[] = {
		{ 0x1, true, true, true },
		{ 0x100, true, true, false },	// protnone
		{ 0x80, false, true, false },	// huge, not present: still a pmd mapping
		{ 0x200000 | 0x40, false, false, false },	// swap format
	};
	for (const auto &c : cases) {
		EXPECT_EQ(!!pte_present(__pte(c.v)), c.pte) << std::hex << c.v;
		EXPECT_EQ(!!pmd_present(__pmd(c.v)), c.pmd) << std::hex << c.v;
		EXPECT_EQ(!!pud_present(__pud(c.v)), c.pud) << std::hex << c.v;
	}
}

TEST_F(PgtableTest, FrameNumbersSurviveEveryProtection)
{
	// A zero protection gives the bare frame field (such an entry is
	// never read back as a frame: not present and not empty).
	EXPECT_EQ(pte_val(pfn_pte(0x12345, __pgprot(0))), 0x12345000u);

	struct {
		u64 prot;
		u64 value;	// the entry for frame 0x12345
	} cases[] = {
		{ 0x8000000000000063, 0x8000000012345063 },
		// Not present, not empty: the frame is stored inverted.
		{ 0x100, (~0x12345000UL & ((1UL << 52) - 1) & PAGE_MASK) | 0x100 },
	};
	for (const auto &c : cases) {
		pte_t pte = pfn_pte(0x12345, __pgprot(c.prot));
		EXPECT_EQ(pte_val(pte), c.value) << std::hex << c.prot;
		EXPECT_EQ(pte_pfn(pte), 0x12345u) << std::hex << c.prot;
	}
	EXPECT_EQ(pte_pfn(__pte(0)), 0u);

	// Present entries are limited to the supported bits: no NX without it.
	__supported_pte_mask &= ~_PAGE_NX;
	EXPECT_EQ(pte_val(pfn_pte(1, __pgprot(0x8000000000000063))), 0x1063u);
	__supported_pte_mask = ~0UL;

	// Huge entries: the low bits of the frame field are not frame bits.
	pmd_t pmd = pfn_pmd(0x400, __pgprot(0x80000000000000e3));
	EXPECT_EQ(pmd_val(pmd), 0x80000000004000e3u);
	EXPECT_EQ(pmd_pfn(__pmd(pmd_val(pmd) | _PAGE_PAT_LARGE)), 0x400u);
	EXPECT_EQ(pud_pfn(__pud(0x40000000 | 0x1000 | 0xe3)), 0x40000u);
}

TEST_F(PgtableTest, DirtyWithoutWritableWarnsOnceAndIsMadeAnyway)
{
	int before = host_warn_count();
	pte_t pte = pfn_pte(5, __pgprot(0x41));
	EXPECT_EQ(pte_val(pte), 0x5041u);
	EXPECT_EQ(host_warn_count(), before + 1);
	pfn_pte(6, __pgprot(0x41));
	EXPECT_EQ(host_warn_count(), before + 1);
}

TEST_F(PgtableTest, SavedDirtyRuleAndMakingWritable)
{
	// Not writable: the dirty mark goes to bit 58.
	pte_t ro = pte_mkdirty(__pte(0x5021));
	EXPECT_EQ(pte_val(ro), 0x5021u | (1UL << 58));
	EXPECT_TRUE(pte_dirty(ro));
	// Writable: bit 6.
	EXPECT_EQ(pte_val(pte_mkdirty(__pte(0x5023))), 0x5063u);
	// Writable again: bit 58 moves back to bit 6.
	pte_t rw = pte_mkwrite(ro, nullptr);
	EXPECT_EQ(pte_val(rw), 0x5063u);
	EXPECT_EQ(pmd_val(pmd_mkwrite(__pmd(0x2000a1 | (1UL << 58)), nullptr)), 0x2000e3u);
}

TEST_F(PgtableTest, ShadowStackEncodingCountsAsWritableOnlyWithTheFeature)
{
	EXPECT_FALSE(pte_write(__pte(0x5041)));
	EXPECT_FALSE(pmd_write(__pmd(0x2000c1)));
	features = { X86_FEATURE_USER_SHSTK };
	EXPECT_TRUE(pte_write(__pte(0x5041)));
	EXPECT_TRUE(pmd_write(__pmd(0x2000c1)));
	EXPECT_FALSE(pmd_write(__pmd(0x200041)));	// not huge
	EXPECT_TRUE(pte_write(__pte(0x5003)));
}

TEST_F(PgtableTest, SwapFormatEntries)
{
	// A writable migration entry for frame 0x12345, with the exclusive mark.
	swp_entry_t e = { ((unsigned long)SWP_MIGRATION_WRITE << SWP_TYPE_SHIFT) | 0x12345 };
	pte_t pte = swp_entry_to_pte(e);
	EXPECT_FALSE(pte_present(pte));
	EXPECT_FALSE(pte_none(pte));
	EXPECT_EQ(pte_val(pte) >> 59, (u64)SWP_MIGRATION_WRITE);
	swp_entry_t d = pte_to_swp_entry(__pte(pte_val(pte) | _PAGE_SWP_EXCLUSIVE));
	EXPECT_EQ(d.val, e.val);
	EXPECT_TRUE(is_migration_entry(d));
	EXPECT_EQ(swp_offset_pfn(d), 0x12345u);
	// A guard marker.
	swp_entry_t m = pte_to_swp_entry(swp_entry_to_pte({ ((unsigned long)SWP_PTE_MARKER << SWP_TYPE_SHIFT) | PTE_MARKER_GUARD }));
	EXPECT_EQ(swp_type(m), (unsigned)SWP_PTE_MARKER);
	EXPECT_EQ(swp_offset(m), PTE_MARKER_GUARD);
}

TEST_F(PgtableTest, BadTableEntries)
{
	EXPECT_FALSE(pmd_bad(__pmd(0x1000063)));
	EXPECT_FALSE(pmd_bad(__pmd(0x1000067)));
	EXPECT_FALSE(pmd_bad(__pmd(0x1000043)));
	EXPECT_TRUE(pmd_bad(__pmd(0x10000e3)));	// a huge pmd is not a table
	EXPECT_FALSE(pud_bad(__pud(0x1000067)));
	EXPECT_TRUE(pud_bad(__pud(0x8000000001000067)));
	EXPECT_TRUE(pud_bad(__pud(0x400000e3)));
	EXPECT_FALSE(p4d_bad(__p4d(0x8000000001000067)));
	EXPECT_TRUE(p4d_bad(__p4d(0x1000167)));
	EXPECT_FALSE(pgd_bad(__pgd(0xdead)));	// four levels: never bad
	__pgtable_l5_enabled = 1;
	EXPECT_FALSE(pgd_bad(__pgd(0x8000000001000067)));
	EXPECT_TRUE(pgd_bad(__pgd(0x1000023)));
}

TEST_F(PgtableTest, FourLevelWalkGoesFromThePgdStraightToThePud)
{
	pud_t *pud = (pud_t *)host_page();
	pgd_t *pgd = swapper_pg_dir;
	unsigned long addrs[] = { 0, 0x7fffffffe000, 0xffff888000000000, 0xffffffffff5ff000 };
	for (unsigned long a : addrs) {
		pgd_t *e = pgd_offset_pgd(pgd, a);
		set_pgd(e, __pgd(__pa(pud) | _PAGE_TABLE_NOENC));
		EXPECT_EQ((void *)p4d_offset(e, a), (void *)e);
		EXPECT_EQ(pud_offset(p4d_offset(e, a), a), pud + pud_index(a));
	}
}
