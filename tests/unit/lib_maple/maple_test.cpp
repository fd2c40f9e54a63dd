// Maple tree: random operation sequences against a reference model with a
// structural check after every step, allocation failures, duplication and
// destruction, boundary cases, and RCU readers against a writer.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <string>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "host_shim.h"

#include <vorex/errno.h>
#include <vorex/maple_tree.h>
#include <vorex/rcupdate.h>
#include <vorex/slab.h>

extern struct kmem_cache *maple_node_cache;

namespace {

constexpr unsigned long MAX = ULONG_MAX;

void *val(unsigned long id) { return reinterpret_cast<void *>((id << 2) | 1); }
void *const ZERO = reinterpret_cast<void *>(0x406UL);

long live_nodes()
{
	rcu_barrier();
	return host_kmem_cache_live(maple_node_cache);
}

// ---- reference model: non-NULL ranges keyed by their first index ----
struct Model {
	struct R {
		unsigned long last;
		void *entry;
	};
	std::map<unsigned long, R> m;

	void store(unsigned long lo, unsigned long hi, void *e)
	{
		auto it = m.lower_bound(lo);
		if (it != m.begin()) {
			auto p = std::prev(it);
			if (p->second.last >= lo) {
				R old = p->second;
				p->second.last = lo - 1;
				if (old.last > hi)
					m[hi + 1] = { old.last, old.entry };
			}
		}
		it = m.lower_bound(lo);
		while (it != m.end() && it->first <= hi) {
			R old = it->second;
			unsigned long first = it->first;
			it = m.erase(it);
			if (old.last > hi) {
				m[hi + 1] = { old.last, old.entry };
				break;
			}
			(void)first;
		}
		if (e)
			m[lo] = { hi, e };
	}
	// Entry and range holding index (NULL ranges included).
	void *find(unsigned long idx, unsigned long *lo, unsigned long *hi) const
	{
		auto it = m.upper_bound(idx);
		unsigned long start = 0, end = MAX;
		if (it != m.end())
			end = it->first - 1;
		if (it != m.begin()) {
			auto p = std::prev(it);
			if (p->second.last >= idx) {
				*lo = p->first;
				*hi = p->second.last;
				return p->second.entry;
			}
			start = p->second.last + 1;
		}
		*lo = start;
		*hi = end;
		return nullptr;
	}
	bool empty_in(unsigned long lo, unsigned long hi) const
	{
		auto it = m.upper_bound(hi);
		if (it == m.begin())
			return true;
		--it;
		return it->second.last < lo;
	}
	// Lowest start of size free indices inside [min, max], or false.
	bool lowest_fit(unsigned long min, unsigned long max, unsigned long size, unsigned long *start) const
	{
		unsigned long a = 0;
		auto consider = [&](unsigned long lo, unsigned long hi) {
			unsigned long s = std::max(lo, min), e = std::min(hi, max);
			if (s > e || e - s < size - 1)
				return false;
			*start = s;
			return true;
		};
		for (auto &[k, r] : m) {
			if (k > a && consider(a, k - 1))
				return true;
			if (r.last == MAX)
				return false;
			a = r.last + 1;
		}
		return consider(a, MAX);
	}
	bool highest_fit(unsigned long min, unsigned long max, unsigned long size, unsigned long *start) const
	{
		std::vector<std::pair<unsigned long, unsigned long>> holes;
		unsigned long a = 0;
		bool open = true;
		for (auto &[k, r] : m) {
			if (k > a)
				holes.push_back({ a, k - 1 });
			if (r.last == MAX) {
				open = false;
				break;
			}
			a = r.last + 1;
		}
		if (open)
			holes.push_back({ a, MAX });
		for (auto h = holes.rbegin(); h != holes.rend(); ++h) {
			unsigned long s = std::max(h->first, min), e = std::min(h->second, max);
			if (s > e || e - s < size - 1)
				continue;
			*start = e - size + 1;
			return true;
		}
		return false;
	}
};

// ---- structural checker, written independently of the tree's own helpers ----
struct Checker {
	maple_tree *mt;
	bool alloc;
	unsigned int leaf_depth;
	std::vector<std::tuple<unsigned long, unsigned long, void *>> ranges;
	long nodes = 0;

	static maple_node *node_of(const void *e) { return (maple_node *)((unsigned long)e & ~255UL); }
	static unsigned type_of(const void *e) { return ((unsigned long)e >> 3) & 15; }

	static unsigned data_end(maple_node *n, unsigned type, unsigned long max)
	{
		if (type == maple_arange_64)
			return n->ma64.meta.end;
		if (!n->mr64.pivot[14])
			return n->mr64.meta.end;
		return n->mr64.pivot[14] == max ? 14 : 15;
	}

	// Returns the largest run of NULL indices below the node.
	unsigned long node(const void *enode, unsigned long min, unsigned long max, unsigned depth,
			   unsigned long parent_word)
	{
		maple_node *n = node_of(enode);
		unsigned type = type_of(enode);
		bool root = depth == 0;
		nodes++;
		EXPECT_EQ((unsigned long)enode & 7, 4UL) << "encoded node flag bits";
		EXPECT_EQ((unsigned long)n->parent, parent_word) << "parent word at depth " << depth;
		bool leaf = type == maple_leaf_64;
		if (!leaf) {
			EXPECT_EQ(type, alloc ? (unsigned)maple_arange_64 : (unsigned)maple_range_64);
		}
		unsigned long *piv = type == maple_arange_64 ? n->ma64.pivot : n->mr64.pivot;
		void **slots = type == maple_arange_64 ? n->ma64.slot : n->mr64.slot;
		unsigned npiv = type == maple_arange_64 ? 9 : 15;
		unsigned nslots = npiv + 1;
		unsigned end = data_end(n, type, max);
		EXPECT_LT(end, nslots);
		if (!root) {
			unsigned min_end = type == maple_arange_64 ? 4 : 6;
			EXPECT_GE(end, min_end) << "occupancy at depth " << depth << " type " << type;
		} else if (!leaf) {
			EXPECT_GE(end, 1u) << "internal root with one child";
		}
		unsigned long lo = min, max_gap = 0, run = 0;
		for (unsigned i = 0; i <= end; i++) {
			unsigned long hi = i < end ? piv[i] : max;
			if (i == end && end < npiv) {
				EXPECT_EQ(piv[i], max) << "last pivot equals node max";
			}
			EXPECT_LE(lo, hi) << "pivots ascend (slot " << i << ")";
			EXPECT_LE(hi, max);
			if (leaf) {
				void *e = slots[i];
				if (!e) {
					EXPECT_TRUE(i == 0 || slots[i - 1]) << "adjacent NULL ranges";
					if (i == end) {
						EXPECT_EQ(max, MAX) << "node ends on NULL";
					}
					unsigned long len = hi - lo + 1;
					if (!ranges.empty() && std::get<2>(ranges.back()) == nullptr &&
					    std::get<1>(ranges.back()) + 1 == lo) {
						std::get<1>(ranges.back()) = hi;
						run += len;
					} else {
						ranges.push_back({ lo, hi, nullptr });
						run = len;
					}
					max_gap = std::max(max_gap, len);
				} else {
					ranges.push_back({ lo, hi, e });
				}
			} else {
				EXPECT_NE(slots[i], nullptr);
				if (!slots[i])
					return 0;
				unsigned long word = (unsigned long)n | (i << 3) | 6;
				unsigned long g = this->node(slots[i], lo, hi, depth + 1, word);
				if (alloc) {
					EXPECT_EQ(n->ma64.gap[i], g) << "gap of slot " << i << " at depth " << depth;
				}
				max_gap = std::max(max_gap, g);
			}
			if (hi == MAX)
				break;
			lo = hi + 1;
		}
		for (unsigned i = end + 1; i < npiv; i++)
			EXPECT_EQ(piv[i], 0UL) << "unused pivot " << i;
		if (type == maple_arange_64) {
			EXPECT_EQ(n->ma64.gap[n->ma64.meta.gap], max_gap) << "metadata gap slot";
		}
		if (leaf) {
			if (depth + 1 != leaf_depth) {
				if (leaf_depth == 0)
					leaf_depth = depth + 1;
				else
					ADD_FAILURE() << "leaves at different depths";
			}
		}
		return max_gap;
	}

