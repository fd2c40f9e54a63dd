// The boot memory allocator against simple models: the region arrays after
// random edits, allocations against a brute-force search, the walks, the
// limits, and "reserve_mem=".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "host_shim.h"
#include "mm_fakes.h"

// The allocator's own file, so that its boot state can be reset per test.
#include "../../../mm/memblock.cpp"

namespace {

void memblock_reset()
{
	if (memory_array_in_slab)
		kfree(memblock.memory.regions);
	if (reserved_array_in_slab)
		kfree(memblock.reserved.regions);
	memset(memblock_memory_init_regions, 0, sizeof(memblock_memory_init_regions));
	memset(memblock_reserved_init_regions, 0, sizeof(memblock_reserved_init_regions));
	memblock.bottom_up = false;
	memblock.current_limit = MEMBLOCK_ALLOC_ANYWHERE;
	memblock.memory = { 0, INIT_MEMBLOCK_REGIONS, 0, memblock_memory_init_regions, "memory" };
	memblock.reserved = { 0, INIT_MEMBLOCK_RESERVED_REGIONS, 0, memblock_reserved_init_regions, "reserved" };
	memblock_debug_on = 0;
	memblock_handed_over = false;
	memblock_resize_allowed = 0;
	memory_array_in_slab = reserved_array_in_slab = 0;
	mirror_present = false;
	memory_type_ref = &memblock.memory;
	memset(reserve_mem_table, 0, sizeof(reserve_mem_table));
	reserve_mem_count = 0;
	mirrored_kernelcore = false;
	host_fakes_reset();
	host_phys_init();
}

struct range {
	phys_addr_t base, size;
	u32 flags;
	bool operator==(const range &o) const { return base == o.base && size == o.size && flags == o.flags; }
};

std::vector<range> regions_of(const memblock_type *t)
{
	std::vector<range> v;
	for (unsigned long i = 0; i < t->cnt; i++)
		v.push_back({ t->regions[i].base, t->regions[i].size, t->regions[i].flags });
	return v;
}

// The array invariants: sorted, disjoint, touching neighbours differ in
// flags, the total matches, an empty array has a zero placeholder.
void check_invariants(const memblock_type *t)
{
	ASSERT_LE(t->cnt, t->max);
	if (t->cnt == 0) {
		EXPECT_EQ(t->total_size, 0u);
		EXPECT_EQ(t->regions[0].base, 0u);
		EXPECT_EQ(t->regions[0].size, 0u);
		EXPECT_EQ(t->regions[0].flags, 0u);
		return;
	}
	phys_addr_t sum = 0;
	for (unsigned long i = 0; i < t->cnt; i++) {
		const memblock_region *r = &t->regions[i];
		ASSERT_GT(r->size, 0u) << t->name << "[" << i << "]";
		sum += r->size;
		if (i) {
			const memblock_region *p = &t->regions[i - 1];
			ASSERT_LE(p->base + p->size, r->base) << t->name << "[" << i << "] overlaps";
			if (p->base + p->size == r->base)
				ASSERT_NE(p->flags, r->flags) << t->name << "[" << i << "] should have merged";
		}
	}
	EXPECT_EQ(sum, t->total_size);
}

class Memblock : public ::testing::Test {
protected:
	void SetUp() override { memblock_reset(); }
	void TearDown() override { memblock_reset(); }
};

TEST_F(Memblock, AddRemoveEdgeCases)
{
	// Adding a range already covered changes nothing.
	ASSERT_EQ(memblock_add(0x1000, 0x3000), 0);
	ASSERT_EQ(memblock_add(0x2000, 0x1000), 0);
	EXPECT_EQ(regions_of(&memblock.memory), (std::vector<range>{ { 0x1000, 0x3000, 0 } }));

	// A range bridging two regions of equal flags leaves one region.
	ASSERT_EQ(memblock_add(0x8000, 0x1000), 0);
	ASSERT_EQ(memblock_add(0x3000, 0x6000), 0);
	EXPECT_EQ(regions_of(&memblock.memory), (std::vector<range>{ { 0x1000, 0x8000, 0 } }));

	// Removing the middle leaves two; removing everything leaves the placeholder.
	ASSERT_EQ(memblock_remove(0x4000, 0x1000), 0);
	EXPECT_EQ(regions_of(&memblock.memory), (std::vector<range>{ { 0x1000, 0x3000, 0 }, { 0x5000, 0x4000, 0 } }));
	ASSERT_EQ(memblock_remove(0, PHYS_ADDR_MAX), 0);
	check_invariants(&memblock.memory);
	EXPECT_EQ(memblock.memory.cnt, 0u);

	// A range past the top of the address space ends at the top.
	ASSERT_EQ(memblock_add(PHYS_ADDR_MAX - 0xfff, 0x10000), 0);
	EXPECT_EQ(regions_of(&memblock.memory), (std::vector<range>{ { PHYS_ADDR_MAX - 0xfff, 0xfff, 0 } }));
	ASSERT_EQ(memblock_add(PHYS_ADDR_MAX, 0x10), 0);
	EXPECT_EQ(memblock.memory.cnt, 1u);

	// Flags on part of a region split it; clearing them merges it back.
	memblock_reset();
	memblock_add(0x10000, 0x10000);
	ASSERT_EQ(memblock_mark_nomap(0x14000, 0x4000), 0);
	EXPECT_EQ(regions_of(&memblock.memory),
		  (std::vector<range>{ { 0x10000, 0x4000, 0 }, { 0x14000, 0x4000, MEMBLOCK_NOMAP }, { 0x18000, 0x8000, 0 } }));
	EXPECT_FALSE(memblock_is_map_memory(0x15000));
	EXPECT_TRUE(memblock_is_map_memory(0x13fff));
	ASSERT_EQ(memblock_clear_nomap(0x10000, 0x10000), 0);
	EXPECT_EQ(regions_of(&memblock.memory), (std::vector<range>{ { 0x10000, 0x10000, 0 } }));

	// A flag mismatch while adding over existing regions only warns; the
	// existing regions keep their flags.
	int warns = host_warn_count();
	memblock_mark_hotplug(0x10000, 0x1000);
	memblock_add_node(0x8000, 0x20000, 0, MEMBLOCK_NOMAP);
	EXPECT_GT(host_warn_count(), warns);
	EXPECT_TRUE(memblock_is_hotpluggable(&memblock.memory.regions[1]));
	check_invariants(&memblock.memory);
}

// Random edits of both arrays against a per-byte model of flags.
TEST_F(Memblock, RandomEditsMatchModel)
{
	constexpr unsigned SPACE = 4096;
	const u32 flag_choices[] = { MEMBLOCK_NONE, MEMBLOCK_HOTPLUG, MEMBLOCK_NOMAP };
	for (unsigned seed = 1; seed <= 4; seed++) {
		memblock_reset();
		// New arrays come from the slab allocator, so the reserved array
		// holds exactly what the operations put there.
		host_slab_available = true;
		memblock_allow_resize();
		std::mt19937 rng(seed);
		std::vector<int> mem(SPACE, -1), res(SPACE, -1);
		for (int step = 0; step < 3000; step++) {
			phys_addr_t base = rng() % SPACE;
			phys_addr_t size = std::min<phys_addr_t>(1 + rng() % (seed & 1 ? 16 : 300), SPACE - base);
			phys_addr_t end = base + size;
			int op = rng() % 8;
			u32 f = flag_choices[rng() % 3];
			switch (op) {
			case 0: case 1:
				ASSERT_EQ(memblock_add_node(base, size, 0, static_cast<memblock_flags>(f)), 0);
				for (phys_addr_t a = base; a < end; a++)
					if (mem[a] < 0)
						mem[a] = f;
				break;
			case 2:
				ASSERT_EQ(memblock_remove(base, size), 0);
				for (phys_addr_t a = base; a < end; a++)
					mem[a] = -1;
				break;
			case 3: case 4:
				ASSERT_EQ(__memblock_reserve(base, size, 0, static_cast<memblock_flags>(f & MEMBLOCK_NONE)), 0);
				for (phys_addr_t a = base; a < end; a++)
					if (res[a] < 0)
						res[a] = 0;
				break;
			case 5:
				ASSERT_EQ(memblock_phys_free(base, size), 0);
				for (phys_addr_t a = base; a < end; a++)
					res[a] = -1;
				break;
			case 6: case 7: {
				bool set = rng() & 1;
				u32 flag = rng() & 1 ? MEMBLOCK_NOMAP : MEMBLOCK_HOTPLUG;
				if (flag == MEMBLOCK_NOMAP)
					ASSERT_EQ(set ? memblock_mark_nomap(base, size) : memblock_clear_nomap(base, size), 0);
				else
					ASSERT_EQ(set ? memblock_mark_hotplug(base, size) : memblock_clear_hotplug(base, size), 0);
				for (phys_addr_t a = base; a < end; a++)
					if (mem[a] >= 0)
						mem[a] = set ? (mem[a] | flag) : (mem[a] & ~flag);
				break;
			}
			}
			for (const memblock_type *t : { &memblock.memory, &memblock.reserved }) {
				check_invariants(t);
				const std::vector<int> &model = t == &memblock.memory ? mem : res;
				std::vector<int> got(SPACE, -1);
				for (unsigned long i = 0; i < t->cnt; i++) {
					ASSERT_LE(t->regions[i].base + t->regions[i].size, SPACE);
					for (phys_addr_t a = t->regions[i].base; a < t->regions[i].base + t->regions[i].size; a++)
						got[a] = t->regions[i].flags;
				}
				ASSERT_EQ(got, model) << "seed " << seed << " step " << step << " op " << op << " " << t->name;
			}
		}
		if (seed & 1)
			EXPECT_GT(memblock.memory.max, static_cast<unsigned long>(INIT_MEMBLOCK_REGIONS)) << "never grew";
	}
}

TEST_F(Memblock, FullArrayBeforeResizeIsAllowedPanics)
{
	for (int i = 0; i < INIT_MEMBLOCK_REGIONS; i++)
		ASSERT_EQ(memblock_add(0x100000 + i * 0x2000, 0x1000), 0);
	try {
		memblock_add(0x10000000, 0x1000);
		FAIL() << "no panic";
	} catch (const host_panic &p) {
		EXPECT_EQ(p.msg, "memblock: cannot resize memory array\n");
	}
}

TEST_F(Memblock, DoublingTakesBootMemoryAndReservesIt)
{
	memblock_allow_resize();
	memblock_set_current_limit(HOST_PHYS_SIZE);
	memblock_add(0x1000000, 0x1000000);
	// 200 reservations overflow the static array of 128.
	for (int i = 0; i < 200; i++)
		ASSERT_EQ(memblock_reserve(0x100000 + i * 0x2000, 0x1000), 0);
	EXPECT_EQ(memblock.reserved.max, 256u);
	check_invariants(&memblock.reserved);
	// The new array is a reserved, kernel-flagged run of whole pages at
	// the top of memory, and holds the 200 reservations.
	phys_addr_t pa = reinterpret_cast<uintptr_t>(memblock.reserved.regions) - page_offset_base;
	EXPECT_EQ(pa, 0x2000000u - 0x2000);
	EXPECT_TRUE(memblock_is_region_reserved(pa, 0x2000));
	EXPECT_EQ(memblock_reserved_kern_size(PHYS_ADDR_MAX, NUMA_NO_NODE), 0x2000u);
	EXPECT_EQ(memblock.reserved.cnt, 201u);

	// Doubling again frees the previous array back (it came from here).
	for (int i = 200; i < 300; i++)
		ASSERT_EQ(memblock_reserve(0x100000 + i * 0x2000, 0x1000), 0);
	EXPECT_EQ(memblock.reserved.max, 512u);
	EXPECT_FALSE(memblock_is_region_reserved(pa, 0x2000));
	EXPECT_EQ(memblock_reserved_kern_size(PHYS_ADDR_MAX, NUMA_NO_NODE), 0x3000u);

	// The discard gives the array's whole pages to the page allocator.
	phys_addr_t now = reinterpret_cast<uintptr_t>(memblock.reserved.regions) - page_offset_base;
	memblock_discard();
	ASSERT_EQ(host_freed_pfns.size(), 3u);
	EXPECT_EQ(host_freed_pfns[0], now >> PAGE_SHIFT);
	EXPECT_EQ(host_totalram_incs, 3u);
	EXPECT_EQ(memory_type_ref, nullptr);
}

TEST_F(Memblock, FailedDoublingLeavesArraysUnchanged)
{
	memblock_allow_resize();
	// Memory, all of it reserved: no room for a larger array.
	for (int i = 0; i < INIT_MEMBLOCK_REGIONS; i++)
		ASSERT_EQ(memblock_add(0x100000 + i * 0x2000, 0x1000), 0);
	ASSERT_EQ(memblock_reserve(0, 0x10000000), 0);
	auto before = regions_of(&memblock.memory);
	EXPECT_EQ(memblock_add(0x10000000, 0x1000), -ENOMEM);
	EXPECT_EQ(regions_of(&memblock.memory), before);
	EXPECT_EQ(host_log_count("memblock: Failed to double memory array from 128 to 256 entries !\n"), 1);
}

// Brute force: the highest (top-down) or lowest aligned fit in [start, end)
// that lies in memory and not in reserved; 0 when none.
phys_addr_t model_fit(const std::vector<bool> &free_byte, phys_addr_t size, phys_addr_t align, phys_addr_t start,
		      phys_addr_t end, bool bottom_up)
{
	start = std::max<phys_addr_t>(start, PAGE_SIZE);
	end = std::min<phys_addr_t>(end, free_byte.size());
	auto fits = [&](phys_addr_t c) {
		if (c < start || c + size > end)
			return false;
		// Every size, alignment and boundary here is a multiple of 64.
		for (phys_addr_t a = c; a < c + size; a += 64)
			if (!free_byte[a])
				return false;
		return true;
	};
	if (end < start + size)
		return 0;
	if (bottom_up) {
		for (phys_addr_t c = ALIGN(start, align); c + size <= end; c += align)
			if (fits(c))
				return c;
	} else {
		for (phys_addr_t c = ALIGN_DOWN(end - size, align);; c -= align) {
			if (fits(c))
				return c;
			if (c < align || c - align < start)
				break;
		}
	}
	return 0;
}

TEST_F(Memblock, AllocationsMatchBruteForceSearch)
{
	constexpr phys_addr_t SPACE = 1 << 20;
	for (unsigned seed = 1; seed <= 6; seed++) {
		memblock_reset();
		memblock_set_bottom_up(seed % 2 == 0);
		memblock_set_current_limit(seed % 3 == 0 ? 0xc0000 : SPACE);
		std::mt19937 rng(seed);
		// Memory: a few ranges with holes, one starting at 0.
		memblock_add(0, 0x30000);
		memblock_add(0x40000, 0x50000);
		memblock_add(0xa0000, 0x20000);
		memblock_add(0xd0000, 0x30000);
		std::vector<bool> free_byte(SPACE, false);
		for (unsigned long i = 0; i < memblock.memory.cnt; i++)
			for (phys_addr_t a = memblock.memory.regions[i].base;
			     a < memblock.memory.regions[i].base + memblock.memory.regions[i].size; a++)
				free_byte[a] = true;
		std::vector<std::pair<phys_addr_t, phys_addr_t>> live;
		for (int step = 0; step < 300; step++) {
			if (!live.empty() && rng() % 3 == 0) {
				auto it = live.begin() + rng() % live.size();
				memblock_phys_free(it->first, it->second);
				for (phys_addr_t a = it->first; a < it->first + it->second; a++)
					free_byte[a] = true;
				live.erase(it);
				continue;
			}
			phys_addr_t size = 64 * (1 + rng() % 256);
			phys_addr_t align = 64ull << (rng() % 9);
			phys_addr_t start = rng() % 4 ? 0 : rng() % SPACE;
			phys_addr_t end = rng() % 3 ? MEMBLOCK_ALLOC_ACCESSIBLE : start + rng() % SPACE;
			phys_addr_t limit = end == MEMBLOCK_ALLOC_ACCESSIBLE ? memblock.current_limit : end;
			phys_addr_t want = model_fit(free_byte, size, align, start, limit, memblock_bottom_up());
			phys_addr_t got = memblock_phys_alloc_range(size, align, start, end);
			ASSERT_EQ(got, want) << "seed " << seed << " step " << step << " size " << size << " align " << align
					     << " [" << start << ", " << limit << ")";
			check_invariants(&memblock.reserved);
			if (!got)
				continue;
			EXPECT_TRUE(memblock_is_region_reserved(got, size));
			for (phys_addr_t a = got; a < got + size; a++)
				free_byte[a] = false;
			live.push_back({ got, size });
		}
		// Every reservation made here carries the kernel flag.
		EXPECT_EQ(memblock_reserved_kern_size(PHYS_ADDR_MAX, 0), memblock_reserved_size());
	}
}

TEST_F(Memblock, SearchSkipsFirstPageAndNoMapMemory)
{
	memblock_add(0, 0x2000);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0x1000u);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0u);

	memblock_reset();
	memblock_add(0x10000, 0x10000);
	memblock_mark_nomap(0x18000, 0x8000);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0x17000u);
	memblock_set_bottom_up(true);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0x10000u);
}

