// The resource trees: placement, conflicts, claims inside windows, release,
// searches over system RAM, room search and splitting reservations, checked
// against small fixtures and, for claims, against a plain model.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "fixture.h"
#include "host_shim.h"

#include <vorex/errno.h>
#include <vorex/ioport.h>

namespace {

struct Trees : ::testing::Test {
	std::deque<struct resource> owned;

	void SetUp() override { reset_resource_trees(); }
	void TearDown() override { reset_resource_trees(); }

	struct resource *res(resource_size_t s, resource_size_t e, unsigned long flags, const char *name = "r")
	{
		owned.push_back({ s, e, name, flags });
		return &owned.back();
	}
};

// Children sorted, disjoint and inside the parent, with parent links right.
void check_tree(const struct resource *root)
{
	const struct resource *prev = nullptr;
	for (const struct resource *p = root->child; p; p = p->sibling) {
		ASSERT_EQ(p->parent, root);
		ASSERT_LE(p->start, p->end);
		ASSERT_GE(p->start, root->start);
		ASSERT_LE(p->end, root->end);
		if (prev)
			ASSERT_LT(prev->end, p->start);
		prev = p;
		check_tree(p);
	}
}

TEST_F(Trees, RequestReportsTheConflict)
{
	struct resource *a = res(0x100, 0x1ff, IORESOURCE_IO), *b = res(0x300, 0x3ff, IORESOURCE_IO);
	ASSERT_EQ(request_resource(&ioport_resource, a), 0);
	ASSERT_EQ(request_resource(&ioport_resource, b), 0);

	struct {
		resource_size_t s, e;
		struct resource *conflict;
	} cases[] = {
		{ 0x200, 0x2ff, nullptr },
		{ 0x1ff, 0x200, a },
		{ 0x250, 0x300, b },
		{ 0x10, 0x5, &ioport_resource },	/* end before start */
		{ 0xff00, 0x10000, &ioport_resource },	/* past the root */
	};
	for (auto &c : cases) {
		struct resource *r = res(c.s, c.e, IORESOURCE_IO);
		EXPECT_EQ(request_resource_conflict(&ioport_resource, r), c.conflict) << std::hex << c.s;
		if (!c.conflict) {
			EXPECT_EQ(a->sibling, r);
			EXPECT_EQ(release_resource(r), 0);
			EXPECT_EQ(release_resource(r->parent ? r : a), 0);
			ASSERT_EQ(request_resource(&ioport_resource, a), 0);
		}
	}
	check_tree(&ioport_resource);
	EXPECT_EQ(ioport_resource.child, a);
	EXPECT_EQ(a->sibling, b);
}

TEST_F(Trees, InsertGoesBelowTheDeepestContainerAndAdopts)
{
	struct resource *w = res(0x1000, 0x1fff, IORESOURCE_MEM, "w");
	struct resource *c = res(0x1100, 0x11ff, IORESOURCE_MEM, "c");
	ASSERT_EQ(insert_resource(&iomem_resource, w), 0);
	ASSERT_EQ(insert_resource(&iomem_resource, c), 0);
	EXPECT_EQ(c->parent, w);

	// Exactly w's range: the new one goes above w.
	struct resource *x = res(0x1000, 0x1fff, IORESOURCE_MEM, "x");
	ASSERT_EQ(insert_resource(&iomem_resource, x), 0);
	EXPECT_EQ(iomem_resource.child, x);
	EXPECT_EQ(x->child, w);
	EXPECT_EQ(w->parent, x);
	EXPECT_EQ(w->sibling, nullptr);

	// Inside w, covering c: below w, adopting c.
	struct resource *y = res(0x1100, 0x12ff, IORESOURCE_MEM, "y");
	ASSERT_EQ(insert_resource(&iomem_resource, y), 0);
	EXPECT_EQ(y->parent, w);
	EXPECT_EQ(y->child, c);
	EXPECT_EQ(c->parent, y);

	// Partial overlap is refused, with the overlapped resource.
	struct resource *z = res(0x1800, 0x27ff, IORESOURCE_MEM, "z");
	EXPECT_EQ(insert_resource_conflict(&iomem_resource, z), x);
	EXPECT_EQ(z->parent, nullptr);

	// Inserting the same record twice warns and names itself.
	int warns = host_warn_count();
	EXPECT_EQ(insert_resource_conflict(&iomem_resource, y), y);
	EXPECT_EQ(host_warn_count(), warns + 1);
	check_tree(&iomem_resource);

	// Growing to fit the conflicts.
	insert_resource_expand_to_fit(&iomem_resource, z);
	EXPECT_EQ(z->start, 0x1000u);
	EXPECT_EQ(z->end, 0x27ffu);
	EXPECT_EQ(z->child, x);
	EXPECT_EQ(host_log_count("resource: Expanded resource z due to conflict with x\n"), 1);

	// Removing x hands its children up; releasing takes them along.
	EXPECT_EQ(remove_resource(x), 0);
	EXPECT_EQ(z->child, w);
	EXPECT_EQ(w->parent, z);
	EXPECT_EQ(release_resource(w), 0);
	EXPECT_EQ(z->child, nullptr);
	EXPECT_EQ(release_resource(w), -EINVAL);
	check_tree(&iomem_resource);
}

TEST_F(Trees, ClaimsDescendIntoWindowsAndReleaseOnlyExactly)
{
	struct resource *win = res(0xe0000000, 0xefffffff, IORESOURCE_MEM, "window");
	ASSERT_EQ(insert_resource(&iomem_resource, win), 0);

	struct resource *r = request_mem_region(0xe0001000, 0x100, "dev");
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->parent, win);
	EXPECT_EQ(r->flags, (unsigned long)(IORESOURCE_MEM | IORESOURCE_BUSY));
	EXPECT_EQ(r->end, 0xe00010ffu);
	EXPECT_EQ(request_mem_region(0xe00010f0, 0x20, "other"), nullptr);
	EXPECT_EQ(request_region(0x10, 0, "empty"), nullptr);

