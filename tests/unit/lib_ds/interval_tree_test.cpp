// Interval tree: overlap queries against a plain list of intervals.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <vector>

#include "rb_check.h"

#include <vorex/interval_tree.h>

namespace {

struct ival {
	struct interval_tree_node it;
	int seq; // insertion order, to check the order among equal starts
};

// __subtree_last of every node is the max of its own last and its children's.
unsigned long check_subtree_last(const struct rb_node *rb)
{
	if (!rb)
		return 0;
	const interval_tree_node *n = rb_entry(rb, &interval_tree_node::rb);
	unsigned long m = n->last;
	if (rb->rb_left)
		m = std::max(m, check_subtree_last(rb->rb_left));
	if (rb->rb_right)
		m = std::max(m, check_subtree_last(rb->rb_right));
	EXPECT_EQ(n->__subtree_last, m);
	return n->__subtree_last;
}

void check_tree(struct rb_root_cached *root, size_t count)
{
	ASSERT_EQ(rb_check_tree(&root->rb_root), count);
	check_subtree_last(root->rb_root.rb_node);
	EXPECT_EQ(root->rb_leftmost, rb_first(&root->rb_root));
}

std::vector<ival *> query(struct rb_root_cached *root, unsigned long s, unsigned long l)
{
	std::vector<ival *> out;
	for (auto *n = interval_tree_iter_first(root, s, l); n; n = interval_tree_iter_next(n, s, l))
		out.push_back(container_of(n, &ival::it));
	return out;
}

// The expected answer: overlapping intervals ordered by start, then insertion.
std::vector<ival *> model_query(const std::vector<std::unique_ptr<ival>> &live, unsigned long s, unsigned long l)
{
	std::vector<ival *> out;
	for (auto &v : live)
		if (v->it.start <= l && s <= v->it.last)
			out.push_back(v.get());
	std::stable_sort(out.begin(), out.end(), [](ival *a, ival *b) {
		return a->it.start != b->it.start ? a->it.start < b->it.start : a->seq < b->seq;
	});
	return out;
}

ival *make(std::vector<std::unique_ptr<ival>> &live, struct rb_root_cached *root, unsigned long s,
	   unsigned long l, int seq)
{
	auto v = std::make_unique<ival>();
	v->it.start = s;
	v->it.last = l;
	v->seq = seq;
	interval_tree_insert(&v->it, root);
	live.push_back(std::move(v));
	return live.back().get();
}

} // namespace

TEST(IntervalTree, Cases)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	std::vector<std::unique_ptr<ival>> live;
	EXPECT_EQ(interval_tree_iter_first(&root, 0, ULONG_MAX), nullptr);

	ival *point = make(live, &root, 5, 5, 0);
	ival *outer = make(live, &root, 0, 100, 1);
	ival *inner = make(live, &root, 10, 20, 2);
	ival *same1 = make(live, &root, 50, 60, 3);
	ival *same2 = make(live, &root, 50, 55, 4);
	check_tree(&root, 5);

	struct {
		unsigned long s, l;
		std::vector<ival *> want;
	} cases[] = {
		{5, 5, {outer, point}},
		{0, 5, {outer, point}},
		{6, 9, {outer}},
		{15, 15, {outer, inner}},         // nested: outer first
		{52, 52, {outer, same1, same2}},  // equal starts in insertion order
		{101, ULONG_MAX, {}},             // beyond every last
		{0, ULONG_MAX, {outer, point, inner, same1, same2}},
	};
	for (auto &c : cases)
		EXPECT_EQ(query(&root, c.s, c.l), c.want) << c.s << ".." << c.l;

	// Removing the leftmost moves the cache to the next smallest start.
	interval_tree_remove(&outer->it, &root);
	check_tree(&root, 4);
	EXPECT_EQ(root.rb_leftmost, &point->it.rb);
	EXPECT_EQ(query(&root, 0, 4), std::vector<ival *>{});
	EXPECT_EQ(query(&root, 0, 5), std::vector<ival *>{point});
	interval_tree_remove(&point->it, &root);
	EXPECT_EQ(query(&root, 0, 9), std::vector<ival *>{}); // every start is above the query
	EXPECT_EQ(root.rb_leftmost, &inner->it.rb);
}

TEST(IntervalTree, RandomAgainstModel)
{
	std::mt19937_64 rng(42);
	struct rb_root_cached root = RB_ROOT_CACHED;
	std::vector<std::unique_ptr<ival>> live;
	int seq = 0;

	for (int step = 0; step < 2500; step++) {
		if (live.empty() || rng() % 3) {
			unsigned long s = rng() % 1000;
			unsigned long len = rng() % 4 ? rng() % 20 : rng() % 400;
			make(live, &root, s, s + len, seq++);
		} else {
			size_t i = rng() % live.size();
			interval_tree_remove(&live[i]->it, &root);
			live.erase(live.begin() + i);
		}
		check_tree(&root, live.size());
		if (HasFailure())
			return;
		for (int q = 0; q < 4; q++) {
			unsigned long s = rng() % 1500, l = s + rng() % 100;
			if (q == 3)
				l = ULONG_MAX;
			ASSERT_EQ(query(&root, s, l), model_query(live, s, l)) << "step " << step;
		}
	}
}