TEST_F(Memblock, VirtualAllocationsZeroAndRetryWithoutLowerLimit)
{
	memblock_set_current_limit(0x400000);
	memblock_add(0x100000, 0x300000);
	memset(host_phys(0x100000), 0xaa, 0x300000);

	void *p = memblock_alloc_try_nid(0x3000, 0x1000, 0, MEMBLOCK_ALLOC_ANYWHERE, NUMA_NO_NODE);
	ASSERT_NE(p, nullptr);
	// "Anywhere" still ends at the current limit for a direct-map address.
	EXPECT_EQ(p, host_phys(0x400000 - 0x3000));
	for (int i = 0; i < 0x3000; i++)
		ASSERT_EQ(static_cast<unsigned char *>(p)[i], 0) << i;
	void *raw = memblock_alloc_try_nid_raw(0x1000, 0x1000, 0, 0, NUMA_NO_NODE);
	EXPECT_EQ(*static_cast<unsigned char *>(raw), 0xaa);

	// A lower limit that cannot be met is dropped.
	void *q = memblock_alloc_exact_nid_raw(0x1000, 0x1000, 0x3ff000, 0, 0);
	EXPECT_NE(q, nullptr);
	EXPECT_FALSE(host_accepted.empty());

	// Alignment 0: a stack trace and 64.
	phys_addr_t a = memblock_phys_alloc_range(100, 0, 0, 0);
	EXPECT_EQ(a % 64, 0u);
	EXPECT_EQ(host_dump_stack_calls, 1);

	EXPECT_EQ(memblock_alloc(0x1000000, 64), nullptr);
	try {
		__memblock_alloc_or_panic(0x1000000, 64, "setup_command_line");
		FAIL() << "no panic";
	} catch (const host_panic &e) {
		EXPECT_EQ(e.msg, "setup_command_line: Failed to allocate 0x0000000001000000 bytes\n");
	}
}