	// Checks structure and returns the ranges (adjacent NULLs across leaves merged).
	void run(maple_tree *t)
	{
		mt = t;
		alloc = t->ma_flags & MT_FLAGS_ALLOC_RANGE;
		leaf_depth = 0;
		ranges.clear();
		nodes = 0;
		void *root = t->ma_root;
		unsigned height = (t->ma_flags & MT_FLAGS_HEIGHT_MASK) >> 2;
		if (!root) {
			EXPECT_EQ(height, 0u);
			ranges.push_back({ 0, MAX, nullptr });
			return;
		}
		if (((unsigned long)root & 3) != 2 || (unsigned long)root <= 4096) {
			EXPECT_EQ(height, 0u);
			ranges.push_back({ 0, 0, root });
			ranges.push_back({ 1, MAX, nullptr });
			return;
		}
		EXPECT_EQ((unsigned long)root & 2, 2UL);
		node((void *)((unsigned long)root & ~2UL), 0, MAX, 0, (unsigned long)t | 1);
		EXPECT_EQ(height, leaf_depth) << "height in flags";
	}
};

void expect_matches(maple_tree *mt, const Model &model)
{
	Checker c;
	c.run(mt);
	std::vector<std::tuple<unsigned long, unsigned long, void *>> want;
	unsigned long a = 0;
	bool open = true;
	for (auto &[k, r] : model.m) {
		if (k > a)
			want.push_back({ a, k - 1, nullptr });
		want.push_back({ k, r.last, r.entry });
		if (r.last == MAX) {
			open = false;
			break;
		}
		a = r.last + 1;
	}
	if (open)
		want.push_back({ a, MAX, nullptr });
	ASSERT_EQ(c.ranges.size(), want.size()) << "range count";
	for (size_t i = 0; i < want.size(); i++) {
		EXPECT_EQ(std::get<0>(c.ranges[i]), std::get<0>(want[i])) << "range " << i;
		EXPECT_EQ(std::get<1>(c.ranges[i]), std::get<1>(want[i])) << "range " << i;
		EXPECT_EQ(std::get<2>(c.ranges[i]), std::get<2>(want[i])) << "range " << i;
	}
}

class MapleTest : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		if (!maple_node_cache)
			maple_tree_init();
	}
	void SetUp() override
	{
		host_fail_alloc_after(-1);
		baseline = live_nodes();
	}
	void TearDown() override
	{
		host_fail_alloc_after(-1);
		EXPECT_EQ(live_nodes(), baseline) << "nodes leaked";
	}
	long baseline = 0;
};

// Picks ranges near the interesting places: 0, small indices, clusters, ULONG_MAX.
struct Gen {
	std::mt19937_64 rng;
	unsigned long span = 6000;
	explicit Gen(uint64_t seed) : rng(seed) {}
	unsigned long below(unsigned long n) { return n ? rng() % n : 0; }
	void range(unsigned long *lo, unsigned long *hi)
	{
		switch (below(10)) {
		case 0:
			*lo = 0;
			*hi = below(40);
			return;
		case 1:
			*hi = MAX;
			*lo = MAX - below(40);
			return;
		case 2:
			*lo = below(span);
			*hi = *lo + below(span / 3);
			return;
		default:
			*lo = below(span);
			*hi = *lo + below(12);
			return;
		}
	}
};

void store(maple_tree *mt, Model &model, unsigned long lo, unsigned long hi, void *e)
{
	ASSERT_EQ(mtree_store_range(mt, lo, hi, e, GFP_KERNEL), 0);
	model.store(lo, hi, e);
}

void check_reads(maple_tree *mt, const Model &model, Gen &g)
{
	for (int i = 0; i < 8; i++) {
		unsigned long lo, hi, idx = g.below(4) ? g.below(g.span) : MAX - g.below(50);
		void *want = model.find(idx, &lo, &hi);
		void *loaded = mtree_load(mt, idx);
		EXPECT_EQ(loaded, want == ZERO ? nullptr : want) << "load " << idx;

		MA_STATE(mas, mt, idx, idx);
		rcu_read_lock();
		void *w = mas_walk(&mas);
		rcu_read_unlock();
		EXPECT_EQ(w, want) << "walk " << idx;
		EXPECT_EQ(mas.index, lo) << "walk index " << idx;
		EXPECT_EQ(mas.last, hi) << "walk last " << idx;
	}
	// mt_find from a random point.
	unsigned long idx = g.below(g.span), lo, hi;
	unsigned long start = idx;
	void *got = mt_find(mt, &idx, MAX);
	auto it = model.m.upper_bound(start);
	void *want = nullptr;
	unsigned long want_next = 0;
	if (model.find(start, &lo, &hi) && model.find(start, &lo, &hi) != ZERO) {
		want = model.find(start, &lo, &hi);
		want_next = hi + 1;
	} else {
		for (; it != model.m.end(); ++it)
			if (it->second.entry != ZERO) {
				want = it->second.entry;
				want_next = it->second.last + 1;
				break;
			}
	}
	EXPECT_EQ(got, want) << "mt_find from " << start;
	if (want) {
		EXPECT_EQ(idx, want_next);
	}
}

// Forward iteration with mas_find, backward with mas_find_rev and mas_prev.
void check_iteration(maple_tree *mt, const Model &model)
{
	std::vector<std::tuple<unsigned long, unsigned long, void *>> fwd, rev;
	MA_STATE(mas, mt, 0, 0);
	void *e;
	rcu_read_lock();
	while ((e = mas_find(&mas, MAX)) != nullptr) {
		fwd.push_back({ mas.index, mas.last, e });
		if (mas.last == MAX)
			break;
		if (fwd.size() % 3 == 0)
			mas_pause(&mas);
	}
	rcu_read_unlock();
	std::vector<std::tuple<unsigned long, unsigned long, void *>> want;
	for (auto &[k, r] : model.m)
		want.push_back({ k, r.last, r.entry });
	EXPECT_EQ(fwd, want) << "mas_find iteration";

	MA_STATE(rmas, mt, MAX, MAX);
	rcu_read_lock();
	while ((e = mas_find_rev(&rmas, 0)) != nullptr) {
		rev.push_back({ rmas.index, rmas.last, e });
		if (rmas.index == 0)
			break;
		if (rev.size() % 3 == 0)
			mas_pause(&rmas);
	}
	rcu_read_unlock();
	std::reverse(rev.begin(), rev.end());
	EXPECT_EQ(rev, want) << "mas_find_rev iteration";

	// Every range, NULL ones included, with mas_next_range.
	MA_STATE(nmas, mt, 0, 0);
	unsigned long expect_lo = 0;
	rcu_read_lock();
	e = mas_walk(&nmas);
	int guard = 0;
	for (;;) {
		unsigned long lo, hi;
		void *w = model.find(expect_lo, &lo, &hi);
		if (mtree_empty(mt) || (((unsigned long)mt->ma_root & 3) != 2))
			break; // root-entry trees are covered by the boundary table
		EXPECT_EQ(nmas.index, lo);
		EXPECT_EQ(nmas.last, hi);
		EXPECT_EQ(e, w);
		if (hi == MAX || ++guard > 100000)
			break;
		expect_lo = hi + 1;
		e = mas_next_range(&nmas, MAX);
	}
	rcu_read_unlock();

	// And back down with mas_prev_range.
	if (mtree_empty(mt) || (((unsigned long)mt->ma_root & 3) != 2))
		return;
	MA_STATE(pmas, mt, MAX, MAX);
	unsigned long expect_hi = MAX;
	rcu_read_lock();
	e = mas_walk(&pmas);
	for (guard = 0;; guard++) {
		unsigned long lo, hi;
		void *w = model.find(expect_hi, &lo, &hi);
		EXPECT_EQ(pmas.index, lo);
		EXPECT_EQ(pmas.last, hi);
		EXPECT_EQ(e, w);
		if (lo == 0 || guard > 100000 || ::testing::Test::HasFailure())
			break;
		expect_hi = lo - 1;
		e = mas_prev_range(&pmas, 0);
	}
	rcu_read_unlock();
}

