// The free tree against a plain interval model, with the tree checked after
// every step; argument errors; the purge, notifier and pool paths.
#include <random>

#include <vorex/notifier.h>

#include "host_shim.h"
#include "vmap_fixture.h"

namespace {

constexpr unsigned long P = 4096;

// Free space as disjoint, merged ranges.
struct interval_model {
	std::map<unsigned long, unsigned long> free;

	void add(unsigned long s, unsigned long e)
	{
		auto it = free.lower_bound(s);
		if (it != free.end() && it->first == e) {
			e = it->second;
			it = free.erase(it);
		}
		if (it != free.begin()) {
			auto prev = std::prev(it);
			if (prev->second == s) {
				prev->second = e;
				return;
			}
		}
		free.emplace(s, e);
	}

	void take(unsigned long s, unsigned long e)
	{
		auto it = std::prev(free.upper_bound(s));
		ASSERT_LE(it->first, s);
		ASSERT_GE(it->second, e);
		unsigned long fs = it->first, fe = it->second;
		free.erase(it);
		if (fs < s)
			free.emplace(fs, s);
		if (e < fe)
			free.emplace(e, fe);
	}

	// The lowest start >= vstart, aligned, with [start, start + size) free and ending by vend.
	bool lowest_fit(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend,
			unsigned long *out)
	{
		for (auto &r : free) {
			unsigned long s = std::max(r.first, vstart);
			s = (s + align - 1) & ~(align - 1);
			if (s < vstart || s + size < s)
				continue;
			if (s + size <= r.second) {
				if (s + size > vend)
					return false;
				*out = s;
				return true;
			}
		}
		return false;
	}
};

} // namespace

TEST_F(VmapTest, ArgumentErrors)
{
	const unsigned long vs = VMALLOC_START, ve = VMALLOC_END;
	struct {
		unsigned long size, align;
		long err;
	} cases[] = {
		{0, P, -EINVAL}, {100, P, -EINVAL}, {P + 1, P, -EINVAL}, {P, 0, -EINVAL}, {P, 3 * P, -EINVAL},
	};
	for (auto &c : cases)
		EXPECT_EQ(PTR_ERR(alloc(c.size, c.align, vs, ve)), c.err) << c.size << " " << c.align;

	host_fail_alloc_after(0);
	EXPECT_EQ(PTR_ERR(alloc(P, P, vs, ve)), -ENOMEM);
	host_fail_alloc_after(-1);

	teardown();
	EXPECT_EQ(PTR_ERR(alloc(P, P, vs, ve)), -EBUSY);
	EXPECT_EQ(find_vmap_area(vs), nullptr);
	reset(1);
	check_partition();
}

// Random allocations and lazy frees in a small window (so it fills and
// fragments), mirrored on the model: page-aligned requests must get the
// lowest fitting address and fail only when nothing fits even after a
// purge; every step leaves the tree exact and the space partitioned.

class VmapModel : public VmapTest {
public:
	void run(unsigned int ncpus, unsigned int seed);
};