TEST_F(Memblock, MirroredRequestsFallBackToOrdinaryMemory)
{
	memblock_add(0x100000, 0x100000);
	// Without "kernelcore=mirror" marking does nothing.
	EXPECT_EQ(memblock_mark_mirror(0x100000, 0x1000), 0);
	EXPECT_FALSE(memblock_has_mirror());

	mirrored_kernelcore = true;
	ASSERT_EQ(memblock_mark_mirror(0x100000, 0x10000), 0);
	EXPECT_TRUE(memblock_has_mirror());
	// Mirrored memory first.
	EXPECT_EQ(memblock_phys_alloc(0x8000, 0x1000), 0x108000u);
	EXPECT_EQ(host_log_count("mirrored memory"), 0);
	// Too big for what mirrored memory is left: ordinary memory, one warning.
	EXPECT_EQ(memblock_phys_alloc(0x10000, 0x1000), 0x1f0000u);
	EXPECT_EQ(host_log_count("Could not allocate 0x0000000000010000 bytes of mirrored memory\n"), 1);
}

TEST_F(Memblock, AllocationAfterHandOver)
{
	memblock_add(0x100000, 0x100000);
	int warns = host_warn_count();
	// Without slab: refused with a warning, nothing handed out.
	memblock_handed_over = true;
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0u);
	EXPECT_EQ(memblock_reserved_size(), 0u);
	EXPECT_EQ(host_warn_count(), warns + 1);
	// With slab: served by kmalloc, zeroed.
	host_slab_available = true;
	auto *p = static_cast<unsigned char *>(memblock_alloc(100, 8));
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p[99], 0);
	EXPECT_EQ(memblock_reserved_size(), 0u);
	kfree(p);
}