	// Not the claimed range: nothing happens.
	release_mem_region(0xe0001000, 0x80);
	EXPECT_EQ(host_log_count("resource: Trying to free nonexistent resource <"), 1);
	EXPECT_EQ(win->child, r);

	long live = host_kmalloc_live();
	release_mem_region(0xe0001000, 0x100);
	EXPECT_EQ(win->child, nullptr);
	EXPECT_EQ(host_kmalloc_live(), live - 1);
	r = request_mem_region(0xe0001000, 0x100, "again");
	ASSERT_NE(r, nullptr);
	release_mem_region(0xe0001000, 0x100);
	EXPECT_EQ(host_log_count("nonexistent"), 1);
}

// Random claims and releases of port ranges inside two windows, against a
// list of what must be claimed.
TEST_F(Trees, ClaimsFollowAModel)
{
	ASSERT_EQ(request_resource(&ioport_resource, res(0x1000, 0x1fff, IORESOURCE_IO, "w1")), 0);
	ASSERT_EQ(request_resource(&ioport_resource, res(0x3000, 0x3fff, IORESOURCE_IO, "w2")), 0);
	std::vector<std::pair<unsigned, unsigned>> claimed;
	std::mt19937 rng(7);

	for (int step = 0; step < 3000; step++) {
		if (!claimed.empty() && rng() % 3 == 0) {
			auto it = claimed.begin() + rng() % claimed.size();
			release_region(it->first, it->second - it->first + 1);
			claimed.erase(it);
		} else {
			unsigned s = 0x800 + rng() % 0x4000, n = 1 + rng() % 0x40, e = s + n - 1;
			bool inside = (s >= 0x1000 && e <= 0x1fff) || (s >= 0x3000 && e <= 0x3fff);
			bool outside = e < 0x1000 || (s > 0x1fff && e < 0x3000) || s > 0x3fff;
			bool overlap = std::any_of(claimed.begin(), claimed.end(),
						   [&](auto &c) { return c.first <= e && s <= c.second; });
			struct resource *r = request_region(s, n, "x");
			// Straddling a window edge conflicts with the window, which is not busy:
			// the claim descends and is refused there.
			bool expect = (inside || outside) && !overlap;
			ASSERT_EQ(r != nullptr, expect) << step << std::hex << " " << s << "-" << e;
			if (r)
				claimed.push_back({ s, e });
		}
		check_tree(&ioport_resource);
	}
	for (auto &c : claimed)
		release_region(c.first, c.second - c.first + 1);
	EXPECT_EQ(host_log_count("nonexistent"), 0);
}

