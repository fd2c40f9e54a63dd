// Linked lists: operations, typed iteration and corruption checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host_shim.h"

#include <vorex/list.h>

namespace {

struct elem {
	int v;
	struct list_head link;
	struct hlist_node hnode;
};

std::vector<int> values(struct list_head *head)
{
	std::vector<int> out;
	for (elem *e : list_entries(head, &elem::link))
		out.push_back(e->v);
	return out;
}

// Pointers assumed in dumps, recorded by our own mem_dump_obj.
std::vector<void *> dumped;

// What a failed check printed, formatted by the host's printf like the shim does.
template <typename... A>
std::string fmt(const char *f, A... args)
{
	char buf[512];
	snprintf(buf, sizeof(buf), f, args...);
	return buf;
}

} // namespace

extern "C" void mem_dump_obj(void *object)
{
	dumped.push_back(object);
}

TEST(List, OperationsAndIteration)
{
	LIST_HEAD(head);
	elem e[6];
	for (int i = 0; i < 6; i++)
		e[i].v = i;
	EXPECT_TRUE(list_empty(&head));
	list_add_tail(&e[1].link, &head);
	list_add_tail(&e[2].link, &head);
	list_add(&e[0].link, &head);
	EXPECT_EQ(values(&head), (std::vector<int>{0, 1, 2}));
	EXPECT_EQ(list_first_entry(&head, &elem::link), &e[0]);
	EXPECT_EQ(list_last_entry(&head, &elem::link), &e[2]);
	EXPECT_EQ(list_next_entry(&e[0], &elem::link), &e[1]);
	EXPECT_EQ(list_count_nodes(&head), 3u);

	std::vector<int> rev;
	for (elem *x : list_entries_reverse(&head, &elem::link))
		rev.push_back(x->v);
	EXPECT_EQ(rev, (std::vector<int>{2, 1, 0}));

	list_move_tail(&e[0].link, &head);
	EXPECT_EQ(values(&head), (std::vector<int>{1, 2, 0}));
	list_rotate_left(&head);
	EXPECT_EQ(values(&head), (std::vector<int>{2, 0, 1}));

	LIST_HEAD(other);
	list_add_tail(&e[3].link, &other);
	list_add_tail(&e[4].link, &other);
	list_splice_tail_init(&other, &head);
	EXPECT_TRUE(list_empty(&other));
	EXPECT_EQ(values(&head), (std::vector<int>{2, 0, 1, 3, 4}));

	list_cut_position(&other, &head, &e[0].link);
	EXPECT_EQ(values(&other), (std::vector<int>{2, 0}));
	EXPECT_EQ(values(&head), (std::vector<int>{1, 3, 4}));

	// The safe forms let the body delete the current entry.
	for (elem *x : list_entries_safe(&head, &elem::link))
		if (x->v == 3)
			list_del_init(&x->link);
	elem *pos, *n;
	list_for_each_entry_safe(pos, n, &other, link)
		list_del(&pos->link);
	EXPECT_TRUE(list_empty(&other));
	EXPECT_EQ(values(&head), (std::vector<int>{1, 4}));
	int sum = 0;
	list_for_each_entry(pos, &head, link)
		sum += pos->v;
	EXPECT_EQ(sum, 5);
	EXPECT_EQ(e[0].link.next, LIST_POISON1);
	EXPECT_EQ(e[0].link.prev, LIST_POISON2);
}

TEST(List, HashList)
{
	HLIST_HEAD(h);
	elem e[3];
	for (int i = 0; i < 3; i++) {
		e[i].v = i;
		INIT_HLIST_NODE(&e[i].hnode);
		EXPECT_TRUE(hlist_unhashed(&e[i].hnode));
	}
	hlist_add_head(&e[0].hnode, &h);
	hlist_add_before(&e[1].hnode, &e[0].hnode);
	hlist_add_behind(&e[2].hnode, &e[0].hnode);
	std::vector<int> got;
	for (elem *x : hlist_entries(&h, &elem::hnode))
		got.push_back(x->v);
	EXPECT_EQ(got, (std::vector<int>{1, 0, 2}));

	for (elem *x : hlist_entries_safe(&h, &elem::hnode))
		if (x->v != 2)
			hlist_del_init(&x->hnode);
	EXPECT_TRUE(hlist_is_singular_node(&e[2].hnode, &h));
	hlist_del(&e[2].hnode);
	EXPECT_TRUE(hlist_empty(&h));
}