TEST_F(Memblock, Walks)
{
	memblock_add(0x1000, 0x800);       // no whole frame
	memblock_add(0x10800, 0x3000);     // frames 0x11-0x12
	memblock_add(0x20000, 0x10000);
	memblock_mark_nomap(0x28000, 0x1000);
	memblock_reserve(0x22000, 0x1000);
	memblock_reserve(0x2f000, 0x2000);

	std::vector<std::pair<unsigned long, unsigned long>> pfns;
	unsigned long s, e;
	int i;
	for_each_mem_pfn_range(i, NUMA_NO_NODE, &s, &e, nullptr)
		pfns.push_back({ s, e });
	EXPECT_EQ(pfns, (std::vector<std::pair<unsigned long, unsigned long>>{
				{ 0x11, 0x13 }, { 0x20, 0x28 }, { 0x28, 0x29 }, { 0x29, 0x30 } }));

	std::vector<std::pair<phys_addr_t, phys_addr_t>> fwd, rev;
	phys_addr_t a, b;
	u64 idx;
	for_each_free_mem_range(idx, NUMA_NO_NODE, MEMBLOCK_NONE, &a, &b, nullptr)
		fwd.push_back({ a, b });
	for_each_free_mem_range_reverse(idx, NUMA_NO_NODE, MEMBLOCK_NONE, &a, &b, nullptr)
		rev.push_back({ a, b });
	std::vector<std::pair<phys_addr_t, phys_addr_t>> want = {
		{ 0x1000, 0x1800 }, { 0x10800, 0x13800 }, { 0x20000, 0x22000 }, { 0x23000, 0x28000 }, { 0x29000, 0x2f000 } };
	EXPECT_EQ(fwd, want);
	std::reverse(rev.begin(), rev.end());
	EXPECT_EQ(rev, want);

	// Asking for no-map memory includes it.
	fwd.clear();
	for_each_free_mem_range(idx, NUMA_NO_NODE, MEMBLOCK_NOMAP, &a, &b, nullptr)
		fwd.push_back({ a, b });
	EXPECT_EQ(fwd.size(), 6u);

	// Queries.
	EXPECT_EQ(memblock_start_of_DRAM(), 0x1000u);
	EXPECT_EQ(memblock_end_of_DRAM(), 0x30000u);
	EXPECT_TRUE(memblock_is_memory(0x107ff + 0x3000 - 0x1000));
	EXPECT_FALSE(memblock_is_memory(0x1800));
	EXPECT_TRUE(memblock_is_reserved(0x30fff));
	EXPECT_FALSE(memblock_is_reserved(0x31000));
	EXPECT_TRUE(memblock_is_region_memory(0x20000, 0x8000));
	EXPECT_FALSE(memblock_is_region_memory(0x20000, 0x10001));
	EXPECT_TRUE(memblock_is_region_reserved(0x21000, 0x1001));
	EXPECT_FALSE(memblock_is_region_reserved(0x21000, 0x1000));
	EXPECT_EQ(memblock_search_pfn_nid(0x12, &s, &e), 0);
	EXPECT_EQ(s, 0x10u);
	EXPECT_EQ(e, 0x13u);
	EXPECT_EQ(memblock_search_pfn_nid(0x14, &s, &e), -1);
	EXPECT_TRUE(memblock_addrs_overlap(0, 2, 1, 1));
	EXPECT_FALSE(memblock_addrs_overlap(0, 1, 1, 1));
}