void VmapModel::run(unsigned int ncpus, unsigned int seed)
{
	reset(ncpus);
	std::mt19937_64 rng(seed);
	interval_model m;
	for (auto &r : check_free_tree())
		m.free.emplace(r);

	const unsigned long vstart = 0x100000000000UL + 3 * P, vend = vstart + 4096 * P;
	std::vector<struct vmap_area *> busy;
	std::map<unsigned long, unsigned long> lazy;
	size_t purges = 0;

	auto sync_purges = [&] {
		// A purge takes every lazy area back to the free tree.
		if (ev.purges.size() != purges) {
			for (auto &r : lazy)
				m.add(r.first, r.second);
			lazy.clear();
			purges = ev.purges.size();
		}
	};

	for (int step = 0; step < 3000; step++) {
		unsigned int op = rng() % 10;
		if (op < 6 || busy.empty()) {
			static const unsigned long aligns[] = {P, P, P, 2 * P, 16 * P, 64 * P};
			unsigned long align = aligns[rng() % 6];
			unsigned long size = (1 + rng() % (rng() % 4 ? 8 : 300)) * P;
			unsigned long lo = vstart + (rng() % 2 ? 0 : (rng() % 2048) * P);
			unsigned long hi = rng() % 4 ? vend : lo + size + (rng() % 64) * P;

			unsigned long expect = 0;
			bool fits = m.lowest_fit(size, align, lo, hi, &expect);
			if (!fits) {
				interval_model after = m;
				for (auto &r : lazy)
					after.add(r.first, r.second);
				fits = after.lowest_fit(size, align, lo, hi, &expect);
			}

			struct vmap_area *va = alloc(size, align, lo, hi);
			sync_purges();
			if (IS_ERR(va)) {
				ASSERT_EQ(PTR_ERR(va), -EBUSY);
				if (align == P)
					ASSERT_FALSE(fits) << "step " << step << ": a fit at 0x" << std::hex << expect;
			} else {
				ASSERT_EQ(va->va_start % align, 0UL);
				ASSERT_GE(va->va_start, lo);
				ASSERT_LE(va->va_end, hi);
				ASSERT_EQ(va_size(va), size);
				ASSERT_EQ(va->flags, 0UL) << "one node: nothing encoded";
				if (align == P)
					ASSERT_EQ(va->va_start, expect) << "step " << step;
				m.take(va->va_start, va->va_end);
				busy.push_back(va);
			}
		} else if (op < 9) {
			size_t i = rng() % busy.size();
			struct vmap_area *va = busy[i];
			busy.erase(busy.begin() + (long)i);
			lazy.emplace(va->va_start, va->va_end);
			free_lazy(va);
			if (!ev.queued.empty()) {
				run_queued_work();
				ev.queued.clear();
				sync_purges();
			}
		} else {
			size_t flushes = ev.flushes.size();
			bool had_lazy = !lazy.empty();
			EXPECT_EQ(purge(), had_lazy);
			EXPECT_EQ(ev.flushes.size(), flushes + (had_lazy ? 1 : 0)) << "one flush per purge";
			sync_purges();
		}

		auto got = check_free_tree();
		ASSERT_TRUE((std::map<unsigned long, unsigned long>(got.begin(), got.end()) == m.free)) << "step " << step;
		check_partition();
		if (HasFailure())
			return;
	}
}

TEST_F(VmapModel, FreeTreeAgainstIntervalModel)
{
	for (unsigned int seed : {1u, 2u, 3u})
		run(1, seed);
}

TEST_F(VmapModel, FreeTreeAgainstIntervalModelWithNodes)
{
	// Four nodes: busy and lazy areas spread over them by address zone.
	run(4, 7);
}

TEST_F(VmapTest, ExactWindowWithLargeAlignmentUsesPlainSize)
{
	// Carve the free space so that [w, w + 2 MiB) is a free block of its
	// own, deep in a tree of many blocks: a search that demanded 4 MiB - 1
	// bytes of every subtree would pass it by.
	const unsigned long w = 0x200000000000UL, sz = 2UL << 20;
	ASSERT_FALSE(IS_ERR(alloc(P, P, w - P, w)));
	for (unsigned long k = 0; k < 16; k++) {
		unsigned long at = w + sz + k * 8 * P;
		ASSERT_FALSE(IS_ERR(alloc(P, P, at, at + P)));
	}
	struct vmap_area *va = alloc(sz, sz, w, w + sz);
	ASSERT_FALSE(IS_ERR(va));
	EXPECT_EQ(va->va_start, w);
	EXPECT_TRUE(ev.purges.empty()) << "found without a purge";
	check_partition();
}

