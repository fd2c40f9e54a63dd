// Boot-time paging set-up: the image window trimmed to the image, the zone
// limits, and the vmalloc area's top-level entries made before hand-over.
#include "fixture.h"

#include <asm/pgalloc.h>

extern "C" pmdval_t level2_kernel_pgt[PTRS_PER_PMD];

TEST_F(PgtableTest, ImageWindowKeepsOnlyTheImageAndItsBreakArea)
{
	for (int i = 0; i < 256; i++)
		level2_kernel_pgt[i] = (i * 0x200000UL) | 0x1e3;
	level2_kernel_pgt[3] = 0x60;	// accessed and dirty only: empty, left alone
	_brk_end = 0xffffffff83200000UL;
	cleanup_highmap();
	for (int i = 0; i < 256; i++) {
		unsigned long va = 0xffffffff80000000UL + i * 0x200000UL;
		bool kept = va >= 0xffffffff81000000UL && va < 0xffffffff83200000UL;
		if (i == 3)
			EXPECT_EQ(level2_kernel_pgt[i], 0x60u);
		else
			EXPECT_EQ(level2_kernel_pgt[i] != 0, kept) << std::hex << va;
	}

	// Once the direct map is known, entries past its size are not looked at.
	for (int i = 0; i < 256; i++)
		level2_kernel_pgt[i] = (i * 0x200000UL) | 0x1e3;
	_brk_end = 0xffffffff81400000UL;
	max_pfn_mapped = 0x1600;	// 22 MiB
	cleanup_highmap();
	EXPECT_EQ(level2_kernel_pgt[7], 0u);
	EXPECT_NE(level2_kernel_pgt[9], 0u);	// the image
	EXPECT_EQ(level2_kernel_pgt[10], 0u);	// past the break area, below 22 MiB
	EXPECT_NE(level2_kernel_pgt[11], 0u);	// beyond: untouched
	_brk_end = 0;
}

TEST_F(PgtableTest, ZoneLimits)
{
	const struct {
		unsigned long max_low_pfn, dma, dma32, normal;
	} cases[] = {
		{ 0x800, 0x800, 0x800, 0x800 },			// 8 MiB
		{ 0x7ffe0, 0x1000, 0x7ffe0, 0x7ffe0 },		// 2 GiB
		{ 0x240000, 0x1000, 0x100000, 0x240000 },	// 9 GiB
	};
	for (const auto &c : cases) {
		max_low_pfn = c.max_low_pfn;
		zone_sizes_init();
		EXPECT_EQ(zone_limits[ZONE_DMA], c.dma);
		EXPECT_EQ(zone_limits[ZONE_DMA32], c.dma32);
		EXPECT_EQ(zone_limits[ZONE_NORMAL], c.normal);
		EXPECT_EQ(zone_limits[ZONE_MOVABLE], 0u);
	}
}

TEST_F(PgtableTest, HandOverCreatesTheVmallocTopLevelEntries)
{
	use_page_arena();
	mem_init();
	EXPECT_TRUE(after_bootmem);
	unsigned long first = pgd_index(0xffffc90000000000UL);
	for (unsigned long i = 0; i < 512; i++)
		EXPECT_EQ(init_top_pgt[i] != 0, i >= first && i < first + 64) << i;
	EXPECT_EQ(table_stat, 64);

	// Running out of memory there stops the boot.
	reset_machine();
	use_page_arena();
	free_pages_left = 10;
	try {
		mem_init();
		ADD_FAILURE() << "no panic";
	} catch (const panic_error &e) {
		EXPECT_EQ(e.msg, "Failed to pre-allocate pud pages for vmalloc area\n");
	}
}
