// Radix tree: growth and shrinking, tags, iteration, gang lookups and the
// node reserve, directed and against a model.
#include "xa_check.h"

#include <atomic>
#include <random>
#include <thread>
#include <set>
#include <vector>

namespace {

class RadixTree : public testing::Test {
protected:
	struct radix_tree_root root;
	long base_nodes = 0;

	void SetUp() override
	{
		host_fail_alloc_after(-1);
		radix_tree_cpu_dead(0);
		base_nodes = xa_live_nodes();
		INIT_RADIX_TREE(&root, GFP_KERNEL);
	}

	void TearDown() override
	{
		host_fail_alloc_after(-1);
		// Empty the tree through the API: that frees every node.
		struct radix_tree_iter iter;
		void **slot;
		radix_tree_for_each_slot(slot, &root, &iter, 0)
			radix_tree_iter_delete(&root, &iter, slot);
		EXPECT_TRUE(radix_tree_empty(&root));
		radix_tree_cpu_dead(0);
		EXPECT_EQ(xa_live_nodes(), base_nodes) << "nodes leaked";
	}

	void check()
	{
		std::string err = radix_check(&root, nullptr);
		ASSERT_EQ(err, "");
	}
};

TEST_F(RadixTree, GrowsFromTheHeadAndShrinksBack)
{
	ASSERT_EQ(radix_tree_insert(&root, 0, xa_ptr(1)), 0);
	EXPECT_EQ(root.xa_head, xa_ptr(1));
	EXPECT_EQ(xa_live_nodes(), base_nodes);
	EXPECT_EQ(radix_tree_insert(&root, 0, xa_ptr(2)), -EEXIST);

	ASSERT_EQ(radix_tree_insert(&root, 64, xa_ptr(2)), 0);
	check();
	ASSERT_TRUE(xa_is_node(root.xa_head));
	struct xa_node *top = xa_to_node(root.xa_head);
	EXPECT_EQ(top->shift, 6);
	ASSERT_TRUE(xa_is_node(top->slots[0]));
	EXPECT_EQ(xa_to_node(top->slots[0])->slots[0], xa_ptr(1));
	EXPECT_EQ(radix_tree_lookup(&root, 0), xa_ptr(1));
	EXPECT_EQ(radix_tree_lookup(&root, 64), xa_ptr(2));
	EXPECT_EQ(radix_tree_lookup(&root, 65), nullptr);
	EXPECT_EQ(radix_tree_lookup(&root, 1UL << 20), nullptr);

	EXPECT_EQ(radix_tree_delete(&root, 64), xa_ptr(2));
	check();
	EXPECT_EQ(root.xa_head, xa_ptr(1));
	EXPECT_EQ(xa_live_nodes(), base_nodes);
}

TEST_F(RadixTree, DeletingTheOnlyItemOfADeepTreeFreesAll)
{
	ASSERT_EQ(radix_tree_insert(&root, 1UL << 45, xa_mk_value(3)), 0);
	radix_tree_tag_set(&root, 1UL << 45, 1);
	check();
	EXPECT_TRUE(radix_tree_tagged(&root, 1));
	EXPECT_EQ(radix_tree_delete(&root, 1UL << 45), xa_mk_value(3));
	EXPECT_TRUE(radix_tree_empty(&root));
	EXPECT_FALSE(radix_tree_tagged(&root, 1));
	EXPECT_EQ(radix_tree_tag_get(&root, 1UL << 45, 1), 0);
	EXPECT_EQ(xa_live_nodes(), base_nodes);
}

TEST_F(RadixTree, TagsAndTaggedLookups)
{
	void *results[8];
	ASSERT_EQ(radix_tree_insert(&root, 3, xa_ptr(3)), 0);
	ASSERT_EQ(radix_tree_insert(&root, 300, xa_ptr(300)), 0);
	ASSERT_EQ(radix_tree_insert(&root, 301, xa_ptr(301)), 0);
	EXPECT_EQ(radix_tree_gang_lookup_tag(&root, results, 0, 8, 0), 0U);

	EXPECT_EQ(radix_tree_tag_set(&root, 300, 0), xa_ptr(300));
	EXPECT_EQ(radix_tree_tag_set(&root, 3, 2), xa_ptr(3));
	check();
	EXPECT_EQ(radix_tree_tag_get(&root, 300, 0), 1);
	EXPECT_EQ(radix_tree_tag_get(&root, 301, 0), 0);
	ASSERT_EQ(radix_tree_gang_lookup_tag(&root, results, 0, 8, 0), 1U);
	EXPECT_EQ(results[0], xa_ptr(300));
	void **slots[8];
	ASSERT_EQ(radix_tree_gang_lookup_tag_slot(&root, slots, 0, 8, 2), 1U);
	EXPECT_EQ(*slots[0], xa_ptr(3));

	EXPECT_EQ(radix_tree_tag_clear(&root, 300, 0), xa_ptr(300));
	EXPECT_FALSE(radix_tree_tagged(&root, 0));
	check();
	// A deleted entry takes its tags with it.
	radix_tree_tag_set(&root, 301, 1);
	radix_tree_delete(&root, 301);
	EXPECT_EQ(radix_tree_tag_get(&root, 301, 1), 0);
	EXPECT_FALSE(radix_tree_tagged(&root, 1));
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 0, 0), 0U);
	check();
}