TEST_F(VmapTest, FailedSearchPurgesOnceBeforeEachNotifierRound)
{
	static int rounds;
	struct notifier_block nb = {};
	nb.notifier_call = [](struct notifier_block *, unsigned long, void *data) -> int {
		ev.order += 'N';
		// The first two rounds report freed pages, the third none.
		if (++rounds <= 2)
			*static_cast<unsigned long *>(data) += 1;
		return NOTIFY_OK;
	};
	rounds = 0;
	ASSERT_EQ(register_vmap_purge_notifier(&nb), 0);

	const unsigned long w = 0x300000000000UL;
	ASSERT_FALSE(IS_ERR(alloc(4 * P, P, w, w + 4 * P)));
	int warns = host_warn_count();
	testing::internal::CaptureStderr();
	struct vmap_area *va = alloc(P, P, w, w + 4 * P, GFP_KERNEL);
	std::string log = testing::internal::GetCapturedStderr();

	EXPECT_EQ(PTR_ERR(va), -EBUSY);
	EXPECT_EQ(ev.order, "PNPNPN");
	EXPECT_NE(log.find("vmalloc_node_range for size 4096 failed: Address range restricted to "
			   "0x300000000000 - 0x300000004000"),
		  std::string::npos)
		<< log;
	EXPECT_EQ(host_warn_count(), warns);

	// With no-warn the failure is silent.
	testing::internal::CaptureStderr();
	EXPECT_EQ(PTR_ERR(alloc(P, P, w, w + 4 * P)), -EBUSY);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(unregister_vmap_purge_notifier(&nb), 0);
}

TEST_F(VmapTest, FailedSearchFindsSpaceFreedLazily)
{
	// The only room of the window is lazily freed: the purge after the
	// failed search returns it and the retry takes it.
	const unsigned long w = 0x300000000000UL;
	struct vmap_area *a = alloc(2 * P, P, w, w + 2 * P);
	ASSERT_FALSE(IS_ERR(a));
	free_lazy(a);
	struct vmap_area *b = alloc(2 * P, P, w, w + 2 * P);
	ASSERT_FALSE(IS_ERR(b));
	EXPECT_EQ(b->va_start, w);
	ASSERT_EQ(ev.flushes.size(), 1u);
	EXPECT_EQ(ev.flushes[0].start, w);
	EXPECT_EQ(ev.flushes[0].end, w + 2 * P);
	check_partition();
}

TEST_F(VmapTest, LazyLimitQueuesTheDrainOnlyWhenExceeded)
{
	// One online CPU: the limit is 8192 pages.
	ASSERT_EQ(lazy_max_pages(), 8192UL);
	const unsigned long w = 0x400000000000UL;
	struct vmap_area *a = alloc(8000 * P, P, w, w + (1UL << 30));
	struct vmap_area *b = alloc(192 * P, P, w, w + (1UL << 30));
	struct vmap_area *c = alloc(P, P, w, w + (1UL << 30));
	ASSERT_FALSE(IS_ERR(a) || IS_ERR(b) || IS_ERR(c));

	free_lazy(a);
	free_lazy(b);
	EXPECT_EQ(atomic_long_read(&vmap_lazy_pages), 8192);
	EXPECT_TRUE(ev.queued.empty()) << "exactly at the limit";
	free_lazy(c);
	ASSERT_EQ(ev.queued.size(), 1u);
	EXPECT_EQ(ev.queued[0].work, &vmap_drain_work);
	EXPECT_EQ(ev.queued[0].cpu, WORK_CPU_UNBOUND);

	run_queued_work();
	EXPECT_EQ(atomic_long_read(&vmap_lazy_pages), 0);
	ASSERT_EQ(ev.purges.size(), 1u);
	EXPECT_EQ(ev.purges[0].npurged, 3u);
	check_partition();
	EXPECT_TRUE(lazy_ranges().empty());
}

TEST_F(VmapTest, FreeingAnAreaStillOnAListWarnsAndLeaks)
{
	struct vmap_area *a = alloc(P, P, VMALLOC_START, VMALLOC_END);
	ASSERT_FALSE(IS_ERR(a));
	int warns = host_warn_count();
	free_vmap_area_noflush(a); // still linked in its busy list
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_EQ(atomic_long_read(&vmap_lazy_pages), 0);
	EXPECT_TRUE(lazy_ranges().empty());
	check_partition();
}

// ---- Purge ----

