// Size classes, kinds, alignment, merge compatibility and cache ids, each
// checked against a plain restatement of the rule written independently
// of the table-driven code.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../../mm/slab_common.h"

namespace {

// The classes in increasing size: a request takes the first that holds it.
const unsigned int class_sizes[] = {8, 16, 32, 64, 96, 128, 192, 256, 512, 1024, 2048, 4096, 8192};

unsigned int reference_class(size_t n)
{
	for (unsigned int c : class_sizes)
		if (c >= n)
			return c;
	return 0;
}

unsigned int reference_order(size_t n)
{
	unsigned int order = 0;
	while ((4096UL << order) < n)
		order++;
	return order;
}

TEST(SlabSizeClass, EveryRequestTakesTheSmallestClassThatHoldsIt)
{
	for (size_t n = 1; n <= KMALLOC_MAX_CACHE_SIZE; n++) {
		unsigned int idx = kmalloc_index(n);
		ASSERT_GE(idx, 1u) << n;
		ASSERT_LE(idx, (unsigned)KMALLOC_SHIFT_HIGH) << n;
		ASSERT_EQ(kmalloc_class_size(idx), reference_class(n)) << "size " << n;
	}
	// The named cases: 96 -> index 1, 192 -> index 2, powers of two by their shift.
	EXPECT_EQ(kmalloc_index(65), 1u);
	EXPECT_EQ(kmalloc_index(96), 1u);
	EXPECT_EQ(kmalloc_index(97), 7u);
	EXPECT_EQ(kmalloc_index(192), 2u);
	EXPECT_EQ(kmalloc_index(193), 8u);
	EXPECT_EQ(kmalloc_index(8192), 13u);
}

TEST(SlabSizeClass, LargeRequestsTakeThePageOrderThatCoversThem)
{
	const struct {
		size_t size;
		unsigned int order;
	} cases[] = {{8193, 2}, {12288, 2}, {16384, 2}, {16385, 3}, {4096 << 10, 10}, {4096, 0}, {4097, 1}};
	for (auto &c : cases) {
		EXPECT_EQ(slab_page_order(c.size), c.order) << c.size;
		EXPECT_EQ(slab_page_order(c.size), reference_order(c.size)) << c.size;
	}
	for (size_t n = 8193; n <= 65536 + 1; n += 511)
		ASSERT_EQ(slab_page_order(n), reference_order(n)) << n;
}

TEST(SlabSizeClass, KindFollowsTheRequestFlags)
{
	const struct {
		gfp_t flags;
		kmalloc_cache_type type;
	} cases[] = {
		{GFP_KERNEL, KMALLOC_NORMAL},
		{GFP_ATOMIC | __GFP_ZERO, KMALLOC_NORMAL},
		{GFP_KERNEL | __GFP_DMA, KMALLOC_DMA},
		{GFP_KERNEL | __GFP_DMA | __GFP_RECLAIMABLE, KMALLOC_DMA},
		{GFP_KERNEL | __GFP_DMA | __GFP_ACCOUNT, KMALLOC_DMA},
		{GFP_KERNEL | __GFP_RECLAIMABLE, KMALLOC_RECLAIM},
		{GFP_KERNEL | __GFP_RECLAIMABLE | __GFP_ACCOUNT, KMALLOC_RECLAIM},
		{GFP_KERNEL_ACCOUNT, KMALLOC_CGROUP},
		{GFP_KERNEL | __GFP_NO_OBJ_EXT, KMALLOC_NO_OBJ_EXT},
		{GFP_KERNEL | __GFP_DMA | __GFP_RECLAIMABLE | __GFP_NO_OBJ_EXT, KMALLOC_NO_OBJ_EXT},
		{GFP_KERNEL_ACCOUNT | __GFP_NO_OBJ_EXT, KMALLOC_NO_OBJ_EXT},
		{__GFP_DMA32 | __GFP_HIGHMEM, KMALLOC_NORMAL},
	};
	for (auto &c : cases)
		EXPECT_EQ(kmalloc_type(c.flags), c.type) << std::hex << c.flags;
}

TEST(SlabAlignment, HardwareCacheAlignmentShrinksForSmallObjects)
{
	const struct {
		slab_flags_t flags;
		unsigned int align, size, expect;
	} cases[] = {
		{0, 0, 40, 8},
		{0, 4, 40, 8},
		{0, 12, 40, 16},
		{0, 64, 8, 64},
		{SLAB_HWCACHE_ALIGN, 0, 200, 64},
		{SLAB_HWCACHE_ALIGN, 0, 33, 64},
		{SLAB_HWCACHE_ALIGN, 0, 32, 32},
		{SLAB_HWCACHE_ALIGN, 0, 17, 32},
		{SLAB_HWCACHE_ALIGN, 0, 16, 16},
		{SLAB_HWCACHE_ALIGN, 0, 8, 8},
		{SLAB_HWCACHE_ALIGN, 0, 1, 8},
		{SLAB_HWCACHE_ALIGN, 128, 16, 128},
	};
	for (auto &c : cases)
		EXPECT_EQ(calculate_alignment(c.flags, c.align, c.size, 64), c.expect)
			<< c.flags << " " << c.align << " " << c.size;
}

// A candidate of 48-byte slots, mergeable in every respect.
slab_merge_view candidate()
{
	return {0, 48, false, 0, false, 1};
}

TEST(SlabMerge, CompatibilityTable)
{
	struct row {
		const char *what;
		slab_merge_view v;
		bool nomerge;
		unsigned int size, align;
		slab_flags_t flags;
		bool merges;
	};
	std::vector<row> rows = {
		{"same geometry", candidate(), false, 48, 8, 0, true},
		{"slot 8 bytes larger is too much slack", candidate(), false, 40, 8, 0, false},
		{"object larger than the slot", candidate(), false, 56, 8, 0, false},
		{"slot not a multiple of the alignment", candidate(), false, 48, 32, 0, false},
		{"slot a multiple of the alignment", candidate(), false, 48, 16, 0, true},
		{"merging switched off", candidate(), true, 48, 8, 0, false},
		{"account flag only on the new cache", candidate(), false, 48, 8, SLAB_ACCOUNT, false},
		{"DMA flag only on the new cache", candidate(), false, 48, 8, SLAB_CACHE_DMA, false},
		{"hardware alignment is no must-match flag", candidate(), false, 48, 8, SLAB_HWCACHE_ALIGN, true},
		{"no-user-flags is no must-match flag", candidate(), false, 48, 8, SLAB_NO_USER_FLAGS, true},
	};
	slab_merge_view v;
	v = candidate();
	v.flags = SLAB_ACCOUNT;
	rows.push_back({"both accounted", v, false, 48, 8, SLAB_ACCOUNT, true});
	rows.push_back({"only the candidate accounted", v, false, 48, 8, 0, false});
	v = candidate();
	v.flags = SLAB_RECLAIM_ACCOUNT | SLAB_CACHE_DMA32;
	rows.push_back({"reclaim and DMA32 on both", v, false, 48, 8, SLAB_RECLAIM_ACCOUNT | SLAB_CACHE_DMA32, true});
	rows.push_back({"reclaim on both, DMA32 on one", v, false, 48, 8, SLAB_RECLAIM_ACCOUNT, false});
	v = candidate();
	v.has_ctor = true;
	rows.push_back({"candidate with a constructor", v, false, 48, 8, 0, false});
	v = candidate();
	v.usersize = 16;
	rows.push_back({"candidate with a user window", v, false, 48, 8, 0, false});
	v = candidate();
	v.has_sheaves = true;
	rows.push_back({"candidate with sheaves", v, false, 48, 8, 0, false});
	v = candidate();
	v.refcount = -1;
	rows.push_back({"boot cache (negative count)", v, false, 48, 8, 0, false});
	for (unsigned int bit = 0; bit < 16; bit++) {
		v = candidate();
		v.flags = 1U << bit;
		bool never = (1U << bit) & 0x1e86;
		bool same = (1U << bit) & 0xa060;
		if (never)
			rows.push_back({"candidate with a never-merge flag", v, false, 48, 8, 1U << bit, false});
		else if (!same)
			rows.push_back({"candidate with a neutral flag", v, false, 48, 8, 0, true});
	}
	for (auto &r : rows)
		EXPECT_EQ(slab_view_mergeable_with(r.v, r.nomerge, r.size, r.align, r.flags), r.merges) << r.what;
}

TEST(SlabMerge, NeverMergeAndMustMatchSets)
{
	EXPECT_EQ(SLAB_NEVER_MERGE, 0x1e86u);
	EXPECT_EQ(SLAB_MERGE_SAME, 0xa060u);
	// Unmergeable by flag alone: exactly the never-merge bits.
	for (unsigned int bit = 0; bit < 19; bit++) {
		slab_merge_view v = candidate();
		v.flags = 1U << bit;
		EXPECT_EQ(slab_view_unmergeable(v, false), ((1U << bit) & 0x1e86) != 0) << bit;
	}
}

TEST(SlabMerge, UniqueIdsName)
{
	const struct {
		slab_flags_t flags;
		unsigned int size;
		const char *id;
	} cases[] = {
		{0, 64, ":0000064"},
		{SLAB_ACCOUNT, 192, ":A-0000192"},
		{SLAB_CACHE_DMA, 8, ":d-0000008"},
		{SLAB_CACHE_DMA32 | SLAB_RECLAIM_ACCOUNT, 4096, ":Da-0004096"},
		{SLAB_CACHE_DMA | SLAB_CACHE_DMA32 | SLAB_RECLAIM_ACCOUNT | SLAB_CONSISTENCY_CHECKS | SLAB_ACCOUNT,
		 12345678, ":dDaFA-12345678"},
		{SLAB_HWCACHE_ALIGN | SLAB_NO_MERGE, 24, ":0000024"},
	};
	for (auto &c : cases) {
		char buf[32];
		ASSERT_EQ(slab_unique_id(buf, sizeof(buf), c.flags, c.size), (int)strlen(c.id)) << c.id;
		EXPECT_STREQ(buf, c.id);
	}
}

} // namespace