void run_random(uint64_t seed, unsigned int flags, int steps, unsigned long span)
{
	maple_tree mt;
	mt_init_flags(&mt, flags);
	Model model;
	Gen g(seed);
	g.span = span;
	unsigned long next_id = 1;
	unsigned long cyclic_next = 0;
	bool alloc = flags & MT_FLAGS_ALLOC_RANGE;

	for (int step = 0; step < steps; step++) {
		unsigned long lo, hi;
		bool grow = step < steps * 3 / 5;
		g.range(&lo, &hi);
		unsigned op = g.below(alloc ? 12 : 9);
		if (grow && (op == 3 || op == 4 || op == 7 || op == 8) && g.below(4))
			op = 0;
		if (grow && op <= 2 && g.below(4) == 0)
			op = 6;
		if (!grow && g.below(3)) {
			op = 4;
			if (!model.m.empty()) {
				auto it = model.m.begin();
				std::advance(it, g.below(model.m.size()));
				lo = it->first;
			}
		}
		if (op <= 2 || op == 6) {
			// Growth stores stay small so the tree gets deep.
			if (hi - lo > 12 && g.below(8))
				hi = lo + g.below(12);
		}
		SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step << " op " << op << " [" << lo
						<< ", " << hi << "]");
		switch (op) {
		case 0:
		case 1:
		case 2:
			store(&mt, model, lo, hi, val(next_id++));
			break;
		case 3:
			store(&mt, model, lo, hi, nullptr);
			break;
		case 4: {
			unsigned long idx = g.below(2) ? lo : g.below(g.span);
			unsigned long a, b;
			void *want = model.find(idx, &a, &b);
			EXPECT_EQ(mtree_erase(&mt, idx), want);
			if (want)
				model.store(a, b, nullptr);
			break;
		}
		case 5: {
			void *e = val(next_id++);
			int ret = mtree_insert_range(&mt, lo, hi, e, GFP_KERNEL);
			if (model.empty_in(lo, hi)) {
				EXPECT_EQ(ret, 0);
				model.store(lo, hi, e);
			} else {
				EXPECT_EQ(ret, -EEXIST);
			}
			break;
		}
		case 6: {
			// Cursor-level store with preallocation.
			void *e = g.below(4) ? val(next_id++) : nullptr;
			MA_STATE(mas, &mt, lo, hi);
			mtree_lock(&mt);
			ASSERT_EQ(mas_preallocate(&mas, e, GFP_KERNEL), 0);
			mas_store_prealloc(&mas, e);
			mtree_unlock(&mt);
			model.store(lo, hi, e);
			break;
		}
		case 7: {
			// Erase through a cursor; then a zero entry occupying a range.
			MA_STATE(mas, &mt, lo, lo);
			unsigned long a, b;
			void *want = model.find(lo, &a, &b);
			mtree_lock(&mt);
			EXPECT_EQ(mas_erase(&mas), want);
			mtree_unlock(&mt);
			if (want)
				model.store(a, b, nullptr);
			if (g.below(3) == 0)
				store(&mt, model, hi, hi, ZERO);
			break;
		}
		case 8: {
			// Overwrite an existing range exactly, or a window around many ranges.
			if (!model.m.empty() && g.below(2)) {
				auto it = model.m.begin();
				std::advance(it, g.below(model.m.size()));
				store(&mt, model, it->first, it->second.last, g.below(2) ? val(next_id++) : nullptr);
			} else {
				unsigned long wide = hi > MAX - 3000 ? MAX : hi + g.below(3000);
				store(&mt, model, lo, wide, g.below(2) ? val(next_id++) : nullptr);
			}
			break;
		}
		case 9:
		case 10: {
			unsigned long size = 1 + g.below(g.below(4) ? 8 : 400);
			unsigned long min = g.below(g.span), max = min + size - 1 + g.below(g.span);
			unsigned long start = 0, want;
			bool rev = op == 10;
			void *e = val(next_id++);
			bool fits = rev ? model.highest_fit(min, max, size, &want) : model.lowest_fit(min, max, size, &want);
			int ret = rev ? mtree_alloc_rrange(&mt, &start, e, size, min, max, GFP_KERNEL)
				      : mtree_alloc_range(&mt, &start, e, size, min, max, GFP_KERNEL);
			if (fits) {
				EXPECT_EQ(ret, 0);
				EXPECT_EQ(start, want);
				if (!ret)
					model.store(start, start + size - 1, e);
			} else {
				EXPECT_EQ(ret, -EBUSY);
			}
			break;
		}
		case 11: {
			unsigned long start = 0, want, range_lo = 1, range_hi = 30000;
			void *e = val(next_id++);
			unsigned long from = std::max(range_lo, cyclic_next);
			bool fits = model.lowest_fit(from, range_hi, 1, &want);
			bool wrapped = false;
			if (!fits && from > range_lo) {
				fits = model.lowest_fit(range_lo, range_hi, 1, &want);
				wrapped = true;
			}
			int ret = mtree_alloc_cyclic(&mt, &start, e, range_lo, range_hi, &cyclic_next, GFP_KERNEL);
			if (fits) {
				EXPECT_EQ(ret, wrapped ? 1 : 0);
				EXPECT_EQ(start, want);
				EXPECT_EQ(cyclic_next, want + 1);
				model.store(start, start, e);
			} else {
				EXPECT_EQ(ret, -EBUSY);
			}
			break;
		}
		}
		if (step % 5 == 0) {
			// Rewrite or erase entries through the iterating cursor itself.
			MA_STATE(mas, &mt, lo, lo);
			void *e;
			int n = 0;
			mtree_lock(&mt);
			while (n++ < 6 && (e = mas_find(&mas, lo + 400)) != nullptr) {
				unsigned long a = mas.index, b = mas.last;
				void *ne = g.below(3) ? val(next_id++) : nullptr;
				if (g.below(2) && mas.index > 0) {
					// Every other time pause first, as a lock-dropping walker would.
					mas_pause(&mas);
					mas_set_range(&mas, a, b);
				}
				ASSERT_EQ(mas_store_gfp(&mas, ne, GFP_KERNEL), 0);
				model.store(a, b, ne);
				if (b == MAX)
					break;
				if (g.below(2))
					mas_pause(&mas);
			}
			mtree_unlock(&mt);
		}
		expect_matches(&mt, model);
		if (::testing::Test::HasFailure())
			break;
		check_reads(&mt, model, g);
		if (step % 16 == 0)
			check_iteration(&mt, model);
		if (alloc && step % 4 == 0) {
			// Gap search in both directions.
			unsigned long size = 1 + g.below(50), min = g.below(g.span), max = min + size - 1 + g.below(g.span / 2);
			unsigned long want;
			MA_STATE(mas, &mt, 0, 0);
			mtree_lock(&mt);
			int ret = mas_empty_area(&mas, min, max, size);
			if (model.lowest_fit(min, max, size, &want)) {
				EXPECT_EQ(ret, 0);
				EXPECT_EQ(mas.index, want);
				EXPECT_EQ(mas.last, want + size - 1);
			} else {
				EXPECT_EQ(ret, -EBUSY);
			}
			mas_reset(&mas);
			ret = mas_empty_area_rev(&mas, min, max, size);
			if (model.highest_fit(min, max, size, &want)) {
				EXPECT_EQ(ret, 0);
				EXPECT_EQ(mas.index, want);
				EXPECT_EQ(mas.last, want + size - 1);
			} else {
				EXPECT_EQ(ret, -EBUSY);
			}
			mtree_unlock(&mt);
		}
		if (::testing::Test::HasFailure())
			break;
	}
	mtree_destroy(&mt);
	EXPECT_EQ(mt.ma_root, nullptr);
	EXPECT_EQ(mt.ma_flags, flags);
}

} // namespace