// Each broken precondition is reported with its message and dump, and the list is left alone.
TEST(ListDebug, AddChecks)
{
	LIST_HEAD(head);
	elem a{1}, b{2}, c{3}, stray{9};
	list_add_tail(&a.link, &head);
	list_add_tail(&b.link, &head);

	struct list_head *hn = head.next, *hp = head.prev, *an = a.link.next, *bp = b.link.prev;
	auto unchanged = [&] {
		EXPECT_EQ(head.next, hn);
		EXPECT_EQ(head.prev, hp);
		EXPECT_EQ(a.link.next, an);
		EXPECT_EQ(b.link.prev, bp);
		EXPECT_EQ(values(&head), (std::vector<int>{1, 2}));
	};

	struct {
		const char *what;
		struct list_head *new_, *prev, *next;
		std::string msg;
		void *dump;
	} cases[] = {
		{"prev null", &c.link, nullptr, &a.link, "list_add corruption. prev is NULL.\n", nullptr},
		{"next null", &c.link, &a.link, nullptr, "list_add corruption. next is NULL.\n", nullptr},
		// Both links broken: next->prev is reported first.
		{"next->prev", &c.link, &head, &b.link,
		 fmt("list_add corruption. next->prev should be prev (%px), but was %px. (next=%px).\n",
		     (void *)&head, (void *)&a.link, (void *)&b.link),
		 &b.link},
		{"prev->next", &c.link, &stray.link, &a.link,
		 fmt("list_add corruption. prev->next should be next (%px), but was %px. (prev=%px).\n",
		     (void *)&a.link, (void *)nullptr, (void *)&stray.link),
		 &stray.link},
		{"double add", &a.link, &head, &a.link,
		 fmt("list_add double add: new=%px, prev=%px, next=%px.\n", (void *)&a.link, (void *)&head,
		     (void *)&a.link),
		 nullptr},
	};
	// stray pretends to be a.link's predecessor but points elsewhere.
	stray.link.next = nullptr;
	stray.link.prev = nullptr;
	a.link.prev = &stray.link;

	for (auto &cs : cases) {
		if (cs.prev == &stray.link)
			a.link.prev = &stray.link;
		else
			a.link.prev = &head;
		dumped.clear();
		int warns = host_warn_count();
		testing::internal::CaptureStderr();
		EXPECT_FALSE(__list_add_valid_or_report(cs.new_, cs.prev, cs.next)) << cs.what;
		std::string out = testing::internal::GetCapturedStderr();
		EXPECT_EQ(host_warn_count(), warns + 1) << cs.what;
		EXPECT_NE(out.find(cs.msg), std::string::npos) << cs.what << ": " << out;
		if (cs.dump) {
			EXPECT_EQ(dumped, std::vector<void *>{cs.dump}) << cs.what;
		} else {
			EXPECT_TRUE(dumped.empty()) << cs.what;
		}
	}
	a.link.prev = &head;
	unchanged();

	// The inline path refuses too: adding the first element at the front again.
	int warns = host_warn_count();
	testing::internal::CaptureStderr();
	list_add(&a.link, &head);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(host_warn_count(), warns + 1);
	unchanged();

	// An empty head accepts an insertion without a report.
	LIST_HEAD(empty);
	warns = host_warn_count();
	list_add(&c.link, &empty);
	EXPECT_EQ(host_warn_count(), warns);
	EXPECT_TRUE(__list_add_valid_or_report(&stray.link, &empty, &c.link));
}

TEST(ListDebug, DeleteChecks)
{
	LIST_HEAD(head);
	elem a{1}, b{2}, c{3};
	list_add_tail(&a.link, &head);
	list_add_tail(&b.link, &head);
	list_add_tail(&c.link, &head);

	// Second removal of the same entry: reported, list untouched, entry stays poisoned.
	list_del(&b.link);
	int warns = host_warn_count();
	dumped.clear();
	testing::internal::CaptureStderr();
	list_del(&b.link);
	std::string out = testing::internal::GetCapturedStderr();
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_NE(out.find(fmt("list_del corruption, %px->next is LIST_POISON1 (%px)\n", (void *)&b.link,
			       (void *)LIST_POISON1)),
		  std::string::npos)
		<< out;
	EXPECT_EQ(dumped, std::vector<void *>{LIST_POISON1});
	EXPECT_EQ(values(&head), (std::vector<int>{1, 3}));
	EXPECT_EQ(b.link.next, LIST_POISON1);

	elem x{7};
	struct {
		const char *what;
		struct list_head *next, *prev;
		std::string msg;
		void *dump;
	} cases[] = {
		// next null is reported even when prev is null too
		{"next null", nullptr, nullptr, fmt("list_del corruption, %px->next is NULL\n", (void *)&x.link), nullptr},
		{"prev null", &c.link, nullptr, fmt("list_del corruption, %px->prev is NULL\n", (void *)&x.link), nullptr},
		{"prev poison", &c.link, LIST_POISON2,
		 fmt("list_del corruption, %px->prev is LIST_POISON2 (%px)\n", (void *)&x.link, (void *)LIST_POISON2),
		 LIST_POISON2},
		{"prev->next", &c.link, &a.link,
		 fmt("list_del corruption. prev->next should be %px, but was %px. (prev=%px)\n", (void *)&x.link,
		     (void *)&c.link, (void *)&a.link),
		 &a.link},
	};
	for (auto &cs : cases) {
		x.link.next = cs.next;
		x.link.prev = cs.prev;
		dumped.clear();
		warns = host_warn_count();
		testing::internal::CaptureStderr();
		EXPECT_FALSE(__list_del_entry_valid_or_report(&x.link)) << cs.what;
		out = testing::internal::GetCapturedStderr();
		EXPECT_EQ(host_warn_count(), warns + 1) << cs.what;
		EXPECT_NE(out.find(cs.msg), std::string::npos) << cs.what << ": " << out;
		if (cs.dump) {
			EXPECT_EQ(dumped, std::vector<void *>{cs.dump}) << cs.what;
		} else {
			EXPECT_TRUE(dumped.empty()) << cs.what;
		}
	}

	// next->prev broken: prev->next is fine but next points back elsewhere.
	elem y{8};
	y.link.prev = &a.link;
	y.link.next = &c.link;
	a.link.next = &y.link; // a -> y, but c->prev is still a
	warns = host_warn_count();
	dumped.clear();
	testing::internal::CaptureStderr();
	list_del_init(&y.link);
	out = testing::internal::GetCapturedStderr();
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_NE(out.find(fmt("list_del corruption. next->prev should be %px, but was %px. (next=%px)\n",
			       (void *)&y.link, (void *)&a.link, (void *)&c.link)),
		  std::string::npos)
		<< out;
	EXPECT_EQ(dumped, std::vector<void *>{&c.link});
	EXPECT_EQ(a.link.next, &y.link); // not unlinked
	EXPECT_EQ(c.link.prev, &a.link);
}
