// Lock-less lists, light-weight queues and generic radix trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "host_alloc.h"

#include <vorex/errno.h>
#include <vorex/generic-radix-tree.h>
#include <vorex/llist.h>
#include <vorex/lwq.h>
#include <vorex/slab.h>

namespace {

struct item {
	int producer;
	int seq;
	struct llist_node ln;
	struct lwq_node qn;
};

std::vector<int> seqs(struct llist_node *first)
{
	std::vector<int> v;
	for (item *it : llist_entries(first, &item::ln))
		v.push_back(it->seq);
	return v;
}

} // namespace

TEST(Llist, DeleteFirstThisAndReverse)
{
	LLIST_HEAD(head);
	item a{0, 1}, b{0, 2}, c{0, 3};
	EXPECT_TRUE(llist_add(&a.ln, &head)); // was empty
	EXPECT_FALSE(llist_add(&b.ln, &head));
	EXPECT_FALSE(llist_add(&c.ln, &head));
	EXPECT_EQ(seqs(head.first), (std::vector<int>{3, 2, 1}));

	EXPECT_FALSE(llist_del_first_this(&head, &b.ln)); // second, not first
	EXPECT_EQ(seqs(head.first), (std::vector<int>{3, 2, 1}));
	EXPECT_TRUE(llist_del_first_this(&head, &c.ln));
	EXPECT_EQ(llist_del_first(&head), &b.ln);

	llist_add(&b.ln, &head);
	llist_add(&c.ln, &head);
	EXPECT_EQ(seqs(llist_reverse_order(llist_del_all(&head))), (std::vector<int>{1, 2, 3}));
	EXPECT_TRUE(llist_empty(&head));
	EXPECT_EQ(llist_del_first(&head), nullptr);
	EXPECT_EQ(llist_reverse_order(nullptr), nullptr);
}

TEST(Llist, ConcurrentProducersOneConsumer)
{
	const int producers = 6, per = 20000;
	LLIST_HEAD(head);
	std::vector<std::vector<item>> items(producers, std::vector<item>(per));
	std::atomic<int> done{0};
	std::vector<std::vector<bool>> seen(producers, std::vector<bool>(per));
	long taken = 0;

	std::vector<std::thread> ts;
	for (int p = 0; p < producers; p++)
		ts.emplace_back([&, p] {
			for (int i = 0; i < per; i++) {
				items[p][i].producer = p;
				items[p][i].seq = i;
				llist_add(&items[p][i].ln, &head);
			}
			done++;
		});

	// Alternate whole-list and one-by-one removal: every item comes out exactly once,
	// and within a whole-list take each producer's items are newest first.
	auto take = [&](item *it) {
		ASSERT_FALSE(seen[it->producer][it->seq]);
		seen[it->producer][it->seq] = true;
		taken++;
	};
	bool flip = false;
	while (done.load() < producers || !llist_empty(&head)) {
		if ((flip = !flip)) {
			std::vector<int> last(producers, per);
			for (item *it : llist_entries(llist_del_all(&head), &item::ln)) {
				ASSERT_LT(it->seq, last[it->producer]);
				last[it->producer] = it->seq;
				take(it);
			}
		} else if (struct llist_node *n = llist_del_first(&head)) {
			take(llist_entry(n, &item::ln));
		}
		if (HasFailure())
			break;
	}
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(taken, (long)producers * per);
}