TEST_F(Memblock, KernelReservedSizeAndEstimate)
{
	memblock_add(0x100000, 0x100000);
	memblock_reserve(0x100000, 0x1000);       // not the allocator's own
	memblock_reserve_kern(0x110000, 0x4000);
	memblock_reserve_kern(0x120000, 0x4000);
	EXPECT_EQ(memblock_reserved_kern_size(0x112000, 0), 0x2000u);   // straddles the limit
	EXPECT_EQ(memblock_reserved_kern_size(0x118000, 0), 0x4000u);   // stops at the next
	EXPECT_EQ(memblock_reserved_kern_size(PHYS_ADDR_MAX, 0), 0x8000u);
	EXPECT_EQ(memblock_estimated_nr_free_pages(), (0x100000u - 0x8000) / PAGE_SIZE);
}

TEST_F(Memblock, Limits)
{
	auto setup = [] {
		memblock_reset();
		memblock_add(0x100000, 0x100000);
		memblock_add(0x400000, 0x100000);
		memblock_add(0x800000, 0x100000);
		memblock_mark_nomap(0x800000, 0x100000);
		memblock_reserve(0x480000, 0x400000);
	};
	setup();
	memblock_enforce_memory_limit(0x180000);
	EXPECT_EQ(regions_of(&memblock.memory), (std::vector<range>{ { 0x100000, 0x100000, 0 }, { 0x400000, 0x80000, 0 } }));
	EXPECT_EQ(memblock.reserved.cnt, 0u);

	setup();
	memblock_enforce_memory_limit(0x10000000);   // more than there is
	EXPECT_EQ(memblock.memory.cnt, 3u);

	setup();
	memblock_mem_limit_remove_map(0x180000);
	// The no-map region above the limit survives.
	EXPECT_EQ(regions_of(&memblock.memory),
		  (std::vector<range>{ { 0x100000, 0x100000, 0 }, { 0x400000, 0x80000, 0 }, { 0x800000, 0x100000, MEMBLOCK_NOMAP } }));
	EXPECT_EQ(memblock.reserved.cnt, 0u);

	setup();
	memblock_cap_memory_range(0x450000, 0x10000);
	EXPECT_EQ(regions_of(&memblock.memory),
		  (std::vector<range>{ { 0x450000, 0x10000, 0 }, { 0x800000, 0x100000, MEMBLOCK_NOMAP } }));
	EXPECT_EQ(regions_of(&memblock.reserved), (std::vector<range>{}));

	memblock_reset();
	memblock_cap_memory_range(0, 0x1000);
	EXPECT_EQ(host_log_count("memblock_cap_memory_range: No memory registered yet\n"), 1);

	// Trimming: rounded inwards, emptied regions go, whole ones stay.
	memblock_reset();
	memblock_add(0x1000, 0x1000);
	memblock_add(0x2800, 0x2000);
	memblock_add(0x6100, 0x200);
	memblock_add(0x9000, 0x3000);
	memblock_trim_memory(0x1000);
	EXPECT_EQ(regions_of(&memblock.memory),
		  (std::vector<range>{ { 0x1000, 0x1000, 0 }, { 0x3000, 0x1000, 0 }, { 0x9000, 0x3000, 0 } }));
	check_invariants(&memblock.memory);
}

