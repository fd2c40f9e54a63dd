// Priority lists against a model, and pointer-array concatenation.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "host_alloc.h"
#include "host_shim.h"

#include <vorex/memcat_p.h>
#include <vorex/plist.h>
#include <vorex/slab.h>

namespace {

struct waiter {
	int id;
	struct plist_node pn;
};

// Full order, and the index: a ring through exactly the first node of each priority,
// in ascending order (a ring of one looks self-linked).
std::vector<waiter *> check(struct plist_head *head)
{
	std::vector<waiter *> order;
	std::vector<struct plist_node *> heads, others;
	struct plist_node *prev = nullptr;
	for (struct plist_node *n : plist_nodes(head)) {
		order.push_back(container_of(n, &waiter::pn));
		if (prev) {
			EXPECT_LE(prev->prio, n->prio);
		}
		if (!prev || prev->prio != n->prio)
			heads.push_back(n);
		else
			others.push_back(n);
		prev = n;
	}
	for (struct plist_node *n : others)
		EXPECT_TRUE(list_empty(&n->prio_list)) << "non-first node indexed, prio " << n->prio;
	if (!heads.empty()) {
		struct plist_node *p = heads[0];
		for (size_t i = 0; i < heads.size(); i++) {
			EXPECT_EQ(p, heads[i]) << "index ring out of order";
			p = list_entry(p->prio_list.next, &plist_node::prio_list);
		}
		EXPECT_EQ(p, heads[0]);
	}
	return order;
}

} // namespace

TEST(Plist, OrderIndexAndRequeue)
{
	PLIST_HEAD(head);
	waiter w[4] = {{0}, {1}, {2}, {3}};
	int prios[4] = {5, 3, 5, 7};
	for (int i = 0; i < 4; i++) {
		plist_node_init(&w[i].pn, prios[i]);
		plist_add(&w[i].pn, &head);
	}
	EXPECT_EQ(check(&head), (std::vector<waiter *>{&w[1], &w[0], &w[2], &w[3]}));
	int indexed = 0;
	for (auto &x : w)
		indexed += !list_empty(&x.pn.prio_list);
	EXPECT_EQ(indexed, 3);
	EXPECT_TRUE(list_empty(&w[2].pn.prio_list));

	plist_requeue(&w[1].pn, &head); // only node of its priority: nothing changes
	EXPECT_EQ(check(&head), (std::vector<waiter *>{&w[1], &w[0], &w[2], &w[3]}));
	plist_requeue(&w[0].pn, &head); // behind the other 5
	EXPECT_EQ(check(&head), (std::vector<waiter *>{&w[1], &w[2], &w[0], &w[3]}));

	plist_del(&w[2].pn, &head); // first of two: the second moves onto the index
	EXPECT_FALSE(list_empty(&w[0].pn.prio_list));
	EXPECT_TRUE(plist_node_empty(&w[2].pn));
	EXPECT_EQ(check(&head), (std::vector<waiter *>{&w[1], &w[0], &w[3]}));

	// Adding a node that is still queued warns (and inserts it anyway).
	int warns = host_warn_count();
	testing::internal::CaptureStderr();
	plist_node_init(&w[2].pn, 4);
	w[2].pn.prio_list.next = &w[0].pn.prio_list; // looks indexed
	plist_add(&w[2].pn, &head);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(host_warn_count(), warns + 1);
}

TEST(Plist, RandomAgainstModel)
{
	std::mt19937 rng(41);
	PLIST_HEAD(head);
	std::vector<std::unique_ptr<waiter>> all;
	std::vector<waiter *> model; // expected full order
	for (int step = 0; step < 3000; step++) {
		int op = rng() % 4;
		if (model.empty() || op < 2) {
			auto w = std::make_unique<waiter>();
			w->id = step;
			plist_node_init(&w->pn, rng() % 8 - 3);
			plist_add(&w->pn, &head);
			// After every node of the same or lower priority.
			auto pos = std::find_if(model.begin(), model.end(),
						[&](waiter *x) { return x->pn.prio > w->pn.prio; });
			model.insert(pos, w.get());
			all.push_back(std::move(w));
		} else if (op == 2) {
			size_t i = rng() % model.size();
			plist_del(&model[i]->pn, &head);
			model.erase(model.begin() + i);
		} else {
			size_t i = rng() % model.size();
			waiter *w = model[i];
			plist_requeue(&w->pn, &head);
			model.erase(model.begin() + i);
			auto pos = std::find_if(model.begin(), model.end(),
						[&](waiter *x) { return x->pn.prio > w->pn.prio; });
			model.insert(pos, w);
		}
		ASSERT_EQ(check(&head), model) << "step " << step;
		if (HasFailure())
			return;
	}
}

TEST(MemcatP, ConcatenatesAndTerminates)
{
	int x, y, z;
	void *a[] = {&x, &y, nullptr};
	void *b[] = {&z, nullptr};
	void *none[] = {nullptr};

	void **r = __memcat_p(a, b);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r[0], &x);
	EXPECT_EQ(r[1], &y);
	EXPECT_EQ(r[2], &z);
	EXPECT_EQ(r[3], nullptr);
	kfree(r);

	int **typed = memcat_p(reinterpret_cast<int **>(none), reinterpret_cast<int **>(none));
	ASSERT_NE(typed, nullptr);
	EXPECT_EQ(typed[0], nullptr);
	kfree(typed);

	host_alloc_fail_after(0);
	EXPECT_EQ(__memcat_p(a, b), nullptr);
	host_alloc_fail_after(-1);
}