TEST_F(VmapTest, PurgeWithNothingLazyFlushesNothing)
{
	reset(4);
	EXPECT_FALSE(purge());
	EXPECT_TRUE(ev.flushes.empty());
	ASSERT_EQ(ev.purges.size(), 1u);
	EXPECT_EQ(ev.purges[0].start, ~0UL);
	EXPECT_EQ(ev.purges[0].end, 0UL);
	EXPECT_EQ(ev.purges[0].npurged, 0u);
}

// Lazy areas on nodes 0, 1 and 2 (by zone), of pages pages each; the
// extra workers follow the pending lazy limits.
static void purge_workers_case(VmapTest *t, unsigned long pages, size_t expect_queued)
{
	std::vector<struct vmap_area *> areas;
	for (unsigned long k = 0; k < 3; k++) {
		unsigned long w = 0x500000000000UL + k * (1UL << 32) + k * VMAP_NODE_ZONE_SIZE;
		struct vmap_area *va = alloc_vmap_area(pages * P, P, w, w + (1UL << 32), -1, GFP_KERNEL, 0, nullptr);
		ASSERT_FALSE(IS_ERR(va));
		ASSERT_EQ(addr_to_node_id(va->va_start), k);
		areas.push_back(va);
	}
	// The records may be merged away by the purge: keep the span.
	unsigned long lo = areas[0]->va_start, hi = areas[2]->va_end;
	for (auto *va : areas) {
		ASSERT_EQ(find_unlink_vmap_area(va->va_start), va);
		free_vmap_area_noflush(va);
	}
	ev.queued.clear();
	vmap_drain_work.data = 0;

	mutex_lock(&vmap_purge_mutex);
	EXPECT_TRUE(__purge_vmap_area_lazy(~0UL, 0, false));
	mutex_unlock(&vmap_purge_mutex);

	ASSERT_EQ(ev.queued.size(), expect_queued);
	for (size_t i = 0; i < expect_queued; i++) {
		// Nodes in index order; node 0's CPU is online, node 1's is not.
		EXPECT_EQ(ev.queued[i].work, &vmap_node_array[i].purge_work);
		EXPECT_EQ(ev.queued[i].cpu, i == 0 ? 0 : WORK_CPU_UNBOUND);
	}
	ASSERT_EQ(ev.flushes.size(), 1u);
	EXPECT_EQ(ev.flushes[0].start, lo);
	EXPECT_EQ(ev.flushes[0].end, hi);
	ASSERT_EQ(ev.purges.size(), 1u);
	EXPECT_EQ(ev.purges[0].npurged, 3u);
	EXPECT_EQ(atomic_long_read(&vmap_lazy_pages), 0);
}

TEST_F(VmapTest, PurgeBelowOneLimitNeedsNoWorkers)
{
	reset(4);
	purge_workers_case(this, 100, 0);
	check_partition();
}

TEST_F(VmapTest, PurgeOfFiveLimitsOnThreeNodesUsesTwoWorkers)
{
	reset(4);
	// 3 x 14000 pages pending: 5 lazy limits.
	purge_workers_case(this, 14000, 2);
	check_partition();
}

// ---- Pools ----

TEST_F(VmapTest, PurgedSmallAreasArePooledAndReused)
{
	reset(4);
	const unsigned long vs = VMALLOC_START, ve = VMALLOC_END;
	struct vmap_area *a = alloc(256 * P, P, vs, ve);
	struct vmap_area *b = alloc(257 * P, P, vs, ve);
	ASSERT_FALSE(IS_ERR(a) || IS_ERR(b));
	// CPU 0's node is encoded whenever the pools are asked.
	EXPECT_EQ(a->flags, 1UL << 8);
	EXPECT_EQ(b->flags, 1UL << 8);
	unsigned long a_start = a->va_start, b_start = b->va_start;

	free_lazy(a);
	free_lazy(b);
	EXPECT_TRUE(purge());
	EXPECT_EQ(pool_len(0, 255), 1u) << "256 pages: pooled";
	EXPECT_EQ(pool_ranges().count(b_start), 0u) << "257 pages: back to the free tree";
	check_partition();

	size_t flushes = ev.flushes.size();
	struct vmap_area *c = alloc(256 * P, P, vs, ve);
	ASSERT_FALSE(IS_ERR(c));
	EXPECT_EQ(c->va_start, a_start) << "taken from the pool";
	EXPECT_EQ(pool_len(0, 255), 0u);
	EXPECT_EQ(ev.flushes.size(), flushes);
	check_partition();

	// Outside the whole vmalloc range the pools are not asked.
	free_lazy(c);
	purge();
	ASSERT_EQ(pool_len(0, 255), 1u);
	struct vmap_area *d = alloc(256 * P, P, vs, ve - P);
	ASSERT_FALSE(IS_ERR(d));
	EXPECT_NE(d->va_start, a_start);
	EXPECT_EQ(d->flags, 0UL);
	check_partition();
}

