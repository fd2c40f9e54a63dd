// Red-black trees, augmented trees, timer queues and union-find.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "host_shim.h"
#include "rb_check.h"

#include <vorex/rbtree_augmented.h>
#include <vorex/timerqueue.h>
#include <vorex/union_find.h>

namespace {

struct item {
	int key;
	int seq;
	struct rb_node rb;
	int subtree_size; // for the augmented tree
};

void insert(struct rb_root *root, item *it)
{
	struct rb_node **p = &root->rb_node, *parent = nullptr;
	while (*p) {
		parent = *p;
		p = it->key < rb_entry(parent, &item::rb)->key ? &parent->rb_left : &parent->rb_right;
	}
	rb_link_node(&it->rb, parent, p);
	rb_insert_color(&it->rb, root);
}

std::vector<int> keys_forward(const struct rb_root *root)
{
	std::vector<int> v;
	for (struct rb_node *n = rb_first(root); n; n = rb_next(n))
		v.push_back(rb_entry(n, &item::rb)->key);
	return v;
}

std::vector<int> keys_backward(const struct rb_root *root)
{
	std::vector<int> v;
	for (struct rb_node *n = rb_last(root); n; n = rb_prev(n))
		v.push_back(rb_entry(n, &item::rb)->key);
	std::reverse(v.begin(), v.end());
	return v;
}

} // namespace

TEST(RbTree, EmptyTreeAndEmptyNode)
{
	struct rb_root root = RB_ROOT;
	EXPECT_EQ(rb_first(&root), nullptr);
	EXPECT_EQ(rb_last(&root), nullptr);
	EXPECT_EQ(rb_first_postorder(&root), nullptr);

	item a{1, 0, {}, 0};
	RB_CLEAR_NODE(&a.rb);
	EXPECT_TRUE(RB_EMPTY_NODE(&a.rb));
	EXPECT_EQ(rb_next(&a.rb), nullptr);
	EXPECT_EQ(rb_prev(&a.rb), nullptr);
}

TEST(RbTree, SequentialInsertEraseEveryOther)
{
	struct rb_root root = RB_ROOT;
	std::vector<item> items(1000);
	for (int i = 0; i < 1000; i++) {
		items[i].key = i + 1;
		insert(&root, &items[i]);
	}
	ASSERT_EQ(rb_check_tree(&root), 1000u);
	for (int i = 0; i < 1000; i += 2)
		rb_erase(&items[i].rb, &root);
	ASSERT_EQ(rb_check_tree(&root), 500u);

	std::vector<int> want;
	for (int k = 2; k <= 1000; k += 2)
		want.push_back(k);
	EXPECT_EQ(keys_forward(&root), want);
	EXPECT_EQ(keys_backward(&root), want);
	EXPECT_EQ(rb_next(rb_last(&root)), nullptr);
	EXPECT_EQ(rb_prev(rb_first(&root)), nullptr);
}

TEST(RbTree, RandomOperationsAgainstMultiset)
{
	std::mt19937 rng(1234);
	struct rb_root root = RB_ROOT;
	std::multiset<int> model;
	std::vector<std::unique_ptr<item>> live;

	for (int step = 0; step < 4000; step++) {
		if (live.empty() || rng() % 3 != 0) {
			auto it = std::make_unique<item>();
			it->key = rng() % 200; // plenty of duplicates
			insert(&root, it.get());
			model.insert(it->key);
			live.push_back(std::move(it));
		} else {
			size_t i = rng() % live.size();
			rb_erase(&live[i]->rb, &root);
			model.erase(model.find(live[i]->key));
			live.erase(live.begin() + i);
		}
		ASSERT_EQ(rb_check_tree(&root), model.size()) << "step " << step;
		if (step % 97 == 0) {
			ASSERT_EQ(keys_forward(&root), std::vector<int>(model.begin(), model.end()));
		}
	}
	EXPECT_EQ(keys_backward(&root), std::vector<int>(model.begin(), model.end()));
}

