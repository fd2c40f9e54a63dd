// Per-CPU area map and block hints against a plain bitmap model: random
// allocations and frees with the hint invariants checked after every step,
// and the boundary cases of the fit search.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "../../../mm/percpu-internal.h"

namespace {

constexpr int BLOCK = PCPU_BITMAP_BLOCK_BITS;

struct chunk_fixture {
	std::vector<unsigned long> alloc_map, bound_map;
	std::vector<pcpu_block_md> md;
	std::vector<list_head> lists;
	pcpu_chunk *chunk;
	std::vector<bool> model;	// true = allocated
	std::map<int, int> areas;	// start bit -> bits

	explicit chunk_fixture(int nr_pages)
	{
		int bits = nr_pages * BLOCK;
		pcpu_unit_pages = nr_pages;
		pcpu_unit_size = nr_pages * 4096;
		pcpu_sidelined_slot = __pcpu_size_to_slot(pcpu_unit_size) + 1;
		pcpu_free_slot = pcpu_sidelined_slot + 1;
		pcpu_to_depopulate_slot = pcpu_free_slot + 1;
		pcpu_nr_slots = pcpu_to_depopulate_slot + 1;
		lists.resize(pcpu_nr_slots);
		for (auto &l : lists)
			INIT_LIST_HEAD(&l);
		pcpu_chunk_lists = lists.data();
		pcpu_reserved_chunk = nullptr;
		pcpu_nr_empty_pop_pages = 0;

		size_t words = (bits + 63) / 64 + 1;
		alloc_map.assign(words, 0);
		bound_map.assign(words, 0);
		md.resize(nr_pages);
		chunk = static_cast<pcpu_chunk *>(calloc(1, sizeof(pcpu_chunk) + sizeof(unsigned long)));
		INIT_LIST_HEAD(&chunk->list);
		chunk->alloc_map = alloc_map.data();
		chunk->bound_map = bound_map.data();
		chunk->md_blocks = md.data();
		chunk->nr_pages = nr_pages;
		chunk->free_bytes = pcpu_unit_size;
		pcpu_init_md_blocks(chunk);
		for (int p = 0; p < nr_pages; p++)
			chunk->populated[0] |= 1UL << p;
		chunk->nr_populated = nr_pages;
		chunk->nr_empty_pop_pages = nr_pages;
		pcpu_nr_empty_pop_pages = nr_pages;
		pcpu_chunk_relocate(chunk, -1);
		model.assign(bits, false);
	}
	~chunk_fixture() { free(chunk); }

	int bits() const { return (int)model.size(); }

	// Allocation the way the allocator does it: fit, then area.
	int alloc(int nbits, int align_bits)
	{
		int start = pcpu_find_block_fit(chunk, nbits, align_bits, false);
		if (start < 0)
			return -1;
		int off = pcpu_alloc_area(chunk, nbits, align_bits, start);
		EXPECT_GE(off, 0) << "a fit was found but the area search failed";
		if (off < 0)
			return -1;
		int bit = off / 4;
		EXPECT_EQ(bit % align_bits, 0);
		for (int i = bit; i < bit + nbits; i++) {
			EXPECT_FALSE(model[i]) << "bit " << i << " handed out twice";
			model[i] = true;
		}
		areas[bit] = nbits;
		return bit;
	}

	void free_area(int bit)
	{
		int nbits = areas.at(bit);
		EXPECT_EQ(pcpu_free_area(chunk, bit * 4), nbits * 4);
		for (int i = bit; i < bit + nbits; i++)
			model[i] = false;
		areas.erase(bit);
	}

	bool free_run(int start, int len) const
	{
		for (int i = start; i < start + len; i++)
			if (i >= bits() || model[i])
				return false;
		return true;
	}

	// Largest free run of the model within [from, to).
	int largest(int from, int to) const
	{
		int best = 0, run = 0;
		for (int i = from; i < to; i++) {
			run = model[i] ? 0 : run + 1;
			best = std::max(best, run);
		}
		return best;
	}

