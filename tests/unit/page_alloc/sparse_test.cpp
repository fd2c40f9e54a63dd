// The sparse memory map built at boot from the real boot memory allocator:
// present and valid sections, the encoded descriptor address, frame validity
// over holes and section tails, pageblock flags per section, population from
// the per-node buffer and its failures.
#include <gtest/gtest.h>

#include <vector>

#include "page_alloc_fixture.h"
#include "host_shim.h"

#include <vorex/memblock.h>
#include <vorex/vmstat.h>

#include "../../../mm/page_alloc.h"
#include "../../../mm/sparse.h"

namespace {

struct populate_call {
	unsigned long start, end;
	int node;
	void *block;
};
std::vector<populate_call> calls;
unsigned long fail_section = ~0UL;

void reset(unsigned long failing = ~0UL)
{
	test_mem_map_only();
	memblock_remove(0, 1ULL << 46);
	memblock_phys_free(0, 1ULL << 46);
	mem_section = nullptr;
	__highest_present_section_nr = 0;
	atomic_long_set(&vm_stat_totals[NR_MEMMAP_BOOT_PAGES], 0);
	calls.clear();
	fail_section = failing;
	test_log_take();
}

void add_frames(unsigned long start, unsigned long end) { memblock_add(PFN_PHYS(start), PFN_PHYS(end - start)); }

} // namespace

// The page tables are the architecture's: here a populated range only takes
// one 2 MiB block for its descriptors, as a huge mapping would.
int vmemmap_populate(unsigned long start, unsigned long end, int node, struct vmem_altmap *altmap)
{
	unsigned long pfn = (start - reinterpret_cast<unsigned long>(pfn_to_page(0))) / sizeof(struct page);
	if (pfn_to_section_nr(pfn) == fail_section)
		return -ENOMEM;
	void *block = vmemmap_alloc_block_buf(end - start, node, altmap);
	calls.push_back({start, end, node, block});
	return block ? 0 : -ENOMEM;
}

