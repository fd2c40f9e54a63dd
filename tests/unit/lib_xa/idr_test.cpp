// IDR and IDA: boundaries, cyclic allocation, exhaustion, memory failure,
// and random sequences against std::map / std::set.
#include "xa_check.h"

#include <random>
#include <set>

namespace {

class Idr : public testing::Test {
protected:
	struct idr idr;
	long base_nodes = 0;

	void SetUp() override
	{
		host_fail_alloc_after(-1);
		radix_tree_cpu_dead(0);
		base_nodes = xa_live_nodes();
		idr_init(&idr);
	}

	void TearDown() override
	{
		host_fail_alloc_after(-1);
		idr_destroy(&idr);
		EXPECT_TRUE(idr_is_empty(&idr));
		radix_tree_cpu_dead(0);
		EXPECT_EQ(xa_live_nodes(), base_nodes) << "nodes leaked";
	}

	void check()
	{
		std::string err = radix_check(&idr.idr_rt, nullptr);
		ASSERT_EQ(err, "");
	}
};

TEST_F(Idr, BaseAndRangeBoundaries)
{
	EXPECT_EQ(idr.idr_rt.xa_flags, 0x2000004U);
	idr_init_base(&idr, 1);
	EXPECT_EQ(idr_alloc(&idr, xa_ptr(1), 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_find(&idr, 1), xa_ptr(1));
	EXPECT_EQ(idr_find(&idr, 0), nullptr);
	EXPECT_EQ(idr_alloc(&idr, xa_ptr(2), 0, 0, GFP_KERNEL), 2);
	EXPECT_EQ(idr_remove(&idr, 0), nullptr);
	EXPECT_EQ(idr_remove(&idr, 1), xa_ptr(1));
	EXPECT_EQ(idr_alloc(&idr, xa_ptr(3), 0, 0, GFP_KERNEL), 1);
	check();
	idr_destroy(&idr);

	idr_init(&idr);
	static const struct {
		int start, end, want;
	} table[] = {
		{0, 3, 0}, {0, 3, 1}, {0, 3, 2}, {0, 3, -ENOSPC}, {5, 6, 5}, {5, 6, -ENOSPC},
		{1000, 0, 1000}, {INT_MAX, 0, INT_MAX}, {INT_MAX, 0, -ENOSPC}, {63, 65, 63}, {63, 65, 64},
	};
	for (auto &t : table)
		EXPECT_EQ(idr_alloc(&idr, xa_ptr(t.start), t.start, t.end, GFP_KERNEL), t.want)
			<< t.start << ".." << t.end;
	int warns = host_warn_count();
	EXPECT_EQ(idr_alloc(&idr, xa_ptr(1), -1, 0, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(host_warn_count(), warns + 1);
	check();
	EXPECT_EQ(idr_find(&idr, INT_MAX), xa_ptr(INT_MAX));

	// Storing NULL allocates the identifier all the same.
	int id = idr_alloc(&idr, nullptr, 10, 11, GFP_KERNEL);
	EXPECT_EQ(id, 10);
	EXPECT_EQ(idr_alloc(&idr, xa_ptr(1), 10, 11, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(idr_replace(&idr, xa_ptr(7), 10), nullptr);
	EXPECT_EQ(idr_find(&idr, 10), xa_ptr(7));
	check();
}

TEST_F(Idr, CyclicAllocation)
{
	EXPECT_EQ(idr_alloc_cyclic(&idr, xa_ptr(1), 1, 4, GFP_KERNEL), 1);
	EXPECT_EQ(idr_alloc_cyclic(&idr, xa_ptr(2), 1, 4, GFP_KERNEL), 2);
	EXPECT_EQ(idr_alloc_cyclic(&idr, xa_ptr(3), 1, 4, GFP_KERNEL), 3);
	EXPECT_EQ(idr_remove(&idr, 2), xa_ptr(2));
	EXPECT_EQ(idr_alloc_cyclic(&idr, xa_ptr(4), 1, 4, GFP_KERNEL), 2);
	EXPECT_EQ(idr_alloc_cyclic(&idr, xa_ptr(5), 1, 4, GFP_KERNEL), -ENOSPC);

	// Past the largest identifier the cursor wraps to start.
	idr_destroy(&idr);
	idr.idr_next = INT_MAX;
	EXPECT_EQ(idr_alloc_cyclic(&idr, xa_ptr(1), 0, 0, GFP_KERNEL), INT_MAX);
	EXPECT_EQ(idr_alloc_cyclic(&idr, xa_ptr(2), 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(idr_alloc_cyclic(&idr, xa_ptr(3), 0, 0, GFP_KERNEL), 1);
	check();
}

TEST_F(Idr, ReplaceFindAndWalk)
{
	for (int i = 0; i < 200; i += 3)
		ASSERT_EQ(idr_alloc(&idr, xa_ptr(i), i, i + 1, GFP_KERNEL), i);
	EXPECT_EQ(idr_replace(&idr, xa_ptr(1), 1), ERR_PTR(-ENOENT));
	EXPECT_EQ(idr_replace(&idr, xa_ptr(1), 1UL << 40), ERR_PTR(-ENOENT));
	EXPECT_EQ(idr_replace(&idr, xa_ptr(1000), 3), xa_ptr(3));
	EXPECT_EQ(idr_remove(&idr, 3), xa_ptr(1000));
	EXPECT_EQ(idr_replace(&idr, xa_ptr(1), 3), ERR_PTR(-ENOENT));

	int next = 4;
	EXPECT_EQ(idr_get_next(&idr, &next), xa_ptr(6));
	EXPECT_EQ(next, 6);
	unsigned long nextul = 199;
	EXPECT_EQ(idr_get_next_ul(&idr, &nextul), nullptr);
	EXPECT_EQ(nextul, 199UL);

	struct walk {
		int n = 0, last = -1;
	} w;
	auto fn = [](int id, void *p, void *data) {
		auto *wk = static_cast<walk *>(data);
		if (p != xa_ptr(id) || id <= wk->last)
			return -1;
		wk->last = id;
		return ++wk->n == 10 ? 42 : 0;
	};
	EXPECT_EQ(idr_for_each(&idr, fn, &w), 42);
	EXPECT_EQ(w.last, 30);

	int id;
	void *p;
	int count = 0;
	idr_for_each_entry(&idr, p, id) {
		EXPECT_EQ(p, xa_ptr(id));
		count++;
	}
	EXPECT_EQ(count, 66);
	check();
}

TEST_F(Idr, OutOfMemoryAndPreload)
{
	std::map<unsigned long, void *> before;
	for (int i = 0; i < 70; i++)
		ASSERT_EQ(idr_alloc(&idr, xa_ptr(i), 0, 0, GFP_KERNEL), i);
	host_fail_alloc_after(0);
	EXPECT_EQ(idr_alloc(&idr, xa_ptr(1), 1 << 20, 0, GFP_KERNEL), -ENOMEM);
	host_fail_alloc_after(-1);
	check();
	EXPECT_EQ(idr_find(&idr, 1 << 20), nullptr);
	// The allocation still hands out the lowest free identifier afterwards.
	EXPECT_EQ(idr_alloc(&idr, xa_ptr(2), 0, 0, GFP_KERNEL), 70);

	// With a preload, an allocation under a lock needs no allocator at all.
	idr_preload(GFP_KERNEL);
	host_fail_alloc_after(0);
	EXPECT_EQ(idr_alloc(&idr, xa_ptr(3), 5000000, 0, GFP_NOWAIT), 5000000);
	host_fail_alloc_after(-1);
	idr_preload_end();
	EXPECT_EQ(idr_find(&idr, 5000000), xa_ptr(3));
	check();
}

TEST_F(Idr, RandomAgainstAModel)
{
	std::mt19937_64 rng(11);
	std::map<int, void *> m;
	for (int step = 0; step < 3000; step++) {
		unsigned op = rng() % 5;
		int start = rng() % 4 ? rng() % 500 : rng() % 100000;
		int end = rng() % 3 ? start + 1 + rng() % 200 : 0;
		void *p = xa_ptr(rng() % 5000);
		SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
		switch (op) {
		case 0:
		case 1: {
			int want = -ENOSPC;
			for (long i = start; i < (end > 0 ? end : (long)INT_MAX + 1); i++)
				if (!m.count(i)) {
					want = (int)i;
					break;
				}
			ASSERT_EQ(idr_alloc(&idr, p, start, end, GFP_KERNEL), want);
			if (want >= 0)
				m[want] = p;
			break;
		}
		case 2: {
			if (m.empty())
				break;
			auto it = std::next(m.begin(), rng() % m.size());
			ASSERT_EQ(idr_remove(&idr, it->first), it->second);
			m.erase(it);
			break;
		}
		case 3: {
			void *r = idr_replace(&idr, p, start);
			if (m.count(start)) {
				ASSERT_EQ(r, m[start]);
				m[start] = p;
			} else {
				ASSERT_EQ(r, ERR_PTR(-ENOENT));
			}
			break;
		}
		case 4: {
			int next = start;
			void *e = idr_get_next(&idr, &next);
			auto it = m.lower_bound(start);
			ASSERT_EQ(e, it == m.end() ? nullptr : it->second);
			if (it != m.end())
				ASSERT_EQ(next, it->first);
			break;
		}
		}
		ASSERT_EQ(idr_find(&idr, start), m.count(start) ? m[start] : nullptr);
		std::string err = radix_check(&idr.idr_rt, nullptr);
		ASSERT_EQ(err, "");
	}
}

// ---- IDA -------------------------------------------------------------------

class Ida : public testing::Test {
protected:
	struct ida ida;
	long base_kmalloc = 0, base_nodes = 0;

	void SetUp() override
	{
		host_fail_alloc_after(-1);
		base_nodes = xa_live_nodes();
		base_kmalloc = host_kmalloc_live();
		ida_init(&ida);
	}

	void TearDown() override
	{
		host_fail_alloc_after(-1);
		ida_destroy(&ida);
		EXPECT_TRUE(ida_is_empty(&ida));
		EXPECT_EQ(xa_live_nodes(), base_nodes);
		EXPECT_EQ(host_kmalloc_live(), base_kmalloc) << "bitmaps leaked";
	}

	void check(xa_contents *c = nullptr)
	{
		xa_contents local;
		std::string err = xa_check(&ida.xa, c ? c : &local, free_rule::loose);
		ASSERT_EQ(err, "");
	}
};

TEST_F(Ida, ValueEntryThenBitmap)
{
	for (int i = 0; i < 63; i++)
		ASSERT_EQ(ida_alloc(&ida, GFP_KERNEL), i);
	xa_contents c;
	check(&c);
	ASSERT_EQ(c.entries.size(), 1U);
	EXPECT_TRUE(xa_is_value(c.entries[0]));
	EXPECT_EQ(host_kmalloc_live(), base_kmalloc);

	ASSERT_EQ(ida_alloc(&ida, GFP_KERNEL), 63);
	check(&c);
	EXPECT_FALSE(xa_is_value(c.entries[0]));
	EXPECT_EQ(host_kmalloc_live(), base_kmalloc + 1);

	for (int i = 0; i < 64; i++)
		ida_free(&ida, i);
	EXPECT_TRUE(ida_is_empty(&ida));
	EXPECT_EQ(host_kmalloc_live(), base_kmalloc);
}

TEST_F(Ida, ChunkBoundaries)
{
	static const struct {
		unsigned min, max;
		int want;
	} table[] = {
		{1023, 1023, 1023}, {1023, 1025, 1024}, {1023, 1025, 1025}, {1023, 1025, -ENOSPC},
		{62, 62, 62},       {62, 63, 63},       {0, 0, 0},          {5, 4, -ENOSPC},
		{2047, ~0U, 2047},  {0x7fffffff, ~0U, 0x7fffffff}, {0x80000000, ~0U, -ENOSPC},
	};
	for (auto &t : table)
		EXPECT_EQ(ida_alloc_range(&ida, t.min, t.max, GFP_KERNEL), t.want) << t.min << ".." << t.max;
	check();

	// A full bitmap chunk loses its free mark and the search moves on.
	for (int i = 1; i < 1023; i++)
		if (i != 62 && i != 63)
			ASSERT_EQ(ida_alloc_range(&ida, 0, 1023, GFP_KERNEL), i);
	EXPECT_EQ(ida_alloc_range(&ida, 0, 1023, GFP_KERNEL), -ENOSPC);
	EXPECT_FALSE(xa_get_mark(&ida.xa, 0, XA_FREE_MARK));
	EXPECT_EQ(ida_alloc(&ida, GFP_KERNEL), 1026);
	check();
	ida_free(&ida, 500);
	EXPECT_TRUE(xa_get_mark(&ida.xa, 0, XA_FREE_MARK));
	EXPECT_EQ(ida_alloc(&ida, GFP_KERNEL), 500);
}

TEST_F(Ida, FreeAndFindFirst)
{
	int warns = host_warn_count();
	ida_free(&ida, 7);
	EXPECT_EQ(host_warn_count(), warns + 1);
	ASSERT_EQ(ida_alloc_range(&ida, 3, 3, GFP_KERNEL), 3);
	ida_free(&ida, 100); // same chunk, bit above the value entry's range
	ida_free(&ida, 4);
	EXPECT_EQ(host_warn_count(), warns + 3);
	ida_free(&ida, 0x80000000U); // ignored
	EXPECT_EQ(host_warn_count(), warns + 3);

	ASSERT_EQ(ida_alloc_range(&ida, 1024, 1024, GFP_KERNEL), 1024);
	EXPECT_EQ(ida_find_first_range(&ida, 5, ~0U), -ENOENT); // only chunk 0 is looked at
	EXPECT_EQ(ida_find_first_range(&ida, 0, ~0U), 3);
	EXPECT_EQ(ida_find_first_range(&ida, 4, 2), -ENOENT);
	EXPECT_EQ(ida_find_first_range(&ida, 1000, ~0U), -ENOENT); // chunk 0 has nothing from 1000 on
	EXPECT_EQ(ida_find_first_range(&ida, 1024, 1023 + 1), 1024);
	EXPECT_EQ(ida_find_first_range(&ida, 0x80000000U, ~0U), -EINVAL);
	EXPECT_EQ(ida_find_first(&ida), 3);
	ida_free(&ida, 3);
	EXPECT_EQ(ida_find_first(&ida), 1024);
}

TEST_F(Ida, OutOfMemoryChangesNothing)
{
	for (int i = 0; i < 40; i++)
		ASSERT_EQ(ida_alloc(&ida, GFP_KERNEL), i);
	static const unsigned mins[] = {50, 63, 1000, 70000, 5000000};
	for (unsigned min : mins) {
		for (long budget = 0;; budget++) {
			xa_contents before, after;
			check(&before);
			long kmalloc_before = host_kmalloc_live();
			host_fail_alloc_after(budget);
			int id = ida_alloc_min(&ida, min, GFP_KERNEL);
			host_fail_alloc_after(-1);
			check(&after);
			if (id == -ENOMEM) {
				ASSERT_EQ(after.entries, before.entries) << min << " budget " << budget;
				ASSERT_EQ(after.nodes, before.nodes) << min << " budget " << budget;
				ASSERT_EQ(host_kmalloc_live(), kmalloc_before);
				continue;
			}
			ASSERT_EQ(id, (int)min);
			break;
		}
	}
}

// Another user allocates while an allocation is out getting node memory:
// the retry then finds no room, or needs a bitmap it cannot get, and must
// not keep the node it got for the first round.
static struct {
	struct ida *ida;
	unsigned int first, count; // identifiers the other user takes
	bool fail_after;           // allocations after the race fail
	int calls;
	bool racing;
} race;

static bool race_alloc_hook(unsigned int flags)
{
	if (race.racing)
		return true;
	int call = race.calls++;
	if (call == 0)
		return false; // the store's node allocation under the lock
	if (call == 1 && gfpflags_allow_blocking(flags)) {
		race.racing = true;
		for (unsigned int i = 0; i < race.count; i++)
			EXPECT_EQ(ida_alloc_range(race.ida, race.first, race.first + race.count - 1, GFP_KERNEL),
				  (int)(race.first + i));
		race.racing = false;
		return true;
	}
	return !race.fail_after;
}

TEST_F(Ida, OthersAllocateWhileGettingMemory)
{
	static const struct {
		unsigned int min, max, taken;
		bool fail_after;
		int want;
	} table[] = {
		{1024, 1024, 1, false, -ENOSPC}, // the range is gone
		{1024, 2047, 63, true, -ENOMEM}, // the chunk now needs a bitmap
	};
	for (auto &t : table) {
		race = {};
		race.ida = &ida;
		race.first = t.min;
		race.count = t.taken;
		race.fail_after = t.fail_after;
		host_set_alloc_hook(race_alloc_hook);
		int id = ida_alloc_range(&ida, t.min, t.max, GFP_KERNEL);
		host_set_alloc_hook(nullptr);
		EXPECT_EQ(id, t.want) << t.min << ".." << t.max;
		check();
		ida_destroy(&ida);
		xa_quiesce();
		EXPECT_EQ(xa_live_nodes(), base_nodes) << t.min << ".." << t.max << ": node kept";
	}
}

TEST_F(Ida, RandomAgainstAModel)
{
	std::mt19937_64 rng(5);
	std::set<unsigned> m;
	for (int step = 0; step < 6000; step++) {
		unsigned min = rng() % 4 ? rng() % 3000 : rng() % 200000;
		unsigned max = rng() % 3 ? min + rng() % 2000 : ~0U;
		SCOPED_TRACE(testing::Message() << "step " << step);
		if (rng() % 3 || m.empty()) {
			long want = -ENOSPC;
			unsigned long cap = max > 0x7fffffffU ? 0x7fffffffUL : max;
			for (unsigned long i = min; i <= cap; i++)
				if (!m.count((unsigned)i)) {
					want = (long)i;
					break;
				}
			ASSERT_EQ(ida_alloc_range(&ida, min, max, GFP_KERNEL), want);
			if (want >= 0)
				m.insert((unsigned)want);
		} else {
			auto it = std::next(m.begin(), rng() % m.size());
			ida_free(&ida, *it);
			m.erase(it);
		}
		if (step % 16 == 0) {
			xa_contents c;
			check(&c);
			// Every chunk holds exactly the model's identifiers.
			std::set<unsigned> got;
			for (auto &[chunk, e] : c.entries) {
				if (xa_is_value(e)) {
					unsigned long v = xa_to_value(e);
					ASSERT_NE(v, 0UL);
					for (unsigned b = 0; b < 63; b++)
						if (v >> b & 1)
							got.insert((unsigned)(chunk * 1024 + b));
				} else {
					auto *bm = static_cast<struct ida_bitmap *>(e);
					for (unsigned b = 0; b < 1024; b++)
						if (bm->bitmap[b / 64] >> (b % 64) & 1)
							got.insert((unsigned)(chunk * 1024 + b));
				}
			}
			ASSERT_EQ(got, m);
		}
	}
}

} // namespace