TEST_F(VmapTest, MisalignedPooledAreaRotatesToTheTail)
{
	reset(4);
	const unsigned long vs = VMALLOC_START, ve = VMALLOC_END;
	// Two one-page areas, the upper one at an odd page.
	struct vmap_area *y = alloc(P, 2 * P, vs, ve);
	struct vmap_area *x = alloc(P, P, vs, ve);
	ASSERT_FALSE(IS_ERR(x) || IS_ERR(y));
	ASSERT_NE(x->va_start % (2 * P), 0UL);
	unsigned long xs = x->va_start, ys = y->va_start;
	free_lazy(y);
	free_lazy(x);
	purge();
	ASSERT_EQ(pool_len(0, 0), 2u);
	// Pushed at the head in purge (address) order: x, the higher, is first.
	EXPECT_EQ(list_first_entry(&vmap_node_array[0].pool[0].head, &vmap_area::list)->va_start, xs);

	struct vmap_area *z = alloc(P, 2 * P, vs, ve);
	ASSERT_FALSE(IS_ERR(z));
	EXPECT_NE(z->va_start, xs);
	EXPECT_NE(z->va_start, ys) << "the pool gave up after rotating";
	EXPECT_EQ(list_first_entry(&vmap_node_array[0].pool[0].head, &vmap_area::list)->va_start, ys);
	EXPECT_EQ(pool_len(0, 0), 2u);
	check_partition();
}

TEST_F(VmapTest, PoolsDecayByAQuarterEachPurgeOrWholly)
{
	reset(4);
	const unsigned long vs = VMALLOC_START, ve = VMALLOC_END;
	auto fill = [&](unsigned long pages, int n) {
		std::vector<struct vmap_area *> v;
		for (int i = 0; i < n; i++) {
			v.push_back(alloc(pages * P, P, vs, ve));
			ASSERT_FALSE(IS_ERR(v.back()));
		}
		for (auto *va : v)
			free_lazy(va);
	};
	fill(1, 8);
	fill(2, 3);
	purge();
	ASSERT_EQ(pool_len(0, 0), 8u);
	ASSERT_EQ(pool_len(0, 1), 3u);

	purge(); // 8 -> 6, 3 stays (3 / 4 is 0)
	EXPECT_EQ(pool_len(0, 0), 6u);
	EXPECT_EQ(pool_len(0, 1), 3u);
	check_partition();

	// The "vmap-node" shrinker counts pooled areas (9: asked to scan them
	// all at priority 0), decays them wholly and stops.
	static bool registered;
	if (!registered) {
		vmap_register_shrinker();
		registered = true;
	}
	EXPECT_EQ(shrink_slab(GFP_KERNEL, 0, nullptr, 0), 0UL);
	EXPECT_TRUE(pool_ranges().empty());
	check_partition();
	EXPECT_EQ(shrink_slab(GFP_KERNEL, 0, nullptr, 0), 0UL) << "empty pools count as nothing";

	// A fully decaying purge also bypasses the pools for what it purges.
	fill(1, 2);
	EXPECT_TRUE(purge(true));
	EXPECT_TRUE(pool_ranges().empty());
	check_partition();
}