TEST_F(RadixTree, ReserveServesInsertionsWhenTheCacheFails)
{
	INIT_RADIX_TREE(&root, GFP_ATOMIC);

	// Non-sleeping flags reserve nothing but still take the reserve lock.
	EXPECT_EQ(radix_tree_maybe_preload(GFP_ATOMIC), 0);
	radix_tree_preload_end();
	EXPECT_EQ(xa_live_nodes(), base_nodes);

	ASSERT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	EXPECT_EQ(xa_live_nodes(), base_nodes + RADIX_TREE_PRELOAD_SIZE);
	host_fail_alloc_after(0);
	// A full-depth insertion plus growth fits in the reserve.
	EXPECT_EQ(radix_tree_insert(&root, 5, xa_ptr(5)), 0);
	EXPECT_EQ(radix_tree_insert(&root, ULONG_MAX, xa_ptr(6)), 0);
	radix_tree_preload_end();
	EXPECT_EQ(radix_tree_insert(&root, 1UL << 33, xa_ptr(7)), -ENOMEM);
	host_fail_alloc_after(-1);
	check();
	EXPECT_EQ(radix_tree_lookup(&root, ULONG_MAX), xa_ptr(6));
	EXPECT_EQ(radix_tree_lookup(&root, 1UL << 33), nullptr);

	// A failing preload reports it and holds no lock.
	host_fail_alloc_after(0);
	radix_tree_cpu_dead(0);
	EXPECT_EQ(radix_tree_preload(GFP_KERNEL), -ENOMEM);
	host_fail_alloc_after(-1);
	EXPECT_EQ(radix_tree_maybe_preload(GFP_KERNEL), 0);
	radix_tree_preload_end();
}

// Each CPU keeps its own reserve; the clean-up of a dead CPU frees only its
// nodes, and is registered under "lib/radix:dead".
TEST_F(RadixTree, EachCpuHasItsOwnReserve)
{
	host_set_cpu(1);
	ASSERT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	radix_tree_preload_end();
	host_set_cpu(2);
	ASSERT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	radix_tree_preload_end();
	// CPU 1's reserve was not shared: CPU 2 filled one of its own.
	EXPECT_EQ(xa_live_nodes(), base_nodes + 2 * RADIX_TREE_PRELOAD_SIZE);
	host_set_cpu(0);
	radix_tree_cpu_dead(1);
	EXPECT_EQ(xa_live_nodes(), base_nodes + RADIX_TREE_PRELOAD_SIZE);
	radix_tree_cpu_dead(2);
	EXPECT_EQ(xa_live_nodes(), base_nodes);

	EXPECT_STREQ(host_cpuhp_radix_dead_name, "lib/radix:dead");
	EXPECT_EQ(host_cpuhp_radix_dead_teardown, &radix_tree_cpu_dead);
}