TEST_F(Trees, MuxedClaimWaitsForTheHolder)
{
	ASSERT_NE(request_muxed_region(0x2e, 2, "first"), nullptr);
	std::atomic<bool> got{ false };
	std::thread t([&] {
		host_set_cpu(1);
		struct resource *r = request_muxed_region(0x2e, 2, "second");
		got = r != nullptr;
		release_region(0x2e, 2);
	});
	for (int i = 0; i < 1000 && !got; i++)
		std::this_thread::yield();
	EXPECT_FALSE(got);	/* still waiting */
	release_region(0x2e, 2);
	t.join();
	EXPECT_TRUE(got);
	EXPECT_EQ(ioport_resource.child, nullptr);
	// A plain claim of a muxed range fails at once.
	ASSERT_NE(request_muxed_region(0x2e, 2, "first"), nullptr);
	EXPECT_EQ(request_region(0x2e, 2, "plain"), nullptr);
	release_region(0x2e, 2);
}

// System RAM below a non-RAM parent counts where it covers the overlap.
TEST_F(Trees, RegionIntersectsTable)
{
	const unsigned long RAM = IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY;
	ASSERT_EQ(insert_resource(&iomem_resource, res(0x100000, 0x1fffff, RAM, "System RAM")), 0);
	ASSERT_EQ(insert_resource(&iomem_resource, res(0x400000, 0x4fffff, IORESOURCE_MEM, "outer")), 0);
	ASSERT_EQ(insert_resource(&iomem_resource, res(0x400000, 0x47ffff, RAM, "System RAM")), 0);
	struct {
		resource_size_t s;
		size_t n;
		unsigned long desc;
		int want;
	} cases[] = {
		{ 0x100000, 0x1000, IORES_DESC_NONE, REGION_INTERSECTS },
		{ 0x1ff000, 0x2000, IORES_DESC_NONE, REGION_MIXED },		/* RAM, then a hole */
		{ 0x300000, 0x1000, IORES_DESC_NONE, REGION_DISJOINT },
		{ 0x400000, 0x80000, IORES_DESC_NONE, REGION_INTERSECTS },	/* covered by the child */
		{ 0x470000, 0x20000, IORES_DESC_NONE, REGION_MIXED },		/* runs past the child */
		{ 0x100000, 0x1000, IORES_DESC_ACPI_TABLES, REGION_DISJOINT },
	};
	for (auto &c : cases)
		EXPECT_EQ(region_intersects(c.s, c.n, IORESOURCE_SYSTEM_RAM, c.desc), c.want) << std::hex << c.s;
}

int collect_range(unsigned long pfn, unsigned long n, void *arg)
{
	static_cast<std::vector<std::pair<unsigned long, unsigned long>> *>(arg)->push_back({ pfn, n });
	return 0;
}

int collect_res(struct resource *r, void *arg)
{
	static_cast<std::vector<std::pair<u64, u64>> *>(arg)->push_back({ r->start, r->end });
	return 0;
}

TEST_F(Trees, WalksOverSystemRam)
{
	const unsigned long RAM = IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY;
	ASSERT_EQ(insert_resource(&iomem_resource, res(0x1000, 0x9fbff, RAM, "System RAM")), 0);
	ASSERT_EQ(insert_resource(&iomem_resource, res(0x9fc00, 0x9ffff, IORESOURCE_MEM | IORESOURCE_BUSY)), 0);
	ASSERT_EQ(insert_resource(&iomem_resource, res(0x100000, 0x2fffff, RAM, "System RAM")), 0);
	ASSERT_EQ(insert_resource(&iomem_resource, res(0x300000, 0x3fffff, IORESOURCE_MEM | IORESOURCE_BUSY)), 0);
	ASSERT_EQ(insert_resource(&iomem_resource, res(0x400000, 0x400fff, RAM, "System RAM")), 0);

	std::vector<std::pair<unsigned long, unsigned long>> ranges;
	EXPECT_EQ(walk_system_ram_range(0, 0x1000, &ranges, collect_range), 0);
	// The partial page at the top of low RAM is not a whole page.
	std::vector<std::pair<unsigned long, unsigned long>> want = { { 1, 0x9e }, { 0x100, 0x200 }, { 0x400, 1 } };
	EXPECT_EQ(ranges, want);
	EXPECT_EQ(walk_system_ram_range(0x300, 0x100, &ranges, collect_range), -EINVAL);

	struct {
		unsigned long pfn;
		int ram;
	} pages[] = { { 0, 0 }, { 1, 1 }, { 0x9f, 0 }, { 0x2ff, 1 }, { 0x300, 0 }, { 0x400, 1 }, { 0x401, 0 } };
	for (auto &p : pages)
		EXPECT_EQ(page_is_ram(p.pfn), p.ram) << std::hex << p.pfn;

	std::vector<std::pair<u64, u64>> fwd, rev, mem;
	EXPECT_EQ(walk_system_ram_res(0x80000, 0x3fffff, &fwd, collect_res), 0);
	std::vector<std::pair<u64, u64>> want_fwd = { { 0x80000, 0x9fbff }, { 0x100000, 0x2fffff } };
	EXPECT_EQ(fwd, want_fwd);
	EXPECT_EQ(walk_system_ram_res_rev(0, ~0ull, &rev, collect_res), 0);
	std::vector<std::pair<u64, u64>> want_rev = { { 0x400000, 0x400fff }, { 0x100000, 0x2fffff }, { 0x1000, 0x9fbff } };
	EXPECT_EQ(rev, want_rev);
	EXPECT_EQ(walk_mem_res(0x9f000, 0x100fff, &mem, collect_res), 0);
	EXPECT_EQ(mem.size(), 3u);
	EXPECT_EQ(walk_system_ram_res(5, 5, &mem, collect_res), -EINVAL);
}