TEST_F(VmapTest, SingleNodeNeverPools)
{
	const unsigned long vs = VMALLOC_START, ve = VMALLOC_END;
	struct vmap_area *a = alloc(P, P, vs, ve);
	ASSERT_FALSE(IS_ERR(a));
	EXPECT_EQ(a->flags, 0UL);
	free_lazy(a);
	purge();
	EXPECT_TRUE(pool_ranges().empty());
	check_partition();
}

// ---- Lookups ----

TEST_F(VmapTest, LookupStepsBackThroughNodes)
{
	reset(4);
	// An area of four zones starting in node 1's zone.
	const unsigned long w = 0x600000000000UL + VMAP_NODE_ZONE_SIZE;
	struct vmap_area *va = alloc(4 * VMAP_NODE_ZONE_SIZE, P, w, w + (1UL << 30));
	ASSERT_FALSE(IS_ERR(va));
	ASSERT_EQ(va->va_start, w);
	ASSERT_EQ(addr_to_node_id(w), 1u);

	for (unsigned long off : {0UL, VMAP_NODE_ZONE_SIZE + 5, 3 * VMAP_NODE_ZONE_SIZE + P - 1,
				  4 * VMAP_NODE_ZONE_SIZE - 1})
		EXPECT_EQ(find_vmap_area(w + off), va) << off;
	EXPECT_EQ(find_vmap_area(w - 1), nullptr);
	EXPECT_EQ(find_vmap_area(w + 4 * VMAP_NODE_ZONE_SIZE), nullptr);

	struct vmap_area *found = nullptr;
	struct vmap_node *vn = find_vmap_area_exceed_addr_lock(w - 100 * P, &found);
	ASSERT_NE(vn, nullptr);
	EXPECT_EQ(found, va);
	EXPECT_EQ(vn, &vmap_node_array[1]);
	spin_unlock(&vn->busy.lock);
	EXPECT_EQ(find_vmap_area_exceed_addr_lock(va->va_end, &found), nullptr);

	EXPECT_EQ(find_unlink_vmap_area(w + 2 * VMAP_NODE_ZONE_SIZE), va);
	EXPECT_EQ(find_vmap_area(w), nullptr);
	EXPECT_TRUE(RB_EMPTY_NODE(&va->rb_node));
	free_vmap_area_noflush(va);
	check_partition();
}

TEST_F(VmapTest, NodeIdentifierCoding)
{
	reset(4);
	EXPECT_EQ(encode_vn_id(0), 0x100UL);
	EXPECT_EQ(encode_vn_id(3), 0x400UL);
	EXPECT_EQ(decode_vn_id(0x400 | VMAP_FLAG_RAM), 3u);
	EXPECT_EQ(decode_vn_id(VMAP_FLAG_RAM | VMAP_FLAG_BLOCK), vmap_node_count) << "nothing encoded";
	int warns = host_warn_count();
	EXPECT_EQ(encode_vn_id(4), 0UL);
	EXPECT_EQ(decode_vn_id(0x900), vmap_node_count);
	EXPECT_EQ(host_warn_count(), warns + 2);
}

TEST_F(VmapTest, EarlyAreasBecomeBusyAndTheRestFree)
{
	static struct vm_struct e2 = {nullptr, (void *)(VMALLOC_START + 0x10000), 0x3000, 0};
	static struct vm_struct e1 = {&e2, (void *)VMALLOC_START, 0x2000, 0};
	reset(1, &e1);
	auto busy = busy_ranges();
	ASSERT_EQ(busy.size(), 2u);
	EXPECT_EQ(find_vmap_area(VMALLOC_START + 0x10001)->vm, &e2);
	auto fr = check_free_tree();
	ASSERT_EQ(fr.size(), 3u);
	EXPECT_EQ(fr[0], std::make_pair(1UL, VMALLOC_START));
	EXPECT_EQ(fr[1], std::make_pair(VMALLOC_START + 0x2000, VMALLOC_START + 0x10000));
	EXPECT_EQ(fr[2], std::make_pair(VMALLOC_START + 0x13000, ~0UL));
	check_partition();
	// Early areas are never freed: drop them from the busy trees before teardown.
	for (auto &r : busy)
		kmem_cache_free(vmap_area_cache, find_unlink_vmap_area(r.first));
}
