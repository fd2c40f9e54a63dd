// The direct mapping: how requests split into page sizes, what the tables
// hold afterwards, splitting a big page, clearing stale entries, the whole
// boot-time build, and a late mapping that runs out of table pages.
#include "fixture.h"

#include <vorex/string.h>

static const unsigned long DM = __PAGE_OFFSET_BASE_L4;
static const unsigned M2 = 1 << PG_LEVEL_2M, G1 = 1 << PG_LEVEL_1G;

static void boot_cpu(std::vector<unsigned int> f, bool gbpages = true)
{
	features = f;
	direct_gbpages = gbpages;
	early_alloc_pgt_buf();
	probe_page_size_mask();
}

struct split_case {
	const char *name;
	std::vector<ram_range> ram;
	bool gbpages;
	std::vector<map_range> pieces;
	unsigned long end_pfn;
	int level_at_1g;	// leaf size mapping 0x40000000
};

TEST_F(PgtableTest, RequestsSplitIntoTheLargestPagesTheRamAllows)
{
	const split_case cases[] = {
		// Neither [0, 2M) nor [0x7fe00000, 2G) is all RAM: three pieces.
		{ "edges-not-ram", { { 0x100000, 0x7fee0000, 1 } }, true,
		  { { 0x100000, 0x200000, 0 }, { 0x200000, 0x7fe00000, M2 }, { 0x7fe00000, 0x7fee0000, 0 } },
		  0x7fee0, PG_LEVEL_2M },
		// [1G, 2G) is one RAM region: one 1 GiB page covers the tail too.
		{ "second-gig-ram", { { 0x100000, 0x3ff00000, 1 }, { 0x40000000, 0x80000000, 1 } }, true,
		  { { 0x100000, 0x200000, 0 }, { 0x200000, 0x40000000, M2 }, { 0x40000000, 0x7fee0000, M2 | G1 } },
		  0x80000, PG_LEVEL_1G },
		// "nogbpages": the same memory without 1 GiB pages.
		{ "nogbpages", { { 0x100000, 0x3ff00000, 1 }, { 0x40000000, 0x80000000, 1 } }, false,
		  { { 0x100000, 0x200000, 0 }, { 0x200000, 0x80000000 - 0x120000, M2 } },
		  0x80000, PG_LEVEL_2M },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		reset_machine();
		e820 = c.ram;
		boot_cpu({ X86_FEATURE_PSE, X86_FEATURE_PGE, X86_FEATURE_GBPAGES }, c.gbpages);
		EXPECT_EQ(log.find("Using GB pages for direct mapping\n") != std::string::npos, c.gbpages);

		map_range mr[NR_RANGE_MR] = {};
		int nr = split_mem_range(mr, 0, 0x100000, 0x7fee0000);
		if (std::string(c.name) == "nogbpages") {
			// The tail piece is 2 MiB-able too, and joins the middle.
			ASSERT_EQ(nr, 2);
			EXPECT_EQ(mr[1].end, 0x7fee0000u);
		} else {
			ASSERT_EQ(nr, (int)c.pieces.size());
			for (int i = 0; i < nr; i++) {
				EXPECT_EQ(mr[i].start, c.pieces[i].start) << i;
				EXPECT_EQ(mr[i].end, c.pieces[i].end) << i;
				EXPECT_EQ(mr[i].page_size_mask, c.pieces[i].page_size_mask) << i;
			}
		}

		EXPECT_EQ(init_memory_mapping(0x100000, 0x7fee0000, PAGE_KERNEL), c.end_pfn);
		EXPECT_EQ(walk_kernel(DM + 0x100000).level, PG_LEVEL_4K);
		EXPECT_EQ(walk_kernel(DM + 0x40000000).level, c.level_at_1g);
		EXPECT_EQ(walk_kernel(DM + 0xfffff).level, PG_LEVEL_NONE);
		EXPECT_TRUE(pfn_range_is_mapped(0x100, 0x7fee0));
		EXPECT_FALSE(pfn_range_is_mapped(0xff, 0x100));
		// Leaves are kernel data, with the global bit the processor has.
		walk_result w = walk_kernel(DM + 0x7fe00000);
		EXPECT_EQ(w.entry & ~(physical_mask & PAGE_MASK) & ~_PAGE_PSE, 0x8000000000000163u);
	}
}