TEST_F(Trees, RoomSearchAlignsAndReallocates)
{
	ASSERT_EQ(request_resource(&ioport_resource, res(0x0, 0xff, IORESOURCE_IO)), 0);
	ASSERT_EQ(request_resource(&ioport_resource, res(0x200, 0x2ff, IORESOURCE_IO)), 0);
	struct resource *a = res(0, 0, IORESOURCE_IO, "a"), *b = res(0, 0, IORESOURCE_IO, "b");
	ASSERT_EQ(allocate_resource(&ioport_resource, a, 0x80, 0, 0xffff, 0x100, nullptr, nullptr), 0);
	EXPECT_EQ(a->start, 0x100u);
	EXPECT_EQ(a->end, 0x17fu);
	ASSERT_EQ(allocate_resource(&ioport_resource, b, 0x100, 0x280, 0xffff, 0x100, nullptr, nullptr), 0);
	EXPECT_EQ(b->start, 0x300u);
	EXPECT_EQ(allocate_resource(&ioport_resource, res(0, 0, IORESOURCE_IO), 0x10, 0x100, 0x1ff, 0x100, nullptr,
				    nullptr),
		  -EBUSY);

	// Growing a allocated resource in place, then past its neighbour: it moves.
	ASSERT_EQ(allocate_resource(&ioport_resource, a, 0x100, 0, 0xffff, 0x100, nullptr, nullptr), 0);
	EXPECT_EQ(a->start, 0x100u);
	EXPECT_EQ(a->end, 0x1ffu);
	ASSERT_EQ(allocate_resource(&ioport_resource, a, 0x200, 0, 0xffff, 0x100, nullptr, nullptr), 0);
	EXPECT_EQ(a->start, 0x400u);
	check_tree(&ioport_resource);

	EXPECT_EQ(adjust_resource(b, 0x300, 0x200), -EBUSY);	/* into a */
	EXPECT_EQ(adjust_resource(b, 0x2ff, 0x10), -EBUSY);	/* into the fixed one */
	EXPECT_EQ(adjust_resource(b, 0x300, 0x100 - 1), 0);
	EXPECT_EQ(b->end, 0x3feu);

	struct resource sz = { 0x1000, 0x1fff, "s", IORESOURCE_IO | IORESOURCE_SIZEALIGN };
	struct resource st = { 0x1000, 0x1fff, "s", IORESOURCE_IO | IORESOURCE_STARTALIGN };
	EXPECT_EQ(resource_alignment(&sz), 0x1000u);
	EXPECT_EQ(resource_alignment(&st), 0x1000u);
	st.start = 0x1800;
	EXPECT_EQ(resource_alignment(&st), 0x1800u);
}

