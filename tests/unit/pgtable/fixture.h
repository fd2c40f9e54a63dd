// The machine the page-table code runs on in these tests: host memory
// stands in for physical memory (a table's physical address is its host
// address, so the direct map is the identity), with a firmware map, a boot
// allocator and a page allocator modelled over it, processor features set
// per test, and the kernel log captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../../arch/x86/mm/mm_internal.h"
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <vorex/mm_types.h>
#include <vorex/mmzone.h>

struct ram_range {
	u64 start, end;	// [start, end), bytes
	unsigned int type;
};

namespace pgt {
// Firmware map (also the boot allocator's memory, for type 1).
extern std::vector<ram_range> e820;
// Features the processor reports.
extern std::vector<unsigned int> features;
// Log text and panic messages.
extern std::string log;
// Page-allocator pages that may still be handed out; -1: unlimited.
extern long free_pages_left;
// Pages handed out by each source.
extern long brk_pages, memblock_pages, buddy_pages;
// Ranges the boot allocator was asked to allocate page tables within.
extern std::vector<std::pair<u64, u64>> memblock_requests;
// The 2 MiB block memblock_phys_alloc_range offers at the top (0: none).
extern u64 top_block;
// update_page_count totals by level.
extern long direct_map_pages[PG_LEVEL_NUM];
// Addresses flushed from the TLB one by one.
extern std::vector<unsigned long> flushed;
// Frames with a page descriptor.
extern std::vector<std::pair<unsigned long, unsigned long>> valid_pfns;
// Kernel ranges flushed from the TLB, [start, end].
extern std::vector<std::pair<unsigned long, unsigned long>> flushed_ranges;
// What the memory-type registers answer for uniformity (1 by default).
extern unsigned char mtrr_uniform;
}

// Page-table pages come from an arena of host pages with descriptors; the
// direct map moves to virtual address = physical address (page_offset_base
// 0) so that descriptors and addresses agree.
void use_page_arena();
long arena_pages_in_use();
// The arena's frames [first, second) and its i-th page descriptor.
std::pair<unsigned long, unsigned long> arena_pfn_range();
struct page *arena_page(unsigned int i);
// NR_PAGETABLE as counted, kernel tables freed (deferred path), pages freed.
extern long table_stat, kernel_table_frees, pages_freed;
// IOMMU invalidations of kernel ranges before kernel tables were freed.
extern std::vector<std::pair<unsigned long, unsigned long>> iommu_invalidations;

// Zone limits handed to the zone set-up.
extern unsigned long zone_limits[MAX_NR_ZONES];

struct panic_error {
	std::string msg;
};

// A zeroed, page-aligned host page (freed at the end of the test).
void *host_page();
// Reset every kernel and fixture state; 4-level paging.
void reset_machine();
// Walk init_mm's tables: the leaf mapping virtual address va, its level
// (PG_LEVEL_4K/2M/1G, or PG_LEVEL_NONE) and the entry value.
struct walk_result {
	int level;
	u64 entry;
};
walk_result walk_kernel(unsigned long va);

using namespace pgt;

class PgtableTest : public ::testing::Test {
protected:
	void SetUp() override { reset_machine(); }
};