TEST_F(MapleTest, RandomRangeTree)
{
	for (uint64_t seed = 1; seed <= 6 && !HasFailure(); seed++)
		run_random(seed, 0, 4000, 40000);
}

TEST_F(MapleTest, RandomAllocTree)
{
	for (uint64_t seed = 11; seed <= 16 && !HasFailure(); seed++)
		run_random(seed, MT_FLAGS_ALLOC_RANGE, 3000, 20000);
}

TEST_F(MapleTest, RandomRcuTrees)
{
	run_random(21, MT_FLAGS_USE_RCU, 4000, 40000);
	if (!HasFailure())
		run_random(22, MT_FLAGS_USE_RCU | MT_FLAGS_ALLOC_RANGE, 3000, 20000);
}

// Deep trees: grow one range at a time in a given order, then erase to empty,
// checking the structure after every step (split, push, rebalance, root growth
// and shrink at every level).
TEST_F(MapleTest, GrowAndShrinkDeep)
{
	struct Case {
		unsigned int flags;
		int order; // 0 ascending, 1 descending, 2 random
		unsigned long count;
	};
	const Case cases[] = {
		{ 0, 0, 3000 },
		{ 0, 1, 3000 },
		{ MT_FLAGS_ALLOC_RANGE, 2, 2000 },
		{ MT_FLAGS_USE_RCU, 2, 3000 },
		{ MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU, 0, 2000 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "flags " << c.flags << " order " << c.order);
		maple_tree mt;
		mt_init_flags(&mt, c.flags);
		Model model;
		std::vector<unsigned long> keys;
		for (unsigned long i = 0; i < c.count; i++)
			keys.push_back(i);
		std::mt19937_64 rng(c.count + c.order);
		if (c.order == 1)
			std::reverse(keys.begin(), keys.end());
		if (c.order == 2)
			std::shuffle(keys.begin(), keys.end(), rng);
		unsigned max_height = 0;
		for (unsigned long k : keys) {
			store(&mt, model, k * 10 + 1, k * 10 + 5, val(k + 1));
			expect_matches(&mt, model);
			max_height = std::max(max_height, (mt.ma_flags & MT_FLAGS_HEIGHT_MASK) >> 2);
			if (HasFailure())
				return;
		}
		EXPECT_GE(max_height, 4u);
		std::shuffle(keys.begin(), keys.end(), rng);
		for (unsigned long k : keys) {
			EXPECT_EQ(mtree_erase(&mt, k * 10 + 3), val(k + 1));
			model.store(k * 10 + 1, k * 10 + 5, nullptr);
			expect_matches(&mt, model);
			if (HasFailure())
				return;
		}
		EXPECT_EQ(mt.ma_root, nullptr);
		EXPECT_EQ(mt.ma_flags, c.flags);
		mtree_destroy(&mt);
	}
}

namespace {

// A tree of count ranges [k*10+1, k*10+5] in random order, mirrored in model.
void build(maple_tree *mt, Model &model, unsigned long count, uint64_t seed)
{
	std::vector<unsigned long> keys;
	for (unsigned long i = 0; i < count; i++)
		keys.push_back(i);
	std::mt19937_64 rng(seed);
	std::shuffle(keys.begin(), keys.end(), rng);
	for (unsigned long k : keys)
		store(mt, model, k * 10 + 1, k * 10 + 5, val(k + 1));
}

} // namespace

// Every write that cannot get its nodes fails with -ENOMEM and changes nothing.
TEST_F(MapleTest, AllocationFailureLeavesTreeUnchanged)
{
	for (unsigned int flags : { 0u, (unsigned)MT_FLAGS_ALLOC_RANGE, (unsigned)MT_FLAGS_USE_RCU }) {
		SCOPED_TRACE(testing::Message() << "flags " << flags);
		maple_tree mt;
		mt_init_flags(&mt, flags);
		Model model;
		build(&mt, model, 600, flags + 7);
		Gen g(flags + 99);
		int failures = 0;
		for (int step = 0; step < 400; step++) {
			unsigned long lo = g.below(6000), hi = lo + (g.below(3) ? g.below(12) : g.below(900));
			void *e = g.below(3) ? val(10000 + step) : nullptr;
			long budget = g.below(4);
			host_fail_alloc_after(budget);
			int ret;
			unsigned op = g.below(3);
			SCOPED_TRACE(testing::Message() << "step " << step << " op " << op << " [" << lo << ", " << hi
							<< "] budget " << budget);
			if (op == 0) {
				ret = mtree_store_range(&mt, lo, hi, e, GFP_KERNEL);
			} else if (op == 1) {
				ret = e ? mtree_insert_range(&mt, lo, hi, e, GFP_KERNEL) : 1;
				if (e && ret == 0 && !model.empty_in(lo, hi))
					ADD_FAILURE() << "insert over occupied range";
				if (ret == -EEXIST)
					ret = 1; // nothing to apply
			} else {
				MA_STATE(mas, &mt, lo, hi);
				mtree_lock(&mt);
				ret = mas_preallocate(&mas, e, GFP_KERNEL);
				if (ret == 0) {
					// A prepared store takes no memory at all.
					host_fail_alloc_after(0);
					mas_store_prealloc(&mas, e);
				} else {
					EXPECT_EQ(mas.status, ma_start);
					EXPECT_EQ(mas.sheaf, nullptr);
					EXPECT_EQ(mas.alloc, nullptr);
				}
				mtree_unlock(&mt);
			}
			host_fail_alloc_after(-1);
			if (ret == -ENOMEM)
				failures++;
			else if (ret == 0)
				model.store(lo, hi, e);
			else
				EXPECT_EQ(ret, 1);
			expect_matches(&mt, model);
			if (HasFailure())
				return;
		}
		EXPECT_GT(failures, 50);

		// mas_store without a reservation reports -ENOMEM in the cursor (a spanning write needs nodes).
		MA_STATE(mas, &mt, 3, 4000);
		host_fail_alloc_after(0);
		mtree_lock(&mt);
		EXPECT_EQ(mas_store(&mas, val(77777)), nullptr);
		mtree_unlock(&mt);
		host_fail_alloc_after(-1);
		EXPECT_EQ(mas.status, ma_error);
		EXPECT_EQ((long)mas.node, -46L);
		expect_matches(&mt, model);

		// An erase that needs memory it cannot get keeps the range and returns the entry.
		MA_STATE(emas, &mt, 0, 0);
		auto it = model.m.begin();
		std::advance(it, model.m.size() / 2);
		unsigned long a = it->first, b = it->second.last;
		void *e = it->second.entry;
		emas.index = emas.last = a;
		host_fail_alloc_after(0);
		mtree_lock(&mt);
		void *got = mas_erase(&emas);
		mtree_unlock(&mt);
		host_fail_alloc_after(-1);
		EXPECT_EQ(got, e);
		if (mas_is_err(&emas))
			EXPECT_EQ(mtree_load(&mt, b), e);
		else
			model.store(a, b, nullptr);
		expect_matches(&mt, model);
		mtree_destroy(&mt);
	}
}