TEST_F(Trees, SplitReservationFillsTheGaps)
{
	ASSERT_EQ(request_resource(&iomem_resource, res(0x1000, 0x1fff, IORESOURCE_MEM)), 0);
	ASSERT_EQ(request_resource(&iomem_resource, res(0x3000, 0x3fff, IORESOURCE_MEM)), 0);
	reserve_region_with_split(&iomem_resource, 0x800, 0x47ff, "split");
	std::vector<std::pair<u64, u64>> got;
	for (struct resource *p = iomem_resource.child; p; p = p->sibling)
		got.push_back({ p->start, p->end });
	std::vector<std::pair<u64, u64>> want = { { 0x800, 0xfff }, { 0x1000, 0x1fff }, { 0x2000, 0x2fff },
						  { 0x3000, 0x3fff }, { 0x4000, 0x47ff } };
	EXPECT_EQ(got, want);
	EXPECT_EQ(host_dump_stack_calls, 0);
	release_mem_region(0x800, 0x800);
	release_mem_region(0x2000, 0x1000);
	release_mem_region(0x4000, 0x800);

	// Past the port root: clipped, with the messages and one stack dump.
	reserve_region_with_split(&ioport_resource, 0xff00, 0x1ffff, "split");
	EXPECT_EQ(host_log_count("resource: requested range [0xff00-0x1ffff] not in root [io  0x0000-0xffff flags 0x100]\n"), 1);
	EXPECT_EQ(host_log_count("resource: fixing request to [0xff00-0xffff]\n"), 1);
	EXPECT_EQ(host_dump_stack_calls, 1) << host_log;
	ASSERT_NE(ioport_resource.child, nullptr);
	EXPECT_EQ(ioport_resource.child->flags, (unsigned long)(IORESOURCE_IO | IORESOURCE_BUSY));
	release_region(0xff00, 0x100);
	reserve_region_with_split(&ioport_resource, 0x20000, 0x2ffff, "split");
	EXPECT_EQ(ioport_resource.child, nullptr);
}

TEST_F(Trees, ChildReleaseKeepsSizesAndSanityCheckNamesTheWindow)
{
	struct resource *p = res(0x10000, 0x1ffff, IORESOURCE_MEM, "bridge");
	struct resource *c = res(0x12000, 0x12fff, IORESOURCE_MEM, "bar");
	ASSERT_EQ(insert_resource(&iomem_resource, p), 0);
	ASSERT_EQ(insert_resource(&iomem_resource, c), 0);

	EXPECT_EQ(iomem_map_sanity_check(0x12000, 0x1000), 0);
	EXPECT_EQ(iomem_map_sanity_check(0x1f000, 0x2000), -1);
	EXPECT_EQ(host_log_count("resource: resource sanity check: requesting [mem 0x000000000001f000-0x0000000000020fff], "
				 "which spans more than bridge [mem 0x00010000-0x0001ffff]\n"),
		  1);

	release_child_resources(p);
	EXPECT_EQ(p->child, nullptr);
	EXPECT_EQ(c->parent, nullptr);
	EXPECT_EQ(c->start, 0u);
	EXPECT_EQ(c->end, 0xfffu);
	EXPECT_EQ(host_log_count("release child resource [mem 0x00012000-0x00012fff]\n"), 1);
	EXPECT_EQ(lookup_resource(&iomem_resource, 0x10000), p);
	EXPECT_EQ(lookup_resource(&iomem_resource, 0x12000), nullptr);
}

TEST_F(Trees, ExclusiveRamIsNeverMapped)
{
	ASSERT_EQ(insert_resource(&iomem_resource,
				  res(0x100000, 0x1fffff, IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY | IORESOURCE_EXCLUSIVE)),
		  0);
	ASSERT_EQ(insert_resource(&iomem_resource, res(0xfe000000, 0xfe000fff, IORESOURCE_MEM | IORESOURCE_BUSY |
							     IORESOURCE_EXCLUSIVE)),
		  0);
	EXPECT_TRUE(iomem_is_exclusive(0x100123));
	EXPECT_FALSE(iomem_is_exclusive(0x200000));
	EXPECT_FALSE(iomem_is_exclusive(0xfe000000));	/* only with "iomem=strict" */

	struct resource_entry *e = resource_list_create_entry(nullptr, 8);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->res, &e->__res);
	LIST_HEAD(list);
	list_add_tail(&e->node, &list);
	struct resource *given = res(0, 0, 0);
	struct resource_entry *e2 = resource_list_create_entry(given, 0);
	ASSERT_NE(e2, nullptr);
	EXPECT_EQ(e2->res, given);
	list_add_tail(&e2->node, &list);
	resource_list_free(&list);
	EXPECT_TRUE(list_empty(&list));
}

} // namespace