TEST(Lwq, FifoOrderAndDequeueAll)
{
	struct lwq q;
	lwq_init(&q);
	item a{0, 1}, b{0, 2}, c{0, 3};
	EXPECT_TRUE(lwq_empty(&q));
	EXPECT_TRUE(lwq_enqueue(&a.qn, &q));
	EXPECT_FALSE(lwq_enqueue(&b.qn, &q));
	EXPECT_FALSE(lwq_enqueue(&c.qn, &q));
	EXPECT_EQ(lwq_dequeue(&q, &item::qn), &a);

	struct llist_node *all = lwq_dequeue_all(&q);
	std::vector<int> got;
	for (struct llist_node *n = all; n; n = n->next)
		got.push_back(lwq_entry(n, &item::qn)->seq);
	EXPECT_EQ(got, (std::vector<int>{2, 3}));
	EXPECT_TRUE(lwq_empty(&q));
	EXPECT_EQ(lwq_dequeue(&q, &item::qn), nullptr);
	EXPECT_EQ(lwq_dequeue_all(&q), nullptr);

	// Items pushed between dequeues keep their place behind the ready ones.
	lwq_enqueue(&a.qn, &q);
	lwq_enqueue(&b.qn, &q);
	EXPECT_EQ(lwq_dequeue(&q, &item::qn), &a);
	lwq_enqueue(&c.qn, &q);
	EXPECT_EQ(lwq_dequeue(&q, &item::qn), &b);
	EXPECT_EQ(lwq_dequeue(&q, &item::qn), &c);

	// A batch given oldest first keeps its order behind what is queued.
	item d{0, 4};
	lwq_enqueue(&d.qn, &q);
	a.qn.node.next = &b.qn.node;
	b.qn.node.next = &c.qn.node;
	c.qn.node.next = nullptr;
	EXPECT_FALSE(lwq_enqueue_batch(&a.qn.node, &q));
	got.clear();
	while (item *it = lwq_dequeue(&q, &item::qn))
		got.push_back(it->seq);
	EXPECT_EQ(got, (std::vector<int>{4, 1, 2, 3}));
}