TEST(RbTree, PostorderVisitsChildrenFirstAndAllowsFreeing)
{
	struct rb_root root = RB_ROOT;
	item three[3];
	for (int i = 0; i < 3; i++) {
		three[i].key = i;
		insert(&root, &three[i]);
	}
	std::vector<int> order;
	for (item *it : rbtree_postorder(&root, &item::rb))
		order.push_back(it->key);
	EXPECT_EQ(order, (std::vector<int>{0, 2, 1}));

	// A larger tree, each node freed as it is visited (ASan catches a late read).
	struct rb_root big = RB_ROOT;
	for (int i = 0; i < 300; i++) {
		item *it = new item();
		it->key = (i * 37) % 300;
		insert(&big, it);
	}
	std::set<item *> seen;
	for (struct rb_node *n = rb_first_postorder(&big); n; n = rb_next_postorder(n)) {
		item *it = rb_entry(n, &item::rb);
		if (n->rb_left) {
			EXPECT_TRUE(seen.count(rb_entry(n->rb_left, &item::rb)));
		}
		if (n->rb_right) {
			EXPECT_TRUE(seen.count(rb_entry(n->rb_right, &item::rb)));
		}
		seen.insert(it);
	}
	EXPECT_EQ(seen.size(), 300u);
	size_t freed = 0;
	for (item *it : rbtree_postorder(&big, &item::rb)) {
		delete it;
		freed++;
	}
	EXPECT_EQ(freed, 300u);
}

TEST(RbTree, ReplaceNodeKeepsPositionAndColour)
{
	for (bool rcu : {false, true}) {
		struct rb_root root = RB_ROOT;
		std::vector<item> items(20);
		for (int i = 0; i < 20; i++) {
			items[i].key = i;
			insert(&root, &items[i]);
		}
		for (int victim : {0, 7, 19}) {
			item repl{};
			repl.key = victim;
			unsigned long pc = items[victim].rb.__rb_parent_color;
			if (rcu)
				rb_replace_node_rcu(&items[victim].rb, &repl.rb, &root);
			else
				rb_replace_node(&items[victim].rb, &repl.rb, &root);
			EXPECT_EQ(repl.rb.__rb_parent_color, pc);
			ASSERT_EQ(rb_check_tree(&root), 20u);
			std::vector<int> want(20);
			for (int i = 0; i < 20; i++)
				want[i] = i;
			EXPECT_EQ(keys_forward(&root), want);
			// Put the original back.
			rb_replace_node(&repl.rb, &items[victim].rb, &root);
		}
		rb_check_tree(&root);
	}
}

// ---- a custom augmented tree: subtree sizes (order statistics) ----

namespace {

bool size_compute(item *node, bool exit)
{
	int size = 1;
	if (node->rb.rb_left)
		size += rb_entry(node->rb.rb_left, &item::rb)->subtree_size;
	if (node->rb.rb_right)
		size += rb_entry(node->rb.rb_right, &item::rb)->subtree_size;
	if (exit && node->subtree_size == size)
		return true;
	node->subtree_size = size;
	return false;
}

using size_ops = rb_augment_ops<item, int, &item::rb, &item::subtree_size, size_compute>;

void size_insert(struct rb_root *root, item *it)
{
	struct rb_node **p = &root->rb_node, *parent = nullptr;
	while (*p) {
		parent = *p;
		rb_entry(parent, &item::rb)->subtree_size++;
		p = it->key < rb_entry(parent, &item::rb)->key ? &parent->rb_left : &parent->rb_right;
	}
	it->subtree_size = 1;
	rb_link_node(&it->rb, parent, p);
	rb_insert_augmented(&it->rb, root, &size_ops::callbacks);
}

int size_check(const struct rb_node *n)
{
	if (!n)
		return 0;
	int s = 1 + size_check(n->rb_left) + size_check(n->rb_right);
	EXPECT_EQ(rb_entry(n, &item::rb)->subtree_size, s);
	return s;
}

} // namespace

TEST(RbTreeAugmented, SubtreeSizesStayCorrect)
{
	std::mt19937 rng(99);
	struct rb_root root = RB_ROOT;
	std::vector<std::unique_ptr<item>> live;
	for (int step = 0; step < 3000; step++) {
		if (live.empty() || rng() % 5 < 3) {
			auto it = std::make_unique<item>();
			it->key = rng() % 500;
			size_insert(&root, it.get());
			live.push_back(std::move(it));
		} else {
			size_t i = rng() % live.size();
			rb_erase_augmented(&live[i]->rb, &root, &size_ops::callbacks);
			live.erase(live.begin() + i);
		}
		ASSERT_EQ(rb_check_tree(&root), live.size());
		ASSERT_EQ(size_check(root.rb_node), (int)live.size()) << "step " << step;
		if (HasFailure())
			return;
	}
}

// ---- timer queues ----

namespace {
struct timer {
	struct timerqueue_node tq;
	int id;
};
} // namespace