	void check_md(const pcpu_block_md &b, int base, int nbits, bool exact, const char *what, int idx)
	{
		SCOPED_TRACE(testing::Message() << what << " " << idx);
		int left = 0, right = 0, first = nbits;
		while (left < nbits && !model[base + left])
			left++;
		while (right < nbits && !model[base + nbits - 1 - right])
			right++;
		for (int i = 0; i < nbits; i++)
			if (!model[base + i]) {
				first = i;
				break;
			}
		int big = largest(base, base + nbits);
		if (exact) {
			EXPECT_EQ(b.contig_hint, big);
			EXPECT_EQ(b.left_free, left);
			EXPECT_EQ(b.right_free, right);
		} else {
			EXPECT_LE(b.contig_hint, big);
		}
		EXPECT_LE(b.first_free, first);
		if (b.contig_hint)
			EXPECT_TRUE(free_run(base + b.contig_hint_start, b.contig_hint)) << "contig hint names used bits";
		if (b.scan_hint) {
			EXPECT_LT(b.scan_hint_start, b.contig_hint_start);
			EXPECT_LE(b.scan_hint, b.contig_hint);
			EXPECT_TRUE(free_run(base + b.scan_hint_start, b.scan_hint)) << "scan hint names used bits";
		}
	}

	// Every hint invariant against the model.
	void check()
	{
		int empty = 0, used = 0;
		for (int i = 0; i < chunk->nr_pages; i++) {
			check_md(md[i], i * BLOCK, BLOCK, true, "block", i);
			if (largest(i * BLOCK, (i + 1) * BLOCK) == BLOCK)
				empty++;
		}
		for (bool b : model)
			used += b;
		check_md(chunk->chunk_md, 0, bits(), false, "chunk", 0);
		EXPECT_EQ(chunk->nr_empty_pop_pages, empty);
		EXPECT_EQ(chunk->free_bytes, (bits() - used) * 4);
		// The chunk sits on the list of its slot.
		bool listed = false;
		for (list_head *p = lists[pcpu_chunk_slot(chunk)].next; p != &lists[pcpu_chunk_slot(chunk)]; p = p->next)
			listed |= p == &chunk->list;
		EXPECT_TRUE(listed);
	}
};

TEST(PercpuMap, FirstSmallAllocationJoinsTheFreeRunAcrossBlocks)
{
	chunk_fixture f(8);
	EXPECT_EQ(f.alloc(1, 1), 0);
	EXPECT_EQ(f.chunk->chunk_md.first_free, 1);
	EXPECT_EQ(f.chunk->chunk_md.contig_hint, 8191);
	EXPECT_EQ(f.chunk->chunk_md.contig_hint_start, 1);
	EXPECT_EQ(f.chunk->nr_empty_pop_pages, 7);
	f.check();
}

TEST(PercpuMap, AlignedAllocationSkipsToTheNextAlignedBit)
{
	chunk_fixture f(8);
	EXPECT_EQ(f.alloc(1, 1), 0);
	EXPECT_EQ(f.alloc(4, 16), 16);	// 64 bytes aligned to 64
	EXPECT_EQ(f.alloc(1, 1), 1);	// the skipped bits stay usable
	f.check();
}

TEST(PercpuMap, FreeingTheLastAreaOfABlockMakesItsPageEmptyAgain)
{
	chunk_fixture f(4);
	int a = f.alloc(10, 1), b = f.alloc(BLOCK, 1);
	EXPECT_EQ(f.chunk->nr_empty_pop_pages, 2);
	f.free_area(a);
	f.check();
	EXPECT_EQ(f.chunk->nr_empty_pop_pages, 2);	// block 1 is still partly used by b
	f.free_area(b);
	f.check();
	EXPECT_EQ(f.chunk->nr_empty_pop_pages, 4);
	EXPECT_EQ(f.chunk->chunk_md.contig_hint, 4 * BLOCK);
	EXPECT_EQ(f.chunk->chunk_md.contig_hint_start, 0);
	EXPECT_EQ(pcpu_chunk_slot(f.chunk), pcpu_free_slot);
}

TEST(PercpuMap, FitFailsAtTheChunkHintWhenEveryBlockIsHalfUsed)
{
	chunk_fixture f(8);
	// The first half of every block taken: the largest run is 512 bits.
	for (int i = 0; i < 8; i++) {
		int bit = f.alloc(BLOCK / 2, BLOCK);
		ASSERT_EQ(bit, i * BLOCK);
	}
	f.check();
	EXPECT_EQ(f.chunk->chunk_md.contig_hint, BLOCK / 2);
	// Corrupt the map where the search would look: a hint-only rejection
	// never reads it.
	std::vector<unsigned long> saved = f.alloc_map;
	std::fill(f.alloc_map.begin(), f.alloc_map.end(), 0UL);
	EXPECT_EQ(pcpu_find_block_fit(f.chunk, 2 * BLOCK, 1, false), -1);
	f.alloc_map = saved;
	f.chunk->alloc_map = f.alloc_map.data();
	EXPECT_EQ(pcpu_find_block_fit(f.chunk, BLOCK / 2, 1, false), BLOCK / 2);
}

TEST(PercpuMap, PopulatedOnlySearchSkipsUnpopulatedPages)
{
	chunk_fixture f(4);
	f.chunk->populated[0] = 0b1010;	// pages 1 and 3
	EXPECT_EQ(pcpu_find_block_fit(f.chunk, 8, 1, true), BLOCK);
	EXPECT_EQ(pcpu_find_block_fit(f.chunk, BLOCK + 1, 1, true), -1);
	EXPECT_EQ(pcpu_find_block_fit(f.chunk, 8, 1, false), 0);
}

TEST(PercpuMap, SlotsGroupChunksByTheirLargestFreeRun)
{
	chunk_fixture f(8);
	struct {
		int contig_bits, slot;
	} cases[] = { { 0, 0 }, { 1, 1 }, { 3, 1 }, { 4, 2 }, { 7, 2 }, { 8, 3 }, { 1024, 10 }, { 8191, 12 } };
	for (auto &c : cases) {
		f.chunk->free_bytes = 4 * std::max(c.contig_bits, 1);
		f.chunk->chunk_md.contig_hint = c.contig_bits;
		EXPECT_EQ(pcpu_chunk_slot(f.chunk), c.slot) << c.contig_bits;
	}
	f.chunk->chunk_md.contig_hint = 8192;
	EXPECT_EQ(pcpu_chunk_slot(f.chunk), pcpu_free_slot);
	f.chunk->free_bytes = 3;
	EXPECT_EQ(pcpu_chunk_slot(f.chunk), 0);
	EXPECT_EQ(pcpu_nr_slots, pcpu_free_slot + 2);
	EXPECT_EQ(pcpu_sidelined_slot, __pcpu_size_to_slot(8 * 4096) + 1);
}

// Random allocations and frees of every size and alignment class, with
// every invariant checked after each step; a fit must be found whenever an
// entirely free, suitably sized run of whole blocks exists.
TEST(PercpuMap, RandomOperationsKeepTheHintsTrue)
{
	for (int pages : { 1, 3, 8 }) {
		chunk_fixture f(pages);
		unsigned int seed = 12345 + pages;
		auto rnd = [&seed](unsigned int n) {
			seed = seed * 1103515245 + 12345;
			return (seed >> 8) % n;
		};
		for (int step = 0; step < 3000 && !HasFailure(); step++) {
			SCOPED_TRACE(testing::Message() << "pages " << pages << " step " << step);
			if (f.areas.empty() || rnd(100) < 55) {
				static const int sizes[] = { 1, 2, 3, 8, 17, 64, 200, 511, 1024, 1500, 2048 };
				int nbits = sizes[rnd(11)];
				int align = 1 << rnd(11);
				bool whole_free_block = false;
				for (int b = 0; b < pages; b++)
					whole_free_block |= nbits <= BLOCK && f.free_run(b * BLOCK, BLOCK);
				int bit = f.alloc(nbits, align);
				if (whole_free_block)
					EXPECT_GE(bit, 0) << "missed a free block for " << nbits << " bits";
			} else {
				auto it = f.areas.begin();
				std::advance(it, rnd((unsigned int)f.areas.size()));
				f.free_area(it->first);
			}
			f.check();
		}
		while (!f.areas.empty())
			f.free_area(f.areas.begin()->first);
		f.check();
		EXPECT_EQ(f.chunk->chunk_md.contig_hint, pages * BLOCK);
		EXPECT_EQ(f.chunk->nr_empty_pop_pages, pages);
	}
}

} // namespace