TEST_F(RadixTree, IterationChunksAndContiguousWalks)
{
	for (unsigned long i : {1UL, 2UL, 3UL, 5UL, 64UL, 65UL, 4096UL, ULONG_MAX})
		ASSERT_EQ(radix_tree_insert(&root, i, xa_ptr(i)), 0);

	std::vector<unsigned long> seen;
	struct radix_tree_iter iter;
	void **slot;
	radix_tree_for_each_slot(slot, &root, &iter, 2) {
		EXPECT_EQ(*slot, xa_ptr(iter.index));
		seen.push_back(iter.index);
	}
	EXPECT_EQ(seen, (std::vector<unsigned long>{2, 3, 5, 64, 65, 4096, ULONG_MAX}));

	seen.clear();
	for (slot = radix_tree_iter_init(&iter, 1);
	     slot || (slot = radix_tree_next_chunk(&root, &iter, RADIX_TREE_ITER_CONTIG));
	     slot = radix_tree_next_slot(slot, &iter, RADIX_TREE_ITER_CONTIG))
		seen.push_back(iter.index);
	EXPECT_EQ(seen, (std::vector<unsigned long>{1, 2, 3}));

	// Resuming after each entry (as after dropping a lock) sees the same.
	seen.clear();
	radix_tree_for_each_slot(slot, &root, &iter, 0) {
		seen.push_back(iter.index);
		slot = radix_tree_iter_resume(slot, &iter);
		if (iter.index == 0)
			break;
	}
	EXPECT_EQ(seen.size(), 8U);

	radix_tree_tag_set(&root, 65, 1);
	radix_tree_tag_set(&root, ULONG_MAX, 1);
	seen.clear();
	radix_tree_for_each_tagged(slot, &root, &iter, 0, 1)
		seen.push_back(iter.index);
	EXPECT_EQ(seen, (std::vector<unsigned long>{65, ULONG_MAX}));

	// Deleting during the walk.
	radix_tree_for_each_slot(slot, &root, &iter, 0)
		if (iter.index < 100)
			radix_tree_iter_delete(&root, &iter, slot);
	void *results[8];
	ASSERT_EQ(radix_tree_gang_lookup(&root, results, 0, 8), 2U);
	EXPECT_EQ(results[0], xa_ptr(4096));
	check();

	// Replacing keeps the counts.
	slot = radix_tree_lookup_slot(&root, 4096);
	ASSERT_NE(slot, nullptr);
	radix_tree_replace_slot(&root, slot, xa_ptr(9));
	EXPECT_EQ(radix_tree_lookup(&root, 4096), xa_ptr(9));
	EXPECT_EQ(radix_tree_delete_item(&root, 4096, xa_ptr(8)), nullptr);
	EXPECT_EQ(radix_tree_delete_item(&root, 4096, xa_ptr(9)), xa_ptr(9));
	check();
}

// A contiguous walk from 0 over entries 0..130, plain (the hole is a missing
// entry) and tagged (the hole is an untagged entry); it must end at the hole
// whether that lies inside a chunk or at a chunk edge.
TEST_F(RadixTree, ContiguousWalksEndAtTheFirstHole)
{
	const unsigned long last = 130;
	const long none = -1;
	struct { bool tagged; long hole; } cases[] = {
		{false, 2}, {false, 63}, {false, 64}, {false, none},
		{true, 2},  {true, 63},  {true, 64},  {true, none},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << (c.tagged ? "tagged" : "plain") << " hole " << c.hole);
		INIT_RADIX_TREE(&root, GFP_KERNEL);
		for (unsigned long i = 0; i <= last; i++) {
			if (!c.tagged && (long)i == c.hole)
				continue;
			ASSERT_EQ(radix_tree_insert(&root, i, xa_ptr(i)), 0);
			if (c.tagged && (long)i != c.hole)
				radix_tree_tag_set(&root, i, 1);
		}
		unsigned flags = RADIX_TREE_ITER_CONTIG | (c.tagged ? RADIX_TREE_ITER_TAGGED | 1 : 0);
		std::vector<unsigned long> seen, want;
		for (unsigned long i = 0; i < (c.hole == none ? last + 1 : (unsigned long)c.hole); i++)
			want.push_back(i);
		struct radix_tree_iter iter;
		void **slot;
		for (slot = radix_tree_iter_init(&iter, 0);
		     slot || (slot = radix_tree_next_chunk(&root, &iter, flags));
		     slot = radix_tree_next_slot(slot, &iter, flags)) {
			EXPECT_EQ(*slot, xa_ptr(iter.index));
			seen.push_back(iter.index);
			if (seen.size() > 2 * last)
				break; // a walk that never ends
		}
		EXPECT_EQ(seen, want);
		for (unsigned long i = 0; i <= last; i++)
			radix_tree_delete(&root, i);
		EXPECT_TRUE(radix_tree_empty(&root));
	}
}