TEST(TimerQueue, EqualExpiriesKeepInsertionOrder)
{
	struct timerqueue_head head;
	timerqueue_init_head(&head);
	timer a{}, b{};
	timerqueue_init(&a.tq);
	timerqueue_init(&b.tq);
	a.tq.expires = b.tq.expires = 100;

	EXPECT_TRUE(timerqueue_add(&head, &a.tq));
	EXPECT_FALSE(timerqueue_add(&head, &b.tq));
	EXPECT_EQ(timerqueue_getnext(&head), &a.tq);
	EXPECT_EQ(timerqueue_iterate_next(&a.tq), &b.tq);
	EXPECT_EQ(timerqueue_iterate_next(&b.tq), nullptr);
	EXPECT_EQ(timerqueue_iterate_next(nullptr), nullptr);

	EXPECT_TRUE(timerqueue_del(&head, &a.tq));
	EXPECT_FALSE(timerqueue_node_queued(&a.tq));
	EXPECT_EQ(timerqueue_getnext(&head), &b.tq);
	EXPECT_FALSE(timerqueue_del(&head, &b.tq));
	EXPECT_EQ(timerqueue_getnext(&head), nullptr);
}

TEST(TimerQueue, MisuseWarnsAndLeavesQueueIntact)
{
	struct timerqueue_head head;
	timerqueue_init_head(&head);
	timer a{}, stray{};
	timerqueue_init(&a.tq);
	timerqueue_init(&stray.tq);
	a.tq.expires = 5;
	timerqueue_add(&head, &a.tq);

	int warns = host_warn_count();
	EXPECT_TRUE(timerqueue_del(&head, &stray.tq)); // not queued: warns, queue untouched
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_EQ(timerqueue_getnext(&head), &a.tq);
	EXPECT_TRUE(timerqueue_node_queued(&a.tq));
	rb_check_tree(&head.rb_root.rb_root);
}

TEST(TimerQueue, RandomAgainstMultimap)
{
	std::mt19937 rng(7);
	struct timerqueue_head head;
	timerqueue_init_head(&head);
	std::vector<std::unique_ptr<timer>> live;
	std::multimap<ktime_t, timer *> model; // equal keys in insertion order
	int id = 0;

	for (int step = 0; step < 2000; step++) {
		if (live.empty() || rng() % 3) {
			auto t = std::make_unique<timer>();
			timerqueue_init(&t->tq);
			t->tq.expires = (ktime_t)(rng() % 100) - 50;
			t->id = id++;
			bool earliest = t->tq.expires < (model.empty() ? INT64_MAX : model.begin()->first);
			EXPECT_EQ(timerqueue_add(&head, &t->tq), earliest);
			model.emplace(t->tq.expires, t.get());
			live.push_back(std::move(t));
		} else {
			size_t i = rng() % live.size();
			auto range = model.equal_range(live[i]->tq.expires);
			for (auto m = range.first; m != range.second; ++m) {
				if (m->second == live[i].get()) {
					model.erase(m);
					break;
				}
			}
			EXPECT_EQ(timerqueue_del(&head, &live[i]->tq), !model.empty());
			live.erase(live.begin() + i);
		}
		struct timerqueue_node *n = timerqueue_getnext(&head);
		for (auto &m : model) {
			ASSERT_EQ(n, &m.second->tq);
			n = timerqueue_iterate_next(n);
		}
		ASSERT_EQ(n, nullptr);
	}
}

// ---- union-find ----

TEST(UnionFind, RanksAndRoots)
{
	struct uf_node a, b, c;
	uf_node_init(&a);
	uf_node_init(&b);
	uf_node_init(&c);

	uf_union(&a, &b);
	EXPECT_EQ(uf_find(&b), &a);
	EXPECT_EQ(a.rank, 1u);

	uf_union(&c, &b); // lower rank goes under the other root
	EXPECT_EQ(uf_find(&c), &a);
	EXPECT_EQ(a.rank, 1u);
	EXPECT_EQ(c.parent, &a);

	uf_union(&a, &c); // already joined
	EXPECT_EQ(a.rank, 1u);
}

TEST(UnionFind, RandomAgainstLabels)
{
	std::mt19937 rng(3);
	const int n = 200;
	std::vector<uf_node> nodes(n);
	std::vector<int> label(n);
	for (int i = 0; i < n; i++) {
		uf_node_init(&nodes[i]);
		label[i] = i;
	}
	for (int step = 0; step < 300; step++) {
		int x = rng() % n, y = rng() % n;
		uf_union(&nodes[x], &nodes[y]);
		int lx = label[x], ly = label[y];
		for (int &l : label)
			if (l == ly)
				l = lx;
		for (int k = 0; k < 20; k++) {
			int p = rng() % n, q = rng() % n;
			ASSERT_EQ(uf_find(&nodes[p]) == uf_find(&nodes[q]), label[p] == label[q]);
		}
	}
	for (auto &nd : nodes)
		EXPECT_LE(nd.rank, 8u); // union by rank keeps trees shallow
}