TEST_F(Memblock, DebugTraceAndDump)
{
	char arg[] = "on,debug";
	EXPECT_EQ(early_memblock(arg), 0);
	EXPECT_EQ(memblock_debug_on, 1);
	memblock_add(0x100000, 0x1000);
	memblock_reserve(0x100000, 0x800);
	host_log.clear();
	memblock_dump_all();
	EXPECT_EQ(host_log, "MEMBLOCK configuration:\n"
			    " memory size = 0x0000000000001000 reserved size = 0x0000000000000800\n"
			    " memory.cnt  = 0x1\n"
			    " memory[0x0]\t[0x0000000000100000-0x0000000000100fff], 0x0000000000001000 bytes flags: 0x0\n"
			    " reserved.cnt  = 0x1\n"
			    " reserved[0x0]\t[0x0000000000100000-0x00000000001007ff], 0x0000000000000800 bytes flags: 0x0\n");
	host_log.clear();
	memblock_remove(0x100000, 0x1000);
	EXPECT_EQ(host_log.rfind("memblock_remove: [0x0000000000100000-0x0000000000100fff] ", 0), 0u) << host_log;
}

TEST_F(Memblock, FreeLateAndFreeOfImageAddresses)
{
	memblock_free_late(0x1800, 0x3000);   // whole pages 2 and 3 only
	EXPECT_EQ(host_freed_pfns, (std::vector<unsigned long>{ 2, 3 }));
	EXPECT_EQ(host_totalram_incs, 2u);

	// An address of the kernel image goes through the image mapping.
	phys_base = 0x200000;
	memblock_reserve(0x1200000, 0x2000);
	memblock_free(reinterpret_cast<void *>(0xffffffff81000000ul), 0x1000);
	EXPECT_EQ(regions_of(&memblock.reserved), (std::vector<range>{ { 0x1201000, 0x1000, 0 } }));
	memblock_free(nullptr, 0x1000);
	phys_base = 0;
}

