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

void vmemmap_reset_unused_tail(void);
int vmemmap_populate(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap);

// Descriptor blocks of 2 MiB: the part of a new block before the first
// descriptor is filled with 0xFD, a range that continues the last one takes
// over its unused tail (nothing filled twice), and a range elsewhere fills
// the pending tail first. Here the "descriptor array" is a host buffer, so
// the fills land in it while the tables map fresh blocks.
TEST_F(PgtableTest, DescriptorBlocksFillOnlyTheUnusedParts)
{
	features = { X86_FEATURE_PSE };
	vmemmap_reset_unused_tail();
	const unsigned long M = 0x100000;
	auto *area = static_cast<unsigned char *>(aligned_alloc(2 * M, 10 * M));
	memset(area, 0x11, 10 * M);
	unsigned long b = reinterpret_cast<unsigned long>(area);
	auto all = [&](unsigned long from, unsigned long to, unsigned char v) {
		for (unsigned long a = from; a < to; a++)
			if (area[a - b] != v)
				return false;
		return true;
	};

	ASSERT_EQ(vmemmap_populate(b + 1 * M, b + 3 * M, 0, nullptr), 0);
	EXPECT_TRUE(all(b, b + 1 * M, 0xFD));
	EXPECT_TRUE(all(b + 1 * M, b + 1 * M + 64, 0));
	EXPECT_TRUE(all(b + 3 * M, b + 4 * M, 0x11));	// pending tail, not filled yet
	EXPECT_EQ(walk_kernel(b + 2 * M).level, PG_LEVEL_2M);

	// Continues the first range: its tail is taken over, not filled.
	ASSERT_EQ(vmemmap_populate(b + 3 * M, b + 5 * M, 0, nullptr), 0);
	EXPECT_TRUE(all(b + 3 * M, b + 4 * M, 0x11));
	EXPECT_TRUE(all(b + 5 * M, b + 6 * M, 0x11));

	// A range elsewhere: the pending tail [5 MiB, 6 MiB) is filled first,
	// then the new block's part before the range.
	const unsigned long H = M / 2;
	ASSERT_EQ(vmemmap_populate(b + 6 * M + H, b + 8 * M + H, 0, nullptr), 0);
	EXPECT_TRUE(all(b + 5 * M, b + 6 * M, 0xFD));
	EXPECT_TRUE(all(b + 6 * M, b + 6 * M + H, 0xFD));
	EXPECT_TRUE(all(b + 6 * M + H, b + 6 * M + H + 64, 0));
	EXPECT_TRUE(all(b + 6 * M + H + 64, b + 8 * M, 0x11));
	EXPECT_TRUE(all(b + 8 * M, b + 8 * M + 64, 0));	// the next block's first descriptor
	EXPECT_TRUE(all(b + 8 * M + H, b + 10 * M, 0x11));	// pending again
	vmemmap_reset_unused_tail();
	free(area);
}