TEST_F(MapleTest, DuplicateAndDestroy)
{
	for (unsigned int flags : { 0u, (unsigned)MT_FLAGS_ALLOC_RANGE, (unsigned)MT_FLAGS_USE_RCU }) {
		for (unsigned long count : { 0ul, 1ul, 7ul, 60ul, 1500ul }) {
			SCOPED_TRACE(testing::Message() << "flags " << flags << " count " << count);
			maple_tree src, dst;
			mt_init_flags(&src, flags);
			Model model;
			if (count == 1)
				store(&src, model, 0, 0, val(1)); // a root entry: no nodes
			else
				build(&src, model, count, count);
			long before = live_nodes();

			// Running out of memory halfway leaves dst empty and frees its nodes.
			for (long budget = 0; budget < 40; budget += 3) {
				mt_init_flags(&dst, flags);
				host_fail_alloc_after(budget);
				int ret = __mt_dup(&src, &dst, GFP_KERNEL);
				host_fail_alloc_after(-1);
				if (ret == 0) {
					__mt_destroy(&dst);
					break;
				}
				EXPECT_EQ(ret, -ENOMEM);
				EXPECT_EQ(dst.ma_root, nullptr);
				EXPECT_EQ(live_nodes(), before);
			}
			expect_matches(&src, model);

			mt_init_flags(&dst, flags | (7 << 2)); // height bits may differ
			ASSERT_EQ(mtree_dup(&src, &dst, GFP_KERNEL), 0);
			EXPECT_EQ(dst.ma_flags, src.ma_flags);
			expect_matches(&dst, model);
			if (count <= 1) {
				EXPECT_EQ(live_nodes(), before) << "empty or root-entry copies allocate nothing";
			}

			// The copy is independent of the source.
			Model copy = model;
			store(&dst, copy, 2, 30000, val(4242));
			expect_matches(&src, model);
			expect_matches(&dst, copy);

			mtree_destroy(&dst);
			EXPECT_EQ(dst.ma_root, nullptr);
			EXPECT_EQ(dst.ma_flags, flags);
			EXPECT_EQ(live_nodes(), before);
			mtree_destroy(&src);
		}
	}

	// Flags that differ beyond the height, or a non-empty target: -EINVAL.
	maple_tree a, b;
	mt_init_flags(&a, 0);
	mt_init_flags(&b, MT_FLAGS_USE_RCU);
	ASSERT_EQ(mtree_store_range(&a, 5, 9, val(1), GFP_KERNEL), 0);
	EXPECT_EQ(mtree_dup(&a, &b, GFP_KERNEL), -EINVAL);
	mt_init_flags(&b, MT_FLAGS_ALLOC_RANGE);
	EXPECT_EQ(mtree_dup(&a, &b, GFP_KERNEL), -EINVAL);
	mt_init_flags(&b, 0);
	ASSERT_EQ(mtree_store_range(&b, 1, 1, val(2), GFP_KERNEL), 0);
	EXPECT_EQ(mtree_dup(&a, &b, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_load(&b, 1), val(2));
	mtree_destroy(&a);
	mtree_destroy(&b);
}

TEST_F(MapleTest, EmptyAndRootEntryTrees)
{
	DEFINE_MTREE(mt);
	EXPECT_EQ(mtree_load(&mt, 0), nullptr);
	EXPECT_EQ(mtree_load(&mt, MAX), nullptr);
	{
		MA_STATE(mas, &mt, 5, 5);
		EXPECT_EQ(mas_walk(&mas), nullptr);
		EXPECT_EQ(mas.index, 0UL);
		EXPECT_EQ(mas.last, MAX);
	}

	// [0, 0] lives in ma_root without a node.
	long before = live_nodes();
	ASSERT_EQ(mtree_store(&mt, 0, val(1), GFP_KERNEL), 0);
	EXPECT_EQ(mt.ma_root, val(1));
	EXPECT_EQ(live_nodes(), before);
	EXPECT_EQ(mtree_load(&mt, 0), val(1));
	EXPECT_EQ(mtree_load(&mt, 1), nullptr);
	{
		MA_STATE(mas, &mt, 5, 5);
		EXPECT_EQ(mas_walk(&mas), nullptr);
		EXPECT_EQ(mas.index, 1UL);
		EXPECT_EQ(mas.last, MAX);
		EXPECT_EQ(mas.status, ma_none);
		// Walking back from there finds the root entry.
		EXPECT_EQ(mas_prev(&mas, 0), val(1));
		EXPECT_EQ(mas.index, 0UL);
	}
	EXPECT_EQ(mtree_insert(&mt, 0, val(2), GFP_KERNEL), -EEXIST);

	// An internal value at [0, 0] needs a leaf.
	mtree_destroy(&mt);
	ASSERT_EQ(mtree_store(&mt, 0, ZERO, GFP_KERNEL), 0);
	EXPECT_EQ((unsigned long)mt.ma_root & 3, 2UL);
	EXPECT_GT((unsigned long)mt.ma_root, 4096UL);
	EXPECT_EQ(mtree_load(&mt, 0), nullptr) << "a zero entry reads as NULL";
	EXPECT_EQ(mtree_insert(&mt, 0, val(3), GFP_KERNEL), -EEXIST) << "but occupies its range";
	unsigned long idx = 0;
	EXPECT_EQ(mt_find(&mt, &idx, MAX), nullptr);
	mtree_destroy(&mt);

	// Finds over a root entry return it once in each direction.
	ASSERT_EQ(mtree_store(&mt, 0, val(4), GFP_KERNEL), 0);
	{
		MA_STATE(mas, &mt, 0, 0);
		EXPECT_EQ(mas_find(&mas, MAX), val(4));
		EXPECT_EQ(mas_find(&mas, MAX), nullptr);
		EXPECT_EQ(mas_find(&mas, MAX), nullptr);
		mas_set(&mas, MAX);
		EXPECT_EQ(mas_find_rev(&mas, 0), val(4));
		EXPECT_EQ(mas_find_rev(&mas, 0), nullptr);
	}
	mtree_destroy(&mt);

	// Reserved and reversed arguments.
	int warns = host_warn_count();
	EXPECT_EQ(mtree_store_range(&mt, 1, 2, reinterpret_cast<void *>(0x402UL), GFP_KERNEL), -EINVAL);
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_EQ(mtree_store_range(&mt, 9, 8, val(1), GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_insert_range(&mt, 9, 8, val(1), GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mt.ma_root, nullptr);
}

TEST_F(MapleTest, BoundaryWrites)
{
	maple_tree mt;
	mt_init_flags(&mt, 0);
	Model model;

	// The top index and mt_find wrapping past it.
	store(&mt, model, MAX - 4, MAX, val(9));
	unsigned long idx = 100;
	EXPECT_EQ(mt_find(&mt, &idx, MAX), val(9));
	EXPECT_EQ(idx, 0UL);
	EXPECT_EQ(mt_find_after(&mt, &idx, MAX), nullptr);
	EXPECT_EQ(mtree_load(&mt, MAX), val(9));

	// A NULL write joins the NULL ranges on both sides.
	store(&mt, model, 0, 4, nullptr);
	store(&mt, model, 5, 9, val(1));
	store(&mt, model, 10, 20, nullptr);
	store(&mt, model, 21, 30, val(2));
	store(&mt, model, 5, 9, nullptr);
	{
		MA_STATE(mas, &mt, 7, 7);
		EXPECT_EQ(mas_walk(&mas), nullptr);
		EXPECT_EQ(mas.index, 0UL);
		EXPECT_EQ(mas.last, 20UL);
	}
	expect_matches(&mt, model);

	// Insert over a range holding an entry only at its last index, or over
	// everything while the tree is a single leaf with entries.
	EXPECT_EQ(mtree_insert_range(&mt, 15, 21, val(3), GFP_KERNEL), -EEXIST);
	EXPECT_EQ(mtree_insert_range(&mt, 0, MAX, val(3), GFP_KERNEL), -EEXIST);
	expect_matches(&mt, model);

	// mas_next stopping at its limit keeps its place and resumes with a larger one.
	{
		MA_STATE(mas, &mt, 21, 21);
		rcu_read_lock();
		EXPECT_EQ(mas_walk(&mas), val(2));
		EXPECT_EQ(mas_next(&mas, 30), nullptr);
		EXPECT_EQ(mas.status, ma_overflow);
		EXPECT_EQ(mas.index, 21UL);
		EXPECT_EQ(mas.last, 30UL);
		EXPECT_EQ(mas_next(&mas, MAX), val(9));
		EXPECT_EQ(mas.index, MAX - 4);
		EXPECT_EQ(mas_prev(&mas, 0), val(2));
		EXPECT_EQ(mas.index, 21UL);
		rcu_read_unlock();
	}

	// Depth 1 -> 2 -> 3 and back; one entry over everything makes one leaf.
	build(&mt, model, 400, 5);
	EXPECT_EQ((mt.ma_flags & MT_FLAGS_HEIGHT_MASK) >> 2, 3u);
	expect_matches(&mt, model);
	store(&mt, model, 0, MAX, val(8));
	EXPECT_EQ((mt.ma_flags & MT_FLAGS_HEIGHT_MASK) >> 2, 1u);
	expect_matches(&mt, model);
	store(&mt, model, 0, MAX, nullptr);
	EXPECT_EQ(mt.ma_root, nullptr);
	EXPECT_EQ(mt.ma_flags & MT_FLAGS_HEIGHT_MASK, 0u);

	// A spanning NULL store from the middle of one leaf to the middle of a later one.
	build(&mt, model, 400, 6);
	store(&mt, model, 1203, 2807, nullptr);
	expect_matches(&mt, model);
	store(&mt, model, 5, MAX - 5, nullptr);
	expect_matches(&mt, model);
	mtree_destroy(&mt);
}

TEST_F(MapleTest, PreallocatedStoreNeverAllocates)
{
	for (unsigned int flags : { 0u, (unsigned)MT_FLAGS_ALLOC_RANGE, (unsigned)MT_FLAGS_USE_RCU }) {
		maple_tree mt;
		mt_init_flags(&mt, flags);
		Model model;
		// Ascending appends until the root has split several times.
		for (unsigned long k = 0; k < 2500; k++) {
			MA_STATE(mas, &mt, k * 3, k * 3 + 1);
			mtree_lock(&mt);
			ASSERT_EQ(mas_preallocate(&mas, val(k + 1), GFP_KERNEL), 0);
			host_fail_alloc_after(0);
			mas_store_prealloc(&mas, val(k + 1));
			host_fail_alloc_after(-1);
			mtree_unlock(&mt);
			model.store(k * 3, k * 3 + 1, val(k + 1));
		}
		EXPECT_GE((mt.ma_flags & MT_FLAGS_HEIGHT_MASK) >> 2, 3u);
		expect_matches(&mt, model);

		// Random writes, most of them NULL: rebalances, spanning stores and
		// shrinking roots also live on what was reserved.
		Gen g(flags + 3);
		g.span = 8000;
		for (int i = 0; i < 3000 && !HasFailure(); i++) {
			unsigned long lo, hi;
			g.range(&lo, &hi);
			void *e = g.below(2) ? nullptr : val(5000 + i);
			MA_STATE(mas, &mt, lo, hi);
			mtree_lock(&mt);
			ASSERT_EQ(mas_preallocate(&mas, e, GFP_KERNEL), 0);
			host_fail_alloc_after(0);
			mas_store_prealloc(&mas, e);
			host_fail_alloc_after(-1);
			mtree_unlock(&mt);
			model.store(lo, hi, e);
			if (i % 100 == 0)
				expect_matches(&mt, model);
		}
		expect_matches(&mt, model);
		mtree_destroy(&mt);
	}
}

TEST_F(MapleTest, GapSearchEdges)
{
	maple_tree mt;
	mt_init_flags(&mt, MT_FLAGS_ALLOC_RANGE);
	{
		MA_STATE(mas, &mt, 0, 0);
		EXPECT_EQ(mas_empty_area(&mas, 0, 100, 10), 0);
		EXPECT_EQ(mas.index, 0UL);
		EXPECT_EQ(mas.last, 9UL);
		mas_reset(&mas);
		EXPECT_EQ(mas_empty_area_rev(&mas, 0, 100, 10), 0);
		EXPECT_EQ(mas.index, 91UL);
		EXPECT_EQ(mas.last, 100UL);
		mas_reset(&mas);
		EXPECT_EQ(mas_empty_area(&mas, 0, 100, 0), -EINVAL);
		EXPECT_EQ(mas_empty_area(&mas, 10, 5, 1), -EINVAL);
		EXPECT_EQ(mas_empty_area(&mas, 0, 8, 10), -EINVAL);
		EXPECT_EQ(mas_empty_area_rev(&mas, 0, 8, 10), -EINVAL);
	}
	ASSERT_EQ(mtree_store(&mt, 0, val(1), GFP_KERNEL), 0);
	{
		MA_STATE(mas, &mt, 0, 0);
		EXPECT_EQ(mas_empty_area(&mas, 0, 100, 5), 0);
		EXPECT_EQ(mas.index, 1UL);
		EXPECT_EQ(mas.last, 5UL);
		mas_reset(&mas);
		EXPECT_EQ(mas_empty_area(&mas, 0, 4, 5), -EBUSY);
	}
	mtree_destroy(&mt);

	// A gap exactly of the size at the top of the window is found both ways.
	ASSERT_EQ(mtree_store_range(&mt, 0, 49, val(1), GFP_KERNEL), 0);
	ASSERT_EQ(mtree_store_range(&mt, 60, 1000, val(2), GFP_KERNEL), 0);
	{
		MA_STATE(mas, &mt, 0, 0);
		mtree_lock(&mt);
		EXPECT_EQ(mas_empty_area(&mas, 0, 59, 10), 0);
		EXPECT_EQ(mas.index, 50UL);
		mas_reset(&mas);
		EXPECT_EQ(mas_empty_area_rev(&mas, 0, 59, 10), 0);
		EXPECT_EQ(mas.index, 50UL);
		EXPECT_EQ(mas.last, 59UL);
		mas_reset(&mas);
		EXPECT_EQ(mas_empty_area(&mas, 0, 59, 11), -EBUSY);
		mtree_unlock(&mt);
	}
	mtree_destroy(&mt);

	// Cyclic allocation wrapping past the top index.
	unsigned long start = 0, next = MAX;
	EXPECT_EQ(mtree_alloc_cyclic(&mt, &start, val(5), 1, MAX, &next, GFP_KERNEL), 0);
	EXPECT_EQ(start, MAX);
	EXPECT_EQ(next, 0UL);
	EXPECT_TRUE(mt.ma_flags & MT_FLAGS_ALLOC_WRAPPED);
	EXPECT_EQ(mtree_alloc_cyclic(&mt, &start, val(6), 1, MAX, &next, GFP_KERNEL), 1);
	EXPECT_EQ(start, 1UL);
	EXPECT_FALSE(mt.ma_flags & MT_FLAGS_ALLOC_WRAPPED);
	// A window the search refuses gives its error, not "no room".
	next = 0;
	EXPECT_EQ(mtree_alloc_cyclic(&mt, &start, val(7), 10, 5, &next, GFP_KERNEL), -EINVAL);
	mtree_destroy(&mt);

	// Allocation needs an allocation-range tree and a plain entry.
	maple_tree plain;
	mt_init_flags(&plain, 0);
	EXPECT_EQ(mtree_alloc_range(&plain, &start, val(1), 1, 0, 10, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_alloc_cyclic(&plain, &start, val(1), 0, 10, &next, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_alloc_rrange(&mt, &start, reinterpret_cast<void *>(0x12UL), 1, 0, 10, GFP_KERNEL),
		  -EINVAL);
}

// Readers under RCU against one writer: every entry a reader sees belongs to
// a range that once held it, and no freed node is ever read (AddressSanitizer).
TEST_F(MapleTest, RcuReadersAgainstWriter)
{
	struct Obj {
		unsigned long lo, hi;
	};
	for (unsigned int flags : { (unsigned)MT_FLAGS_USE_RCU, (unsigned)(MT_FLAGS_USE_RCU | MT_FLAGS_ALLOC_RANGE) }) {
		maple_tree mt;
		mt_init_flags(&mt, flags);
		std::vector<Obj *> objs;
		std::atomic<bool> stop{ false };
		std::atomic<long> bad{ 0 }, seen{ 0 };
		constexpr unsigned long SPAN = 20000;

		auto reader = [&](uint64_t seed) {
			std::mt19937_64 rng(seed);
			while (!stop.load()) {
				unsigned long idx = rng() % SPAN;
				auto *o = static_cast<Obj *>(mtree_load(&mt, idx));
				if (o) {
					seen++;
					if (idx < o->lo || idx > o->hi)
						bad++;
				}
				unsigned long from = idx;
				o = static_cast<Obj *>(mt_find(&mt, &from, SPAN));
				if (o && (from - 1 < o->lo || from - 1 > o->hi || from - 1 < idx))
					bad++;
				// A short iteration: each range found lies inside its entry's range.
				MA_STATE(mas, &mt, idx, idx);
				rcu_read_lock();
				for (int n = 0; n < 8; n++) {
					o = static_cast<Obj *>(mas_find(&mas, SPAN));
					if (!o)
						break;
					if (mas.index < o->lo || mas.last > o->hi || mas.index > mas.last)
						bad++;
				}
				rcu_read_unlock();
			}
		};
		std::vector<std::thread> readers;
		for (int i = 0; i < 3; i++)
			readers.emplace_back(reader, 100 + i);

		std::mt19937_64 rng(flags);
		for (int step = 0; step < 20000; step++) {
			unsigned long lo = rng() % SPAN, hi = lo + (rng() % 8 ? rng() % 20 : rng() % 3000);
			unsigned op = rng() % 4;
			if (op == 3) {
				ASSERT_EQ(mtree_store_range(&mt, lo, hi, nullptr, GFP_KERNEL), 0);
			} else {
				auto *o = new Obj{ lo, hi };
				objs.push_back(o);
				ASSERT_EQ(mtree_store_range(&mt, lo, hi, o, GFP_KERNEL), 0);
			}
		}
		stop = true;
		for (auto &t : readers)
			t.join();
		EXPECT_EQ(bad.load(), 0);
		EXPECT_GT(seen.load(), 0);
		Checker c;
		c.run(&mt);
		mtree_destroy(&mt);
		rcu_barrier();
		for (Obj *o : objs)
			delete o;
	}
}

void host_sheaf_fail_next(int n);

// Writes whose first reservation fails retry through mas_nomem and succeed.
TEST_F(MapleTest, RetryAfterFailedReservation)
{
	for (unsigned int flags : { 0u, (unsigned)MT_FLAGS_ALLOC_RANGE }) {
		maple_tree mt;
		mt_init_flags(&mt, flags);
		Model model;
		build(&mt, model, 300, 3);

		host_sheaf_fail_next(1);
		store(&mt, model, 100, 2000, val(500)); // spanning: needs a sheaf
		expect_matches(&mt, model);

		host_sheaf_fail_next(1);
		void *e = mtree_erase(&mt, 100);
		EXPECT_EQ(e, val(500));
		model.store(100, 2000, nullptr);
		expect_matches(&mt, model);

		if (flags & MT_FLAGS_ALLOC_RANGE) {
			unsigned long start = 0, next = 0, want = 0;
			ASSERT_TRUE(model.lowest_fit(0, MAX, 1000, &want));
			host_sheaf_fail_next(1);
			EXPECT_EQ(mtree_alloc_range(&mt, &start, val(501), 1000, 0, MAX, GFP_KERNEL), 0);
			EXPECT_EQ(start, want);
			model.store(start, start + 999, val(501));
			ASSERT_TRUE(model.highest_fit(0, 6000, 1000, &want));
			host_sheaf_fail_next(1);
			EXPECT_EQ(mtree_alloc_rrange(&mt, &start, val(502), 1000, 0, 6000, GFP_KERNEL), 0);
			EXPECT_EQ(start, want);
			model.store(start, start + 999, val(502));
			host_sheaf_fail_next(1);
			EXPECT_EQ(mtree_alloc_cyclic(&mt, &start, val(503), 0, 10000, &next, GFP_KERNEL), 0);
			EXPECT_EQ(start, 0UL);
			model.store(0, 0, val(503));
			expect_matches(&mt, model);
		}

		// mas_store reports -ENOMEM; mas_nomem then gets the nodes and the store goes through.
		MA_STATE(mas, &mt, 7, 3500);
		mtree_lock(&mt);
		host_sheaf_fail_next(1);
		EXPECT_EQ(mas_store(&mas, val(600)), nullptr);
		EXPECT_TRUE(mas_is_err(&mas));
		EXPECT_TRUE(mas_nomem(&mas, GFP_KERNEL));
		EXPECT_EQ(mas.status, ma_start);
		mas_set_range(&mas, 7, 3500);
		mas_store(&mas, val(600));
		mas_destroy(&mas);
		mtree_unlock(&mt);
		model.store(7, 3500, val(600));
		expect_matches(&mt, model);

		// A prepared store keeps the reservation for the caller.
		mas_set_range(&mas, 4001, 4001);
		mtree_lock(&mt);
		ASSERT_EQ(mas_preallocate(&mas, val(601), GFP_KERNEL), 0);
		EXPECT_EQ(mas.mas_flags & MA_STATE_PREALLOC, MA_STATE_PREALLOC);
		mas_store(&mas, val(601));
		mas_destroy(&mas);
		EXPECT_EQ(mas.mas_flags & MA_STATE_PREALLOC, 0);
		EXPECT_EQ(mas.sheaf, nullptr);
		mtree_unlock(&mt);
		model.store(4001, 4001, val(601));
		expect_matches(&mt, model);
		mtree_destroy(&mt);
	}
	host_sheaf_fail_next(0);
}

// Wide writes across subtrees: the leaves at both ends merge with neighbours
// found under other parents when they fall below their minimum.
TEST_F(MapleTest, SpanningStores)
{
	Gen g(77);
	for (int round = 0; round < 150 && !HasFailure(); round++) {
		unsigned int flags = round % 3 == 0 ? MT_FLAGS_ALLOC_RANGE : (round % 3 == 1 ? MT_FLAGS_USE_RCU : 0);
		maple_tree mt;
		mt_init_flags(&mt, flags);
		Model model;
		build(&mt, model, 500 + g.below(1500), round);
		for (int i = 0; i < 6 && !HasFailure(); i++) {
			unsigned long lo = g.below(15000), hi = lo + 20 + g.below(i < 3 ? 2500 : 400);
			if (i == 5)
				hi = MAX; // the right end has no neighbour: the left side must supply one
			SCOPED_TRACE(testing::Message() << "round " << round << " [" << lo << ", " << hi << "]");
			store(&mt, model, lo, hi, g.below(3) ? nullptr : val(900 + i));
			expect_matches(&mt, model);
		}
		mtree_destroy(&mt);
	}
}

TEST_F(MapleTest, OneShotCursors)
{
	maple_tree mt;
	mt_init_flags(&mt, 0);
	Model model;
	store(&mt, model, 5, 9, val(1));
	store(&mt, model, 21, 30, val(2));
	store(&mt, model, MAX - 4, MAX, val(3));
	EXPECT_EQ(mt_next(&mt, 5, MAX), val(2));
	EXPECT_EQ(mt_next(&mt, 21, 100), nullptr);
	EXPECT_EQ(mt_prev(&mt, 21, 0), val(1));
	EXPECT_EQ(mt_prev(&mt, 5, 0), nullptr);
	EXPECT_EQ(mt_prev(&mt, MAX, 10), val(2));

	unsigned long idx = 6;
	EXPECT_EQ(mt_find(&mt, &idx, MAX), val(1));
	EXPECT_EQ(idx, 10UL);
	EXPECT_EQ(mt_find_after(&mt, &idx, MAX), val(2));
	EXPECT_EQ(idx, 31UL);
	EXPECT_EQ(mt_find_after(&mt, &idx, 1000), nullptr);

	// Range finds return NULL ranges as they go.
	MA_STATE(mas, &mt, 5, 5);
	rcu_read_lock();
	EXPECT_EQ(mas_find_range(&mas, MAX), val(1));
	EXPECT_EQ(mas_find_range(&mas, MAX), nullptr);
	EXPECT_EQ(mas.index, 10UL);
	EXPECT_EQ(mas.last, 20UL);
	EXPECT_EQ(mas_find_range(&mas, MAX), val(2));
	EXPECT_EQ(mas_find_range_rev(&mas, 0), nullptr);
	EXPECT_EQ(mas.index, 10UL);
	EXPECT_EQ(mas_find_range_rev(&mas, 0), val(1));
	EXPECT_EQ(mas.index, 5UL);
	rcu_read_unlock();
	mtree_destroy(&mt);
}

// A tree under its owner's lock: retrying an allocation never touches ma_lock.
TEST_F(MapleTest, ExternalLockIsLeftAlone)
{
	maple_tree mt;
	mt_init_flags(&mt, MT_FLAGS_LOCK_EXTERN);
	Model model;
	for (unsigned long k = 0; k < 200; k++) {
		MA_STATE(mas, &mt, k * 4, k * 4 + 2);
		host_sheaf_fail_next(k % 2);
		ASSERT_EQ(mas_store_gfp(&mas, val(k + 1), GFP_KERNEL), 0);
		EXPECT_FALSE(spin_is_locked(&mt.ma_lock));
		model.store(k * 4, k * 4 + 2, val(k + 1));
	}
	host_sheaf_fail_next(0);
	expect_matches(&mt, model);
	__mt_destroy(&mt);
	EXPECT_EQ(mt.ma_flags, (unsigned)MT_FLAGS_LOCK_EXTERN);
}

// A full leaf's data end follows from its last pivot: equal to the node max
// means slot 14 is last, below it means slot 15 runs to the max.
TEST_F(MapleTest, FullLeafDataEnd)
{
	maple_tree mt;
	mt_init_flags(&mt, 0);
	for (unsigned long i = 0; i < 14; i++)
		ASSERT_EQ(mtree_store(&mt, i, val(i + 1), GFP_KERNEL), 0);
	ASSERT_EQ(mtree_store_range(&mt, 14, MAX, val(99), GFP_KERNEL), 0);
	MA_STATE(mas, &mt, 3, 3);
	rcu_read_lock();
	ASSERT_EQ(mas_walk(&mas), val(4));
	EXPECT_EQ(mas_data_end(&mas), 14);
	rcu_read_unlock();

	ASSERT_EQ(mtree_store_range(&mt, 15, MAX, nullptr, GFP_KERNEL), 0);
	ASSERT_EQ((mt.ma_flags & MT_FLAGS_HEIGHT_MASK) >> 2, 1u);
	mas_set(&mas, 3);
	rcu_read_lock();
	ASSERT_EQ(mas_walk(&mas), val(4));
	EXPECT_EQ(mas_data_end(&mas), 15);
	rcu_read_unlock();
	EXPECT_EQ(mtree_load(&mt, 14), val(99));
	EXPECT_EQ(mtree_load(&mt, 15), nullptr);

	// One more boundary splits the root leaf: an internal root, height 2.
	ASSERT_EQ(mtree_store_range(&mt, 20, 30, val(100), GFP_KERNEL), 0);
	EXPECT_EQ((mt.ma_flags & MT_FLAGS_HEIGHT_MASK) >> 2, 2u);
	mtree_destroy(&mt);

	maple_tree at;
	mt_init_flags(&at, MT_FLAGS_ALLOC_RANGE);
	for (unsigned long i = 0; i < 20; i++)
		ASSERT_EQ(mtree_store(&at, i * 2, val(i + 1), GFP_KERNEL), 0);
	EXPECT_EQ((at.ma_flags & MT_FLAGS_HEIGHT_MASK) >> 2, 2u);
	EXPECT_EQ(((unsigned long)at.ma_root >> 3) & 15, (unsigned long)maple_arange_64);
	mtree_destroy(&at);
}

namespace {

std::vector<std::string> traced;

void trace_op(const char *fn, const ma_state *) { traced.push_back(std::string("op ") + fn); }
void trace_read(const char *fn, const ma_state *) { traced.push_back(std::string("read ") + fn); }
void trace_write(const char *fn, const ma_state *, unsigned long piv, void *)
{
	traced.push_back(std::string("write ") + fn + " " + std::to_string(piv));
}

} // namespace

// Each operation emits its events in order: tree-level and cursor entry points
// before they walk, the store types after (or on entry to) their work.
TEST_F(MapleTest, TraceEvents)
{
	maple_tree mt;
	mt_init_flags(&mt, 0);
	for (unsigned long k = 0; k < 15; k++)
		ASSERT_EQ(mtree_store_range(&mt, k * 10 + 1, k * 10 + 5, val(k + 1), GFP_KERNEL), 0);
	maple_trace_seam = { trace_op, trace_read, trace_write };

	struct Case {
		const char *what;
		std::function<void()> run;
		std::vector<std::string> want;
	};
	const Case cases[] = {
		{ "load", [&] { mtree_load(&mt, 3); }, { "read mtree_load" } },
		{ "find", [&] { unsigned long i = 0; mt_find(&mt, &i, MAX); }, { "read mt_find" } },
		{ "exact fit", [&] { mtree_store_range(&mt, 1, 5, val(50), GFP_KERNEL); },
		  { "write mtree_store_range 0" } },
		{ "split", [&] { mtree_store_range(&mt, 152, 153, val(51), GFP_KERNEL); },
		  { "write mtree_store_range 0", "write mas_wr_bnode 0", "op mas_split" } },
		{ "append", [&] { mtree_store_range(&mt, 1000, 1001, val(52), GFP_KERNEL); },
		  { "write mtree_store_range 0", "write mas_wr_append 8" } },
		{ "erase", [&] { mtree_erase(&mt, 1000); }, { "op mtree_erase", "write mas_wr_node_store 0" } },
		{ "prealloc spanning",
		  [&] {
			  MA_STATE(mas, &mt, 3, 200);
			  ASSERT_EQ(mas_preallocate(&mas, nullptr, GFP_KERNEL), 0);
			  mas_store_prealloc(&mas, nullptr);
		  },
		  { "write mas_is_span_wr 75", "write mas_store_prealloc 0", "write mas_is_span_wr 75",
		    "op mas_wr_spanning_store" } },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		traced.clear();
		c.run();
		EXPECT_EQ(traced, c.want);
	}
	maple_trace_seam = {};
	mtree_destroy(&mt);
}