TEST_F(Memblock, ReserveMemParameter)
{
	memblock_set_current_limit(0x1000000);
	memblock_add(0x100000, 0xf00000);
	struct {
		const char *arg;
		int ret;
	} cases[] = {
		{ "", -EINVAL },
		{ "0:64:zero", -EINVAL },
		{ "x:64:bad", -EINVAL },
		{ "4K", -EINVAL },
		{ "4K;64:semi", -EINVAL },
		{ "4K:64", -EINVAL },
		{ "4K:64:", -EINVAL },
		{ "4K:64:sixteen_chars_xy", -EINVAL },
		{ "4K:64:   \t", -EINVAL },
		{ "4K:8:first", 1 },
		{ "4K:4K:first", -EBUSY },
		{ "1G:64:toobig", -ENOMEM },
		{ "12K:1M:fifteen_chars_x", 1 },
	};
	for (auto &c : cases) {
		char buf[64];
		strcpy(buf, c.arg);
		EXPECT_EQ(reserve_mem(buf), c.ret) << c.arg;
	}
	EXPECT_EQ(reserve_mem(nullptr), -EINVAL);

	phys_addr_t start, size;
	ASSERT_EQ(reserve_mem_find_by_name("first", &start, &size), 1);
	EXPECT_EQ(size, 0x1000u);
	EXPECT_EQ(start % 64, 0u);   // alignment 8 became 64
	EXPECT_TRUE(memblock_is_region_reserved(start, size));
	ASSERT_EQ(reserve_mem_find_by_name("fifteen_chars_x", &start, &size), 1);
	EXPECT_EQ(start % 0x100000, 0u);
	EXPECT_EQ(reserve_mem_find_by_name("fifteen_chars", &start, &size), 0);

	EXPECT_EQ(reserve_mem_release_by_name("first"), 1);
	ASSERT_EQ(host_reserved_frees.size(), 1u);
	EXPECT_EQ(host_reserved_frees[0].label, "reserve_mem:first");
	EXPECT_EQ(host_reserved_frees[0].end - host_reserved_frees[0].start, 0x1000u);
	EXPECT_EQ(reserve_mem_release_by_name("first"), 0);
	EXPECT_EQ(reserve_mem_find_by_name("first", &start, &size), 0);

	// Eight entries at most, released ones included.
	for (int i = 0; i < 6; i++) {
		char buf[32];
		snprintf(buf, sizeof(buf), "4K:64:n%d", i);
		EXPECT_EQ(reserve_mem(buf), 1) << buf;
	}
	char ninth[] = "4K:64:ninth";
	EXPECT_EQ(reserve_mem(ninth), -EBUSY);
}

} // namespace