TEST_F(PgtableTest, WithoutPseEverythingIsFourKilobytePages)
{
	e820 = { { 0, 0x1000000, 1 } };
	boot_cpu({ X86_FEATURE_PGE, X86_FEATURE_GBPAGES });
	EXPECT_EQ(log.find("Using GB pages"), std::string::npos);
	EXPECT_EQ(init_memory_mapping(0, 0x1000000, PAGE_KERNEL), 0x1000u);
	for (unsigned long a = 0; a < 0x1000000; a += 0x1ff000)
		EXPECT_EQ(walk_kernel(DM + a).level, PG_LEVEL_4K) << std::hex << a;
	EXPECT_EQ(direct_map_pages[PG_LEVEL_4K], 0x1000);
	EXPECT_EQ(direct_map_pages[PG_LEVEL_2M], 0);
}

TEST_F(PgtableTest, SplitBigPageKeepsItsOwnAttributes)
{
	e820 = { { 0, 0x400000, 1 } };
	boot_cpu({ X86_FEATURE_PSE, X86_FEATURE_PGE });
	kernel_physical_mapping_init(0x200000, 0x400000, M2, PAGE_KERNEL);
	walk_result w = walk_kernel(DM + 0x200000);
	ASSERT_EQ(w.level, PG_LEVEL_2M);

	// Make the big page read-only and cache-disabled, then map 4 KiB of it
	// with pages of 4 KiB only.
	pmd_t *pmd = pmd_offset(pud_offset(p4d_offset(pgd_offset_pgd(init_mm.pgd, DM), DM), DM), DM + 0x200000);
	set_pmd(pmd, __pmd((pmd_val(*pmd) & ~_PAGE_RW) | _PAGE_PCD));
	kernel_physical_mapping_init(0x200000, 0x201000, 0, PAGE_KERNEL);

	w = walk_kernel(DM + 0x200000);
	ASSERT_EQ(w.level, PG_LEVEL_4K);
	EXPECT_EQ(w.entry, 0x200000u | 0x8000000000000171u);	// old flags, not the requested ones
}

TEST_F(PgtableTest, StaleEntriesPastTheRangeAreClearedOnlyDuringBoot)
{
	e820 = { { 0, 0x200000, 1 }, { 0xa00000, 0xa01000, 3 } };
	boot_cpu({ X86_FEATURE_PSE });
	kernel_physical_mapping_init(0, 0x200000, M2, PAGE_KERNEL);
	pmd_t *pmd = pmd_offset(pud_offset(p4d_offset(pgd_offset_pgd(init_mm.pgd, DM), DM), DM), DM);
	pmd[4] = __pmd(0x800000 | 0xe3);	// no RAM, no ACPI data: stale
	pmd[5] = __pmd(0xa00000 | 0xe3);	// ACPI data: kept
	pmd[6] = __pmd(0xc00000 | 0xe3);

	after_bootmem = true;
	kernel_physical_mapping_init(0, 0x200000, M2, PAGE_KERNEL);
	EXPECT_EQ(pmd_val(pmd[4]), 0x8000e3u);

	after_bootmem = false;
	kernel_physical_mapping_init(0, 0x200000, M2, PAGE_KERNEL);
	EXPECT_EQ(pmd_val(pmd[4]), 0u);
	EXPECT_EQ(pmd_val(pmd[5]), 0xa000e3u);
	EXPECT_EQ(pmd_val(pmd[6]), 0u);
}

TEST_F(PgtableTest, LateMappingOutOfTablePagesStopsAndRecordsWhatItMapped)
{
	boot_cpu({ X86_FEATURE_PGE });
	after_bootmem = true;
	// Three pages: the PUD table, the PMD table, one PTE table.
	free_pages_left = 3;
	EXPECT_EQ(init_memory_mapping(0x40000000, 0x40800000, PAGE_KERNEL), 0x40200u);
	EXPECT_NE(log.find("init_memory_mapping: no page-table page, [mem 0x40200000-0x407fffff] left unmapped"),
		  std::string::npos) << log;
	EXPECT_TRUE(pfn_range_is_mapped(0x40000, 0x40200));
	EXPECT_FALSE(pfn_range_is_mapped(0x40000, 0x40201));
	EXPECT_EQ(walk_kernel(DM + 0x401ff000).level, PG_LEVEL_4K);
	EXPECT_EQ(walk_kernel(DM + 0x40200000).level, PG_LEVEL_NONE);

	// With memory again, the rest maps and the record joins up.
	free_pages_left = -1;
	EXPECT_EQ(init_memory_mapping(0x40200000, 0x40800000, PAGE_KERNEL), 0x40800u);
	EXPECT_TRUE(pfn_range_is_mapped(0x40000, 0x40800));
	EXPECT_EQ(buddy_pages, 6);
}