// Memory in sections 0 and 2 only; the last section's RAM ends at frame 90000.
TEST(Sparse, SectionsValidityAndBuffer)
{
	reset();
	add_frames(256, 20000);
	add_frames(70000, 90000);
	phys_addr_t reserved = memblock_reserved_size();
	sparse_init();

	ASSERT_EQ(calls.size(), 2u);
	for (unsigned i = 0; i < 2; i++) {
		unsigned long pfn = section_nr_to_pfn(i * 2);
		EXPECT_EQ(calls[i].start, reinterpret_cast<unsigned long>(pfn_to_page(pfn)));
		EXPECT_EQ(calls[i].end - calls[i].start, 2UL << 20);
		EXPECT_EQ(reinterpret_cast<unsigned long>(calls[i].block) % (2UL << 20), 0u);
	}
	// Both blocks come from one buffer, one after the other.
	EXPECT_EQ(static_cast<char *>(calls[1].block) - static_cast<char *>(calls[0].block), 2L << 20);
	// Root array, one root, two usage records and two maps; nothing of the buffer left over.
	EXPECT_EQ(memblock_reserved_size() - reserved, 2048u * 8 + 4096 + 2 * 56 + (4u << 20));
	EXPECT_EQ(atomic_long_read(&vm_stat_totals[NR_MEMMAP_BOOT_PAGES]), 1024);
	EXPECT_EQ(__highest_present_section_nr, 2u);

	const unsigned long flags = SECTION_MARKED_PRESENT | SECTION_HAS_MEM_MAP | SECTION_IS_ONLINE | SECTION_IS_EARLY;
	for (unsigned long nr : {0UL, 2UL}) {
		struct mem_section *ms = __nr_to_section(nr);
		ASSERT_NE(ms, nullptr);
		EXPECT_EQ(ms->section_mem_map & ~SECTION_MAP_MASK, flags);
		unsigned long pfn = section_nr_to_pfn(nr) + 1234;
		EXPECT_EQ(__section_mem_map_addr(ms) + pfn, pfn_to_page(pfn));
		EXPECT_NE(ms->usage, nullptr);
	}
	EXPECT_NE(__nr_to_section(0)->usage, __nr_to_section(2)->usage);
	EXPECT_FALSE(present_section_nr(1));

	static const struct {
		unsigned long pfn;
		bool valid;
	} cases[] = {
		{0, true},                         // below the first RAM, same section
		{200, true},                       // hole inside a section with memory
		{32767, true},                     // last frame of section 0
		{32768, false},                    // section without memory
		{65535, false},
		{65536, true},
		{95000, true},                     // tail of the last section, past RAM
		{98303, true},
		{98304, false},                    // beyond the last section
		{1UL << 34, false},                // beyond the largest frame number
		{~0UL, false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(pfn_valid(c.pfn), c.valid) << c.pfn;
}

// The flags of pageblock i of a section live in word i / 16, bits 4 * (i % 16), of that section's usage.
TEST(Sparse, PageblockFlagsPerSection)
{
	reset();
	add_frames(256, 20000);
	add_frames(70000, 90000);
	sparse_init();

	const unsigned long block = 37;
	unsigned long pfn0 = block * pageblock_nr_pages;
	unsigned long pfn2 = section_nr_to_pfn(2) + block * pageblock_nr_pages;
	__set_pfnblock_flags_mask(pfn_to_page(pfn0), pfn0, MIGRATE_RECLAIMABLE, MIGRATETYPE_MASK);
	__set_pfnblock_flags_mask(pfn_to_page(pfn2), pfn2, MIGRATE_UNMOVABLE, MIGRATETYPE_MASK);
	__set_pfnblock_flags_mask(pfn_to_page(pfn2 + 511), pfn2 + 511, 1UL << PB_compact_skip, 1UL << PB_compact_skip);

	EXPECT_EQ(__get_pfnblock_flags_mask(pfn_to_page(pfn0 + 100), pfn0 + 100, MIGRATETYPE_MASK),
		  (unsigned long)MIGRATE_RECLAIMABLE);
	EXPECT_EQ(__get_pfnblock_flags_mask(pfn_to_page(pfn2), pfn2, 0xf),
		  (unsigned long)MIGRATE_UNMOVABLE | (1UL << PB_compact_skip));
	EXPECT_EQ(__nr_to_section(0)->usage->pageblock_flags[block / 16],
		  (unsigned long)MIGRATE_RECLAIMABLE << (4 * (block % 16)));
	EXPECT_EQ(__nr_to_section(2)->usage->pageblock_flags[block / 16],
		  ((unsigned long)MIGRATE_UNMOVABLE | 8) << (4 * (block % 16)));
	EXPECT_EQ(section_pageblock_flags(pfn0), __nr_to_section(0)->usage->pageblock_flags);
}

// A section whose descriptors cannot be mapped is dropped; the unused part of the buffer goes back.
TEST(Sparse, BackingFailureDropsTheSection)
{
	reset(2);
	add_frames(256, 20000);
	add_frames(70000, 90000);
	phys_addr_t reserved = memblock_reserved_size();
	sparse_init();

	EXPECT_EQ(test_log_take(),
		  "sparse_init_nid: node[0] memory map backing failed. Some memory will not be available.");
	EXPECT_FALSE(present_section_nr(2));
	EXPECT_FALSE(pfn_valid(70000));
	EXPECT_TRUE(pfn_valid(300));
	EXPECT_EQ(atomic_long_read(&vm_stat_totals[NR_MEMMAP_BOOT_PAGES]), 512);
	EXPECT_EQ(memblock_reserved_size() - reserved, 2048u * 8 + 4096 + 2 * 56 + (2u << 20));
}

TEST(Sparse, RangesBeyondTheLargestFrameAreClipped)
{
	static const struct {
		unsigned long start, end, want_start, want_end;
		const char *msg;
	} cases[] = {
		{100, 200, 100, 200, ""},
		{100, (1UL << 34) + 5, 100, 1UL << 34,
		 "mminit::pfnvalidation End of range 100 -> 17179869189 exceeds SPARSEMEM max 17179869184\n"},
		{(1UL << 34) + 1, (1UL << 34) + 9, 1UL << 34, 1UL << 34,
		 "mminit::pfnvalidation Start of range 17179869185 -> 17179869193 exceeds SPARSEMEM max 17179869184\n"},
	};
	reset();
	for (const auto &c : cases) {
		unsigned long s = c.start, e = c.end;
		mminit_validate_memmodel_limits(&s, &e);
		EXPECT_EQ(s, c.want_start);
		EXPECT_EQ(e, c.want_end);
		EXPECT_EQ(test_log_take(), c.msg);
	}
}