TEST(Lwq, ConcurrentProducersAndConsumers)
{
	const int producers = 4, consumers = 3, per = 20000;
	struct lwq q;
	lwq_init(&q);
	std::vector<std::vector<item>> items(producers, std::vector<item>(per));
	std::atomic<int> done{0};
	std::atomic<long> taken{0};
	std::atomic<bool> bad{false};

	std::vector<std::thread> ts;
	for (int p = 0; p < producers; p++)
		ts.emplace_back([&, p] {
			for (int i = 0; i < per; i++) {
				items[p][i].producer = p;
				items[p][i].seq = i;
				lwq_enqueue(&items[p][i].qn, &q);
			}
			done++;
		});
	for (int c = 0; c < consumers; c++)
		ts.emplace_back([&] {
			// FIFO: each consumer sees every producer's items in increasing order.
			std::vector<int> last(producers, -1);
			while (done.load() < producers || !lwq_empty(&q)) {
				item *it = lwq_dequeue(&q, &item::qn);
				if (!it)
					continue;
				if (it->seq <= last[it->producer])
					bad = true;
				last[it->producer] = it->seq;
				taken++;
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_FALSE(bad.load());
	EXPECT_EQ(taken.load(), (long)producers * per);
}

// ---- generic radix trees ----

namespace {

struct obj8 {
	u64 v;
};
struct obj24 {
	u64 v[3];
};

unsigned long root_depth(struct __genradix *r)
{
	return reinterpret_cast<unsigned long>(r->root) & 0xf;
}

} // namespace

TEST(Genradix, GrowthAndLookupWithoutAllocation)
{
	GENRADIX(u8) g;
	genradix_init(&g);
	long base = host_alloc_live();

	u8 *p0 = genradix_ptr_alloc(&g, 0, GFP_KERNEL);
	ASSERT_NE(p0, nullptr);
	*p0 = 42;
	EXPECT_EQ(root_depth(&g.tree), 0u);
	void *leaf0 = g.tree.root;

	u8 *p512 = genradix_ptr_alloc(&g, 512, GFP_KERNEL);
	ASSERT_NE(p512, nullptr);
	EXPECT_EQ(root_depth(&g.tree), 1u);
	auto top = reinterpret_cast<void **>(reinterpret_cast<unsigned long>(g.tree.root) & ~0xfUL);
	EXPECT_EQ(top[0], leaf0); // the old leaf became child 0
	EXPECT_EQ(genradix_ptr(&g, 0), p0);
	EXPECT_EQ(*genradix_ptr(&g, 0), 42);

	long live = host_alloc_live();
	EXPECT_EQ(genradix_ptr(&g, 1 << 20), nullptr); // beyond the tree
	EXPECT_EQ(genradix_ptr(&g, 1024), nullptr);    // inside, but no leaf
	EXPECT_EQ(host_alloc_live(), live);

	// Offsets at the very top need the maximum depth.
	size_t top_off = (size_t)1 << 63;
	u8 *ph = genradix_ptr_alloc(&g, top_off + 5, GFP_KERNEL);
	ASSERT_NE(ph, nullptr);
	EXPECT_EQ(root_depth(&g.tree), 10u);
	EXPECT_EQ(genradix_ptr(&g, top_off + 5), ph);
	EXPECT_EQ(genradix_ptr(&g, 0), p0);
	EXPECT_EQ(genradix_ptr(&g, SIZE_MAX), nullptr);

	genradix_free(&g);
	EXPECT_EQ(g.tree.root, nullptr);
	EXPECT_EQ(host_alloc_live(), base);
}

TEST(Genradix, IteratorVisitsExistingLeavesOnly)
{
	GENRADIX(obj8) g;
	genradix_init(&g);
	genradix_ptr_alloc(&g, 0, GFP_KERNEL)->v = 1;
	genradix_ptr_alloc(&g, 70000 / 8, GFP_KERNEL)->v = 2;

	std::vector<size_t> pos;
	genradix_iter it = genradix_iter_init(&g, 0);
	for (obj8 *o; (o = genradix_iter_peek(&it, &g)); genradix_iter_advance(&it, &g)) {
		EXPECT_EQ(o, genradix_ptr(&g, it.pos));
		pos.push_back(it.pos);
	}
	// Two leaves of 64 objects each: 0..63 and the one holding index 8750.
	ASSERT_EQ(pos.size(), 128u);
	EXPECT_EQ(pos.front(), 0u);
	EXPECT_EQ(pos[64], 8704u);
	EXPECT_EQ(pos.back(), 8767u);

	// Backwards from the end of everything.
	std::vector<size_t> back;
	it = genradix_iter_init(&g, SIZE_MAX / 8);
	for (obj8 *o; (o = genradix_iter_peek_prev(&it, &g)); genradix_iter_rewind(&it, &g)) {
		EXPECT_EQ(o, genradix_ptr(&g, it.pos));
		back.push_back(it.pos);
	}
	std::reverse(back.begin(), back.end());
	EXPECT_EQ(back, pos);
	genradix_free(&g);
}

TEST(Genradix, RandomAgainstMapWithUnevenObjects)
{
	std::mt19937_64 rng(31);
	GENRADIX(obj24) g; // 21 per leaf, 8 bytes left over
	genradix_init(&g);
	std::map<size_t, u64> model;
	for (int i = 0; i < 400; i++) {
		size_t idx = rng() % 4 ? rng() % 3000 : rng() % 3000000;
		obj24 *o = genradix_ptr_alloc(&g, idx, GFP_KERNEL);
		ASSERT_NE(o, nullptr);
		o->v[0] = o->v[2] = idx * 7 + 1;
		model[idx] = idx * 7 + 1;
	}
	for (auto &[idx, v] : model) {
		obj24 *o = genradix_ptr(&g, idx);
		ASSERT_NE(o, nullptr);
		EXPECT_EQ(o->v[0], v);
		EXPECT_EQ(o->v[2], v);
	}

	// Forward: positions strictly increase, cover every stored index, and never straddle a leaf.
	std::vector<size_t> fwd;
	genradix_iter it = genradix_iter_init(&g, 0);
	for (obj24 *o; (o = genradix_iter_peek(&it, &g)); genradix_iter_advance(&it, &g)) {
		ASSERT_EQ(o, genradix_ptr(&g, it.pos)) << it.pos;
		ASSERT_LE((it.offset & 511) + sizeof(obj24), 512u);
		if (!fwd.empty()) {
			ASSERT_GT(it.pos, fwd.back());
		}
		fwd.push_back(it.pos);
		if (model.count(it.pos)) {
			EXPECT_EQ(o->v[0], model[it.pos]);
		} else {
			EXPECT_EQ(o->v[0], 0u);
		}
	}
	for (auto &[idx, v] : model)
		EXPECT_TRUE(std::binary_search(fwd.begin(), fwd.end(), idx)) << idx;
	EXPECT_EQ(fwd.size() % 21, 0u); // whole leaves

	std::vector<size_t> back;
	it = genradix_iter_init(&g, 5000000);
	for (obj24 *o; (o = genradix_iter_peek_prev(&it, &g)); genradix_iter_rewind(&it, &g)) {
		ASSERT_EQ(o, genradix_ptr(&g, it.pos));
		back.push_back(it.pos);
	}
	std::reverse(back.begin(), back.end());
	EXPECT_EQ(back, fwd);
	genradix_free(&g);
}

TEST(Genradix, PreallocFailureAndPreallocatedNode)
{
	GENRADIX(obj8) g;
	genradix_init(&g);
	long base = host_alloc_live();
	host_alloc_fail_after(3);
	EXPECT_EQ(genradix_prealloc(&g, 64 * 10, GFP_KERNEL), -ENOMEM);
	host_alloc_fail_after(-1);
	EXPECT_EQ(genradix_prealloc(&g, 64 * 10, GFP_KERNEL), 0);
	for (size_t i = 0; i < 640; i++)
		ASSERT_NE(genradix_ptr(&g, i), nullptr);
	EXPECT_EQ(genradix_ptr(&g, 640), nullptr);

	// A caller's spare node is used (and taken) when one is needed; no other allocation happens.
	struct genradix_node *spare = static_cast<struct genradix_node *>(kzalloc(GENRADIX_NODE_SIZE, GFP_KERNEL));
	host_alloc_fail_after(0);
	obj8 *o = genradix_ptr_alloc_preallocated(&g, 64 * 12, &spare, GFP_KERNEL);
	host_alloc_fail_after(-1);
	EXPECT_NE(o, nullptr);
	EXPECT_EQ(spare, nullptr);
	genradix_free(&g);
	EXPECT_EQ(host_alloc_live(), base);
}

TEST(Genradix, ConcurrentAllocatingLookups)
{
	GENRADIX(u64) g;
	genradix_init(&g);
	long base = host_alloc_live();
	const int threads = 8, n = 3000;
	std::vector<std::vector<u64 *>> got(threads, std::vector<u64 *>(n));
	std::vector<std::thread> ts;
	for (int t = 0; t < threads; t++)
		ts.emplace_back([&, t] {
			// Every thread visits the same indices in its own order, racing to install nodes.
			std::mt19937 rng(t);
			std::vector<size_t> order(n);
			for (int i = 0; i < n; i++)
				order[i] = i;
			std::shuffle(order.begin(), order.end(), rng);
			for (size_t i : order)
				got[t][i] = genradix_ptr_alloc(&g, i * 37, GFP_KERNEL);
		});
	for (auto &t : ts)
		t.join();
	for (int i = 0; i < n; i++) {
		ASSERT_NE(got[0][i], nullptr);
		for (int t = 1; t < threads; t++)
			ASSERT_EQ(got[t][i], got[0][i]) << i;
		ASSERT_EQ(genradix_ptr(&g, i * 37), got[0][i]);
	}
	genradix_free(&g);
	EXPECT_EQ(host_alloc_live(), base); // lost races freed their spare nodes
}
