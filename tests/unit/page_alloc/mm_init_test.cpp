// The memory map and the hand-over of boot memory, with the real boot
// memory allocator: zone ranges, holes, the movable zone and hash sizing.
#include <gtest/gtest.h>

#include "page_alloc_fixture.h"
#include "host_shim.h"

#include <vorex/errno.h>
#include <vorex/memblock.h>

#include "../../../mm/mm_init.h"

namespace {

void memblock_clear()
{
	memblock_remove(0, 1ULL << 46);
	memblock_phys_free(0, 1ULL << 46);
	kernelcore_frames = kernelcore_percent = movablecore_frames = movablecore_percent = 0;
	kernelcore_mirror = false;
	movable_start_pfn = 0;
	highest_memmap_frame = 0;
}

void add_frames(unsigned long start, unsigned long end) { memblock_add(PFN_PHYS(start), PFN_PHYS(end - start)); }
void reserve_frames(unsigned long start, unsigned long end) { memblock_reserve(PFN_PHYS(start), PFN_PHYS(end - start)); }

TEST(MemMap, ZonesHolesAndHandOver)
{
	test_mem_map_only();
	memblock_clear();
	add_frames(0, 159);
	add_frames(256, 20000);
	add_frames(20480, 98000);
	reserve_frames(256, 300);
	max_low_frame = 98000;
	unsigned long max_zone_pfn[MAX_NR_ZONES] = {4096, 98000, 98000, 0};
	test_log_take();
	free_area_init(max_zone_pfn);
	std::string log = test_log_take();
	EXPECT_NE(log.find("Zone ranges:\n  DMA      [mem 0x0000000000000000-0x0000000000ffffff]\n"
			   "  DMA32    [mem 0x0000000001000000-0x0000000017ecffff]\n  Normal   empty\n"),
		  std::string::npos)
		<< log;
	EXPECT_NE(log.find("Initmem setup node 0 [mem 0x0000000000000000-0x0000000017ecffff]\n"), std::string::npos);
	EXPECT_NE(log.find("On node 0, zone DMA: 97 pages in unavailable ranges\n"), std::string::npos) << log;
	EXPECT_NE(log.find("On node 0, zone DMA32: 480 pages in unavailable ranges\n"), std::string::npos) << log;
	EXPECT_NE(log.find("On node 0, zone DMA32: 304 pages in unavailable ranges\n"), std::string::npos) << log;

	struct zone *dma = &contig_page_data.node_zones[ZONE_DMA];
	struct zone *dma32 = &contig_page_data.node_zones[ZONE_DMA32];
	EXPECT_EQ(dma->spanned_pages, 4096u);
	EXPECT_EQ(dma->present_pages, 4096u - 97);
	EXPECT_EQ(dma32->present_pages, 98000u - 4096 - 480);
	EXPECT_TRUE(PageReserved(pfn_to_page(200)));
	EXPECT_TRUE(PageReserved(pfn_to_page(98100)));
	EXPECT_FALSE(PageReserved(pfn_to_page(1000)));
	EXPECT_EQ(page_zonenum(pfn_to_page(5000)), ZONE_DMA32);
	EXPECT_EQ(highest_memmap_frame, 97999u);

	build_all_zonelists(nullptr);
	unsigned long freed = memblock_free_all();
	EXPECT_EQ(freed, 159u + (20000 - 300) + (98000 - 20480));
	EXPECT_EQ(walk_free_pages(), freed);
	EXPECT_EQ(check_free_lists(), "");
	EXPECT_TRUE(PageReserved(pfn_to_page(260)));
	EXPECT_EQ(zone_managed_pages(dma) + zone_managed_pages(dma32), freed);
	// A free range starting at frame 0 goes over in order-10 blocks from 0 where it can.
	EXPECT_TRUE(PageBuddy(pfn_to_page(20480 + 512)) || PageBuddy(pfn_to_page(21504)));
}

TEST(MemMap, SmallFreeRangeIsSplitByAlignment)
{
	test_mem_map_only();
	memblock_clear();
	add_frames(0, 4096);
	reserve_frames(0, 5);
	reserve_frames(8, 4096);
	max_low_frame = 4096;
	unsigned long max_zone_pfn[MAX_NR_ZONES] = {4096, 4096, 4096, 0};
	free_area_init(max_zone_pfn);
	build_all_zonelists(nullptr);
	EXPECT_EQ(memblock_free_all(), 3u);
	struct zone *dma = &contig_page_data.node_zones[ZONE_DMA];
	EXPECT_EQ(dma->free_area[0].nr_free, 1u);
	EXPECT_EQ(dma->free_area[1].nr_free, 1u);
	EXPECT_TRUE(PageBuddy(pfn_to_page(5)));
	EXPECT_TRUE(PageBuddy(pfn_to_page(6)));
	EXPECT_EQ(buddy_order(pfn_to_page(6)), 1u);
}

TEST(MemMap, MovableZoneFromKernelcoreAndMovablecore)
{
	memblock_clear();
	add_frames(0, 1000000);
	zone_lowest_pfn[ZONE_DMA] = 0;
	zone_highest_pfn[ZONE_DMA] = 4096;
	zone_lowest_pfn[ZONE_DMA32] = 4096;
	zone_highest_pfn[ZONE_DMA32] = 1000000;
	zone_lowest_pfn[ZONE_NORMAL] = zone_highest_pfn[ZONE_NORMAL] = 1000000;

	char pct[] = "50%";
	ASSERT_EQ(cmdline_parse_kernelcore(pct), 0);
	EXPECT_EQ(kernelcore_percent, 50u);
	find_zone_movable_pfns_for_nodes();
	EXPECT_EQ(kernelcore_frames, 500000u);
	EXPECT_EQ(movable_zone, ZONE_DMA32);
	EXPECT_EQ(movable_start_pfn % 1024, 0u);
	EXPECT_GE(movable_start_pfn, 500000u);
	EXPECT_LT(movable_start_pfn, 500000u + 1024);

	// More movable memory than there is: the kernel core needs nothing, no movable zone.
	kernelcore_frames = kernelcore_percent = 0;
	char big[] = "8G";
	ASSERT_EQ(cmdline_parse_movablecore(big), 0);
	EXPECT_EQ(movablecore_frames, 8UL << 18);
	find_zone_movable_pfns_for_nodes();
	EXPECT_EQ(movable_start_pfn, 0u);

	EXPECT_EQ(cmdline_parse_kernelcore(nullptr), -EINVAL);
	memblock_clear();
}

TEST(MemMap, HashTableSizing)
{
	boot_kernel_frames = boot_all_frames = 1UL << 20; // 4 GiB free
	EXPECT_EQ(large_system_hash_entries(8, 0, 14, 0, 0), 262144u);
	// A tiny table still fills one page.
	boot_kernel_frames = 256;
	EXPECT_EQ(large_system_hash_entries(64, 0, 30, 0, 0), 4096u / 64);
	// Above 64 GiB every factor of four adds one to the scale.
	boot_kernel_frames = 1UL << 26; // 256 GiB
	EXPECT_EQ(large_system_hash_entries(8, 0, 14, 0, 0), (1UL << 26) >> 3);
}

} // namespace