TEST_F(PgtableTest, BootBuildMapsAllRamTopDown)
{
	e820 = { { 0, 0x9fc00, 1 }, { 0x9fc00, 0x100000, 2 }, { 0x100000, 0x7ffe0000, 1 },
		 { 0xfeffc000, 0xff000000, 2 }, { 0x100000000, 0x180000000, 1 } };
	max_pfn = 0x180000;
	max_low_pfn = 0x7ffe0;
	top_block = 0x17fe00000;
	boot_cpu_data.x86_phys_bits = 40;
	features = { X86_FEATURE_PSE, X86_FEATURE_PGE, X86_FEATURE_GBPAGES };
	early_alloc_pgt_buf();
	init_mem_mapping();

	EXPECT_TRUE(pfn_range_is_mapped(0, 0x9f));
	EXPECT_TRUE(pfn_range_is_mapped(0x100, 0x7ffe0));
	EXPECT_TRUE(pfn_range_is_mapped(0x100000, 0x180000));
	EXPECT_FALSE(pfn_range_is_mapped(0x7ffe0, 0x80000));
	EXPECT_EQ(max_pfn_mapped, 0x180000u);
	EXPECT_EQ(max_low_pfn_mapped, 0x7ffe0u);
	EXPECT_EQ(max_low_pfn, 0x180000u);
	EXPECT_EQ(walk_kernel(DM + 0x1000).level, PG_LEVEL_4K) << std::hex << walk_kernel(DM + 0x1000).entry;
	EXPECT_EQ(walk_kernel(DM + 0x40000000).level, PG_LEVEL_2M);	// [1G, 2G) is not all RAM
	EXPECT_EQ(walk_kernel(DM + 0x7ffdf000).level, PG_LEVEL_4K);
	EXPECT_EQ(walk_kernel(DM + 0x140000000).level, PG_LEVEL_1G);
	EXPECT_EQ(walk_kernel(DM + 0xfeffc000).level, PG_LEVEL_NONE);

	// The first tables come from the early buffer; later ones from memory
	// already mapped, never from outside it.
	EXPECT_EQ(brk_pages, 8);
	for (const auto &r : memblock_requests) {
		EXPECT_GE(r.first, 0x100000u);
		EXPECT_LE(r.second, 0x180000000u);
	}
	EXPECT_EQ(host_cr3, (unsigned long)init_top_pgt);
	EXPECT_EQ(pgd_val(trampoline_pgd_entry), init_top_pgt[273]);
	EXPECT_NE(init_top_pgt[273], 0u);
	EXPECT_NE(log.find("[flush all][hyper init_mem_mapping]"), std::string::npos);
	EXPECT_TRUE(host_cr4 & X86_CR4_PSE);
	EXPECT_TRUE(host_cr4 & X86_CR4_PGE);
}

TEST_F(PgtableTest, NoFreeBlockAtTheTopFallsBackWithAWarning)
{
	e820 = { { 0, 0x9fc00, 1 }, { 0x100000, 0x8000000, 1 } };
	max_pfn = 0x8000;
	features = { X86_FEATURE_PSE };
	early_alloc_pgt_buf();
	init_mem_mapping();
	EXPECT_NE(log.find("Failed to release memory for alloc_low_pages()"), std::string::npos);
	EXPECT_TRUE(pfn_range_is_mapped(0x100, 0x8000));
}

TEST_F(PgtableTest, PcidOffOnProcessorsWithIncompleteGlobalFlushes)
{
	const struct {
		u8 model;
		u32 microcode;
		bool pcid;
	} cases[] = { { 0x9a, 0x42b, false }, { 0x9a, 0x42c, true }, { 0xba, 0x4116, false }, { 0x8c, 0x1, true } };
	for (const auto &c : cases) {
		reset_machine();
		features = { X86_FEATURE_PCID, X86_FEATURE_PGE };
		boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
		boot_cpu_data.x86 = 6;
		boot_cpu_data.x86_model = c.model;
		boot_cpu_data.microcode = c.microcode;
		setup_pcid();
		EXPECT_EQ(boot_cpu_has(X86_FEATURE_PCID), c.pcid) << std::hex << (int)c.model;
		EXPECT_EQ(!!(host_cr4 & X86_CR4_PCIDE), c.pcid);
		EXPECT_EQ(log == "Incomplete global flushes, disabling PCID", !c.pcid) << log;
	}
	// Without global pages there is no PCID either.
	reset_machine();
	features = { X86_FEATURE_PCID };
	setup_pcid();
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_PCID));
}