TEST_F(RadixTree, RandomAgainstAModel)
{
	std::mt19937_64 rng(7);
	std::map<unsigned long, void *> m;
	std::map<unsigned long, unsigned> tags;

	for (int step = 0; step < 4000; step++) {
		unsigned long idx = rng() % 3 && !m.empty() ? std::next(m.begin(), rng() % m.size())->first
				    : rng() % 3 ? rng() % 3000
				    : rng() % 2 ? rng() % (1UL << 24)
						: rng();
		unsigned tag = rng() % 3;
		bool present = m.count(idx);
		unsigned op = rng() % 6;
		SCOPED_TRACE(testing::Message() << "step " << step << " op " << op << " index " << idx);
		switch (op) {
		case 0:
		case 1: {
			void *e = rng() % 2 ? xa_mk_value(rng() % 1000) : xa_ptr(rng() % 1000);
			ASSERT_EQ(radix_tree_insert(&root, idx, e), present ? -EEXIST : 0);
			if (!present)
				m[idx] = e;
			break;
		}
		case 2:
			ASSERT_EQ(radix_tree_delete(&root, idx), present ? m[idx] : nullptr);
			m.erase(idx);
			tags.erase(idx);
			break;
		case 3:
			if (present) {
				radix_tree_tag_set(&root, idx, tag);
				tags[idx] |= 1U << tag;
			}
			break;
		case 4:
			radix_tree_tag_clear(&root, idx, tag);
			if (present)
				tags[idx] &= ~(1U << tag);
			break;
		case 5: {
			// Gang lookups, plain and tagged, from a random start.
			void *res[16];
			unsigned long start = rng() % 2 ? idx : rng() % 4000;
			unsigned n = radix_tree_gang_lookup(&root, res, start, 16);
			std::vector<void *> want;
			for (auto it = m.lower_bound(start); it != m.end() && want.size() < 16; ++it)
				want.push_back(it->second);
			ASSERT_EQ(std::vector<void *>(res, res + n), want);
			n = radix_tree_gang_lookup_tag(&root, res, start, 16, tag);
			want.clear();
			for (auto it = m.lower_bound(start); it != m.end() && want.size() < 16; ++it)
				if (tags[it->first] >> tag & 1)
					want.push_back(it->second);
			ASSERT_EQ(std::vector<void *>(res, res + n), want);
			break;
		}
		}
		ASSERT_EQ(radix_tree_lookup(&root, idx), m.count(idx) ? m[idx] : nullptr);
		for (unsigned t = 0; t < 3; t++) {
			bool want = m.count(idx) && (tags[idx] >> t & 1);
			ASSERT_EQ(radix_tree_tag_get(&root, idx, t), want ? 1 : 0);
		}
		unsigned long nodes;
		std::string err = radix_check(&root, &nodes);
		ASSERT_EQ(err, "");
	}
}

// Lockless lookups against one writer that grows and shrinks the tree:
// readers see only items stored at their index, and retry entries of
// shrunk-away heads send them back to the root.
TEST_F(RadixTree, LocklessLookupsAgainstOneWriter)
{
	std::atomic<bool> stop{false};
	std::atomic<long> bad{0}, reads{0};
	auto reader = [&](unsigned seed) {
		std::mt19937_64 rng(seed);
		while (!stop.load()) {
			unsigned long i = rng() % 2 ? rng() % 130 : (rng() % 4) << 20;
			rcu_read_lock();
			void *e = radix_tree_lookup(&root, i);
			if (e && (!xa_is_value(e) || xa_to_value(e) != i))
				bad++;
			void *res[8];
			unsigned n = radix_tree_gang_lookup(&root, res, i, 8);
			for (unsigned k = 0; k < n; k++)
				if (!xa_is_value(res[k]) || xa_to_value(res[k]) < i)
					bad++;
			rcu_read_unlock();
			reads++;
		}
	};
	std::vector<std::thread> readers;
	for (unsigned t = 0; t < 3; t++)
		readers.emplace_back(reader, t + 7);
	std::mt19937_64 rng(3);
	for (int step = 0; step < 30000; step++) {
		unsigned long i = rng() % 2 ? rng() % 130 : (rng() % 4) << 20;
		if (rng() % 2)
			radix_tree_insert(&root, i, xa_mk_value(i));
		else
			radix_tree_delete(&root, i);
	}
	long target = reads.load() + 500;
	while (reads.load() < target)
		std::this_thread::yield();
	stop = true;
	for (auto &t : readers)
		t.join();
	EXPECT_EQ(bad.load(), 0);
	check();
}

} // namespace
