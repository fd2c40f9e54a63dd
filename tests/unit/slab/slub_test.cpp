// The object allocator's slabs on the real page allocator (host memory map
// of the page-allocator fixture). Caches are assembled here the way cache
// creation does it: geometry from calculate_sizes, one node record,
// per-CPU slab records with tid = CPU number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "../page_alloc/page_alloc_fixture.h"
#include "../../../mm/slab.h"
#include "host_shim.h"

#include <vorex/cpumask.h>
#include <vorex/err.h>
#include <vorex/irq_work.h>
#include <vorex/rcupdate.h>

// What the slab code reaches of the rest of the system on the host: no
// vmalloc area (base 0 is below every host address), CX16 chosen per test,
// no deferred console.
unsigned long vmalloc_base = ~0UL;
bool boot_cpu_has(unsigned int) { return true; }
bool is_printk_legacy_deferred(void) { return false; }

constexpr int TEST_CACHES = 4;
constexpr int TEST_CPUS = 3;

DEFINE_PER_CPU_ALIGNED(struct kmem_cache_cpu, test_cpu_slab[TEST_CACHES]);

namespace {

struct test_cache {
	struct kmem_cache s;
	struct kmem_cache_node node;
};

test_cache caches[TEST_CACHES];

void set_present_cpus(unsigned int n)
{
	memset(&__cpu_present_mask, 0, sizeof(__cpu_present_mask));
	for (unsigned int cpu = 0; cpu < n; cpu++)
		__cpu_present_mask.bits[cpu / 64] |= 1UL << (cpu % 64);
}

unsigned int floor_log2(unsigned int x) { return 31 - __builtin_clz(x); }

/* Geometry only: what creation derives from size, align, flags, ctor and args. */
bool geometry(struct kmem_cache *s, unsigned int size, unsigned int align, slab_flags_t flags, void (*ctor)(void *),
	      struct kmem_cache_args args = {})
{
	memset(s, 0, sizeof(*s));
	s->name = "test";
	s->object_size = size;
	s->align = align;
	s->flags = flags;
	s->ctor = ctor;
	if (!calculate_sizes(&args, s))
		return false;
	set_min_partial(s, floor_log2(s->size) / 2);
	set_cpu_partial(s);
	return true;
}

struct kmem_cache *make_cache(int idx, const char *name, unsigned int size, slab_flags_t flags = 0,
			      void (*ctor)(void *) = nullptr, bool cmpxchg_double = true)
{
	test_cache *tc = &caches[idx];
	struct kmem_cache *s = &tc->s;

	EXPECT_TRUE(geometry(s, size, 8, flags, ctor));
	s->name = name;
	s->random = 0x5eed0fdeadbeef00ull + idx;
	s->refcount = 1;
	if (cmpxchg_double)
		s->flags |= __CMPXCHG_DOUBLE;
	spin_lock_init(&tc->node.list_lock);
	INIT_LIST_HEAD(&tc->node.partial);
	tc->node.nr_partial = 0;
	tc->node.barn = nullptr;
	s->node[0] = &tc->node;
	s->cpu_slab = &test_cpu_slab[idx];
	for (int cpu = 0; cpu < HOST_NR_CPUS; cpu++) {
		struct kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);
		memset(c, 0, sizeof(*c));
		c->tid = cpu;
	}
	return s;
}

struct kmem_cache_cpu *cpu_rec(struct kmem_cache *s, int cpu) { return per_cpu_ptr(s->cpu_slab, cpu); }

/* Every CPU's slab and chain back to the node list. */
void flush_cpus(struct kmem_cache *s)
{
	for (int cpu = 0; cpu < TEST_CPUS; cpu++) {
		host_set_cpu(cpu);
		flush_this_cpu_slab(s);
	}
	host_set_cpu(0);
}

/* Node partial slabs; checks each is on the list, unfrozen and has free objects. */
std::vector<struct slab *> node_partials(struct kmem_cache *s)
{
	std::vector<struct slab *> v;
	for (struct slab *slab : list_entries(&s->node[0]->partial, &slab::slab_list)) {
		EXPECT_TRUE(test_bit(SL_partial, &slab->flags.f));
		EXPECT_FALSE(slab->frozen);
		EXPECT_LT(slab->inuse, slab->objects);
		v.push_back(slab);
	}
	EXPECT_EQ(v.size(), s->node[0]->nr_partial);
	return v;
}

/* Returns the empty slabs of the node list to the page allocator; fails on live objects. */
void release_cache(struct kmem_cache *s)
{
	flush_cpus(s);
	for (struct slab *slab : node_partials(s)) {
		EXPECT_EQ(slab->inuse, 0u) << s->name;
		list_del(&slab->slab_list);
		s->node[0]->nr_partial--;
		__free_slab(s, slab);
	}
}

unsigned long free_now() { return walk_free_pages() + pcp_pages(); }

/* Bytes counted as unreclaimable slab, every CPU's differential included. */
long slab_bytes()
{
	long x = atomic_long_read(&node_stat_totals[NR_SLAB_UNRECLAIMABLE_B]);
	for (int cpu = 0; cpu < HOST_NR_CPUS; cpu++)
		x += per_cpu_ptr(&test_nodestats, cpu)->vm_node_stat_diff[NR_SLAB_UNRECLAIMABLE_B];
	return x;
}

class Slab : public ::testing::Test {
protected:
	void SetUp() override
	{
		test_mem_init();
		host_set_cpu(0);
		set_present_cpus(4);
		system_has_cmpxchg128 = true;
		slub_min_order = 0;
		slub_max_order = 3;
		slub_min_objects = 0;
		baseline = free_now();
	}
	void TearDown() override { host_set_cpu(0); }
	unsigned long baseline = 0;
};

/* Geometry: layout, order, objects and partial limits. */
void ctor_nop(void *) {}

TEST(SlabGeometry, Table)
{
	struct row {
		unsigned int size, align;
		slab_flags_t flags;
		bool ctor;
		struct kmem_cache_args args;
		unsigned int inuse, offset, slot, order, objects, min_order, min_objects;
		unsigned long min_partial;
		unsigned int cpu_partial, cpu_partial_slabs;
	} rows[] = {
		// plain 64-byte objects: pointer in the middle, no remainder at order 0
		{64, 8, 0, false, {}, 64, 32, 64, 0, 64, 0, 64, 5, 120, 4},
		// 24 bytes keep the pointer at 8
		{24, 8, 0, false, {}, 24, 8, 24, 0, 170, 0, 170, 5, 120, 2},
		// a constructor, poisoning or type-safe-by-RCU move it after the object
		{24, 8, 0, true, {}, 24, 24, 32, 0, 128, 0, 128, 5, 120, 2},
		{64, 8, SLAB_POISON, false, {}, 64, 64, 72, 0, 56, 0, 56, 5, 120, 5},
		{40, 8, SLAB_TYPESAFE_BY_RCU, false, {}, 40, 40, 48, 0, 85, 0, 85, 5, 120, 3},
		// ... unless the creator names an offset
		{40, 8, SLAB_TYPESAFE_BY_RCU, false, {0, 0, 0, 16, true, nullptr, 0}, 40, 16, 40, 0, 102, 0, 102, 5, 120, 3},
		// red zones move it out only for objects smaller than a pointer
		{4, 8, SLAB_RED_ZONE, false, {}, 8, 8, 16, 0, 256, 0, 256, 5, 120, 1},
		{16, 8, SLAB_RED_ZONE, false, {}, 16, 8, 16, 0, 256, 0, 256, 5, 120, 1},
		// alignment pads the slot
		{100, 64, 0, false, {}, 104, 48, 128, 0, 32, 0, 32, 5, 120, 8},
		// two-page objects: at least four per slab within the maximum order
		{8192, 8, 0, false, {}, 8192, 4096, 8192, 3, 4, 1, 1, 6, 6, 3},
		// 1000-byte objects: 16 per slab wanted, order 2 leaves 384 (< 1024)
		{1000, 8, 0, false, {}, 1000, 496, 1000, 2, 16, 0, 4, 5, 52, 7},
	};
	set_present_cpus(4);
	slub_min_order = 0;
	slub_max_order = 3;
	slub_min_objects = 0;
	for (auto &r : rows) {
		struct kmem_cache s;
		SCOPED_TRACE(testing::Message() << "size " << r.size << " flags " << r.flags << " ctor " << r.ctor);
		ASSERT_TRUE(geometry(&s, r.size, r.align, r.flags, r.ctor ? ctor_nop : nullptr, r.args));
		EXPECT_EQ(s.inuse, r.inuse);
		EXPECT_EQ(s.offset, r.offset);
		EXPECT_EQ(s.size, r.slot);
		EXPECT_EQ(oo_order(s.oo), r.order);
		EXPECT_EQ(oo_objects(s.oo), r.objects);
		EXPECT_EQ(oo_order(s.min), r.min_order);
		EXPECT_EQ(oo_objects(s.min), r.min_objects);
		EXPECT_EQ(s.min_partial, r.min_partial);
		EXPECT_EQ(s.cpu_partial, r.cpu_partial);
		EXPECT_EQ(s.cpu_partial_slabs, r.cpu_partial_slabs);
		EXPECT_EQ(s.oo.x, (r.order << 16) | r.objects);
	}
}

TEST(SlabGeometry, OrderFromSettingsAndCpus)
{
	struct row {
		unsigned int size, cpus, min_objects, min_order, max_order;
		int order;
	} rows[] = {
		{700, 4, 8, 0, 3, 1},   // 8 x 700 needs order 1; 8192 % 700 = 492 <= 512
		{700, 4, 0, 0, 3, 2},   // 16 objects: order 2, 23 per slab
		{64, 4, 0, 0, 3, 0},
		{64, 1, 0, 0, 3, 0},    // one CPU counts as nr_cpu_ids
		{64, 4, 0, 5, 5, 5},    // a raised minimum order
		{8, 4, 0, 10, 10, 5},   // 15-bit object count: one order below 8 x 32767 bytes
		{40000, 4, 0, 0, 3, 4}, // no order within the maximum: the object's own order
	};
	unsigned int saved_ids = nr_cpu_ids;
	for (auto &r : rows) {
		SCOPED_TRACE(testing::Message() << "size " << r.size << " cpus " << r.cpus);
		set_present_cpus(r.cpus);
		nr_cpu_ids = r.cpus == 1 ? 1 : saved_ids;
		slub_min_objects = r.min_objects;
		slub_min_order = r.min_order;
		slub_max_order = r.max_order;
		EXPECT_EQ(calculate_order(r.size), r.order);
	}
	nr_cpu_ids = saved_ids;
	slub_min_objects = 0;
	slub_min_order = 0;
	slub_max_order = 3;
	set_present_cpus(4);

	// Partial limits of a 700-byte slot at order 1: 11 objects, 52 per CPU, 10 slabs.
	struct kmem_cache s = {};
	s.size = 700;
	s.oo = oo_make(1, 700);
	set_cpu_partial(&s);
	EXPECT_EQ(oo_objects(s.oo), 11u);
	EXPECT_EQ(s.cpu_partial, 52u);
	EXPECT_EQ(s.cpu_partial_slabs, 10u);
	EXPECT_EQ(oo_objects(oo_make(2, 700)), 23u);
}

/* Free pointers: stored encoded, never zero, decoded by the same XOR. */
TEST_F(Slab, FreePointersAreEncodedAndNeverZero)
{
	std::set<unsigned long> list_ends;
	for (int i = 0; i < 2; i++) {
		struct kmem_cache *s = make_cache(i, i ? "b" : "a", 64);
		void *obj = kmem_cache_alloc_noprof(s, GFP_KERNEL);
		ASSERT_NE(obj, nullptr);
		struct kmem_cache_cpu *c = cpu_rec(s, 0);
		char *base = static_cast<char *>(slab_address(c->slab));
		unsigned int n = 0;
		for (void *p = c->freelist; p; n++) {
			unsigned long addr = reinterpret_cast<unsigned long>(p) + s->offset;
			unsigned long raw = *reinterpret_cast<unsigned long *>(addr);
			ASSERT_NE(raw, 0ul);
			void *next = reinterpret_cast<void *>(raw ^ s->random ^ __builtin_bswap64(addr));
			if (next) {
				ASSERT_GE(static_cast<char *>(next), base);
				ASSERT_EQ((static_cast<char *>(next) - base) % s->size, 0);
				ASSERT_NE(raw, reinterpret_cast<unsigned long>(next)) << "stored in the clear";
			} else {
				list_ends.insert(raw);
			}
			p = next;
		}
		EXPECT_EQ(n, oo_objects(s->oo) - 1);
		kmem_cache_free(s, obj);
		release_cache(s);
	}
	EXPECT_EQ(list_ends.size(), 2u) << "the encoded end of a list depends on the slot";
	EXPECT_EQ(free_now(), baseline);
}

TEST_F(Slab, FreeingTheListHeadTwiceIsFatal)
{
	struct kmem_cache *s = make_cache(0, "a", 64);
	void *obj = kmem_cache_alloc_noprof(s, GFP_KERNEL);
	ASSERT_NE(obj, nullptr);
	kmem_cache_free(s, obj);
	EXPECT_DEATH(kmem_cache_free(s, obj), "kernel BUG");
	release_cache(s);
}

/*
 * Random allocations and frees on three CPUs against a set of live
 * objects, with the 16-byte compare-exchange or its emulation on the CPU
 * lists, and the locked compare-exchange or the bit lock on the slabs.
 */
class SlabModel : public Slab, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(SlabModel, AllocFreeAgainstLiveSet)
{
	system_has_cmpxchg128 = std::get<0>(GetParam());
	struct kmem_cache *s = make_cache(0, "model", 48, 0, nullptr, std::get<1>(GetParam()));
	std::mt19937 rng(12345);
	std::map<char *, unsigned int> live;
	unsigned int serial = 0;

	for (int step = 0; step < 20000; step++) {
		host_set_cpu(rng() % TEST_CPUS);
		if (live.empty() || rng() % 100 < 55) {
			char *p = static_cast<char *>(kmem_cache_alloc_noprof(s, GFP_KERNEL));
			ASSERT_NE(p, nullptr);
			ASSERT_EQ(live.count(p), 0u) << "handed out twice";
			struct slab *slab = virt_to_slab(p);
			ASSERT_NE(slab, nullptr);
			ASSERT_EQ(slab->slab_cache, s);
			ASSERT_EQ((p - static_cast<char *>(slab_address(slab))) % s->size, 0);
			ASSERT_LT(obj_to_index(s, slab, p), slab->objects);
			memset(p, 0, s->object_size);
			memcpy(p, &serial, sizeof(serial));
			memcpy(p + s->object_size - sizeof(serial), &serial, sizeof(serial));
			live[p] = serial++;
		} else {
			auto it = live.begin();
			std::advance(it, rng() % live.size());
			unsigned int a, b;
			memcpy(&a, it->first, sizeof(a));
			memcpy(&b, it->first + s->object_size - sizeof(b), sizeof(b));
			ASSERT_EQ(a, it->second) << "object overwritten while live";
			ASSERT_EQ(b, it->second);
			kmem_cache_free(s, it->first);
			live.erase(it);
		}
	}
	for (auto &[p, v] : live)
		kmem_cache_free(s, p);
	release_cache(s);
	EXPECT_EQ(free_now(), baseline);
	EXPECT_EQ(slab_bytes(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cmpxchg, SlabModel,
			 ::testing::Combine(::testing::Bool(), ::testing::Bool()),
			 [](const auto &info) {
				 return std::string(std::get<0>(info.param) ? "Cx16" : "Emu") +
					(std::get<1>(info.param) ? "Locked" : "BitLock");
			 });

/* Full slabs, per-CPU chains, spills and empty slabs returned. */
TEST_F(Slab, PartialChainsSpillAndEmptySlabsReturn)
{
	struct kmem_cache *s = make_cache(0, "p", 64);
	ASSERT_EQ(oo_objects(s->oo), 64u);
	ASSERT_EQ(s->cpu_partial_slabs, 4u);
	ASSERT_EQ(s->min_partial, 5u);

	// Twelve full slabs, on no list once CPU 0 lets go of the last.
	std::map<struct slab *, std::vector<void *>> by_slab;
	std::vector<struct slab *> order;
	for (int i = 0; i < 12 * 64; i++) {
		void *p = kmem_cache_alloc_noprof(s, GFP_KERNEL);
		ASSERT_NE(p, nullptr);
		struct slab *slab = virt_to_slab(p);
		if (!by_slab.count(slab))
			order.push_back(slab);
		by_slab[slab].push_back(p);
	}
	ASSERT_EQ(order.size(), 12u);
	flush_cpus(s);
	EXPECT_EQ(s->node[0]->nr_partial, 0ul);

	auto free_one = [&](int k) {
		void *p = by_slab[order[k]].back();
		by_slab[order[k]].pop_back();
		kmem_cache_free(s, p);
	};

	// The first free into a full slab parks it on the freeing CPU's chain.
	host_set_cpu(1);
	for (int k = 0; k < 4; k++)
		free_one(k);
	EXPECT_EQ(cpu_rec(s, 1)->partial, order[3]);
	EXPECT_EQ(order[3]->slabs, 4);
	EXPECT_EQ(s->node[0]->nr_partial, 0ul);
	// A fifth: the full chain moves to the node list, a new one starts.
	free_one(4);
	EXPECT_EQ(cpu_rec(s, 1)->partial, order[4]);
	EXPECT_EQ(order[4]->slabs, 1);
	auto node = node_partials(s);
	ASSERT_EQ(node.size(), 4u);
	EXPECT_EQ(node[0], order[3]); // appended from the chain's head
	EXPECT_EQ(node[3], order[0]);

	// Emptied while the node holds fewer than min_partial: kept, empty.
	host_set_cpu(2);
	while (!by_slab[order[0]].empty())
		free_one(0);
	EXPECT_TRUE(PageSlab(slab_page(order[0])));
	EXPECT_EQ(order[0]->inuse, 0u);
	EXPECT_EQ(s->node[0]->nr_partial, 4ul);

	// Four more onto CPU 1's chain; the next spills them: eight on the node.
	host_set_cpu(1);
	for (int k = 5; k < 9; k++)
		free_one(k);
	EXPECT_EQ(s->node[0]->nr_partial, 8ul);

	// Emptied with min_partial or more on the node: back to the page allocator.
	host_set_cpu(2);
	unsigned long before = free_now();
	while (!by_slab[order[1]].empty())
		free_one(1);
	EXPECT_FALSE(PageSlab(slab_page(order[1])));
	EXPECT_EQ(s->node[0]->nr_partial, 7ul);
	EXPECT_EQ(free_now(), before + 1);

	for (auto &[slab, objs] : by_slab)
		for (void *p : objs)
			kmem_cache_free(s, p);
	release_cache(s);
	EXPECT_EQ(free_now(), baseline);
}

/* A CPU slab that others freed into goes to the node list's tail; one without, to its head. */
TEST_F(Slab, DeactivationPlacesByRemoteFrees)
{
	struct kmem_cache *s = make_cache(0, "d", 64);
	std::vector<void *> objs;
	auto take = [&](int cpu, int n) {
		host_set_cpu(cpu);
		for (int i = 0; i < n; i++)
			objs.push_back(kmem_cache_alloc_noprof(s, GFP_KERNEL));
		return virt_to_slab(objs.back());
	};
	struct slab *y = take(2, 10);
	struct slab *z = take(1, 10);
	struct slab *x = take(0, 64);
	ASSERT_TRUE(x != y && y != z && x != z);

	// X (full) on the node list through CPU 0's chain.
	host_set_cpu(0);
	flush_this_cpu_slab(s);
	kmem_cache_free(s, objs.back());
	objs.pop_back();
	flush_this_cpu_slab(s);
	ASSERT_EQ(node_partials(s), std::vector<struct slab *>{x});

	// CPU 0 frees into CPU 2's slab Y: Y goes to the tail.
	kmem_cache_free(s, objs[0]);
	objs.erase(objs.begin());
	host_set_cpu(2);
	flush_this_cpu_slab(s);
	EXPECT_EQ(node_partials(s), (std::vector<struct slab *>{x, y}));

	// Z had no remote frees: the head.
	host_set_cpu(1);
	flush_this_cpu_slab(s);
	EXPECT_EQ(node_partials(s), (std::vector<struct slab *>{z, x, y}));

	host_set_cpu(0);
	for (void *p : objs)
		kmem_cache_free(s, p);
	release_cache(s);
	EXPECT_EQ(free_now(), baseline);
}

/* Bulk allocation is all or nothing when pages run out. */
TEST_F(Slab, BulkAllocIsAllOrNothingUnderPageShortage)
{
	struct kmem_cache *s = make_cache(0, "dma", 512, SLAB_CACHE_DMA);
	ASSERT_TRUE(s->allocflags & __GFP_DMA);
	ASSERT_GT(oo_order(s->oo), 0u);

	// Take every page of the DMA zone, then give a few back.
	std::vector<struct page *> held;
	for (;;) {
		struct page *page = alloc_pages(GFP_KERNEL | __GFP_DMA | __GFP_NOWARN, 0);
		if (!page)
			break;
		held.push_back(page);
	}
	ASSERT_GT(held.size(), 8u);
	for (int i = 0; i < 3; i++) {
		__free_pages(held.back(), 0);
		held.pop_back();
	}
	drain_all_pages(nullptr);

	// 200 objects need 25 single-page slabs: nothing is allocated.
	void *p[200] = {};
	EXPECT_EQ(kmem_cache_alloc_bulk_noprof(s, GFP_KERNEL | __GFP_NOWARN, 200, p), 0);
	flush_cpus(s);
	for (struct slab *slab : node_partials(s))
		EXPECT_EQ(slab->inuse, 0u) << "objects of a failed bulk request stay allocated";

	// One slab's worth succeeds, from the fallback order, all distinct.
	ASSERT_EQ(oo_objects(s->min), 8u);
	ASSERT_EQ(kmem_cache_alloc_bulk_noprof(s, GFP_KERNEL | __GFP_NOWARN, 8, p), 8);
	std::set<void *> distinct(p, p + 8);
	EXPECT_EQ(distinct.size(), 8u);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(virt_to_slab(p[i])->slab_cache, s);
	kmem_cache_free_bulk(s, 8, p);

	release_cache(s);
	for (struct page *page : held)
		__free_pages(page, 0);
	EXPECT_EQ(free_now(), baseline);
}

/* Bulk free groups objects per slab, from several slabs (and, without a cache, several caches) in mixed order. */
TEST_F(Slab, BulkFreeOfMixedSlabs)
{
	for (bool no_cache : {false, true}) {
		SCOPED_TRACE(no_cache ? "no cache given" : "cache given");
		struct kmem_cache *s = make_cache(0, "bf", 256);
		struct kmem_cache *t = make_cache(1, "bf2", 96);
		std::vector<void *> objs;
		for (unsigned int i = 0; i < 5 * oo_objects(s->oo); i++)
			objs.push_back(kmem_cache_alloc_noprof(s, GFP_KERNEL));
		if (no_cache)
			for (unsigned int i = 0; i < 3 * oo_objects(t->oo); i++)
				objs.push_back(kmem_cache_alloc_noprof(t, GFP_KERNEL));
		std::mt19937 rng(7);
		std::shuffle(objs.begin(), objs.end(), rng);
		host_set_cpu(1);
		kmem_cache_free_bulk(no_cache ? nullptr : s, objs.size(), objs.data());
		host_set_cpu(0);
		release_cache(s);
		release_cache(t);
		EXPECT_EQ(free_now(), baseline);
	}
}

/* A type-safe-by-RCU cache's slab pages wait for a grace period; other caches' do not. */
TEST_F(Slab, TypesafeByRcuSlabsWaitForAGracePeriod)
{
	for (slab_flags_t flags : {SLAB_TYPESAFE_BY_RCU, 0u}) {
		SCOPED_TRACE(flags ? "type-safe" : "plain");
		struct kmem_cache *s = make_cache(0, "rcu", 128, flags);
		s->min_partial = 0; // an empty slab is always returned
		void *p = kmem_cache_alloc_noprof(s, GFP_KERNEL);
		struct slab *slab = virt_to_slab(p);
		kmem_cache_free(s, p);
		rcu_read_lock();
		flush_this_cpu_slab(s);
		EXPECT_EQ(s->node[0]->nr_partial, 0ul);
		EXPECT_EQ(PageSlab(slab_page(slab)), flags != 0) << "returned inside a read-side section";
		rcu_read_unlock();
		rcu_barrier();
		EXPECT_FALSE(PageSlab(slab_page(slab)));
		EXPECT_EQ(free_now(), baseline);
	}
}

/* Freeing with the wrong cache, or something that is no slab object. */
TEST_F(Slab, WrongCacheAndNotASlabWarn)
{
	struct kmem_cache *a = make_cache(0, "cache-a", 64);
	struct kmem_cache *b = make_cache(1, "cache-b", 64);
	void *x = kmem_cache_alloc_noprof(a, GFP_KERNEL);
	int warns = host_warn_count();
	testing::internal::CaptureStderr();
	kmem_cache_free(b, x);
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_NE(testing::internal::GetCapturedStderr().find("cache_from_obj: Wrong slab cache. cache-b but object is from cache-a"),
		  std::string::npos);
	EXPECT_EQ(cpu_rec(a, 0)->freelist, x) << "freed to its real cache";

	struct page *page = alloc_pages(GFP_KERNEL, 0);
	ASSERT_NE(page, nullptr);
	warns = host_warn_count();
	testing::internal::CaptureStderr();
	kmem_cache_free(a, page_address(page));
	kmem_cache_free(a, page_address(page));
	EXPECT_EQ(host_warn_count(), warns + 1) << "warned once";
	EXPECT_NE(testing::internal::GetCapturedStderr().find("virt_to_cache: Object is not a Slab page!"), std::string::npos);
	EXPECT_EQ(page_ref_count(page), 1) << "not freed";
	__free_pages(page, 0);

	release_cache(a);
	release_cache(b);
	EXPECT_EQ(free_now(), baseline);
}

/* Lock-free frees: this CPU's slab at once, others deferred to interrupt work, large blocks leak. */
TEST_F(Slab, KfreeNolockDefersAndLeaksLargeBlocks)
{
	struct kmem_cache *s = make_cache(0, "nl", 64);
	host_set_cpu(1);
	void *remote = kmem_cache_alloc_noprof(s, GFP_KERNEL);
	host_set_cpu(0);
	void *local = kmem_cache_alloc_noprof(s, GFP_KERNEL);
	struct slab *rslab = virt_to_slab(remote);
	ASSERT_NE(rslab, virt_to_slab(local));

	kfree_nolock(local);
	EXPECT_EQ(cpu_rec(s, 0)->freelist, local);

	unsigned int inuse = rslab->inuse;
	void *before = rslab->freelist;
	kfree_nolock(remote);
	EXPECT_EQ(rslab->freelist, before) << "deferred, not freed in place";
	irq_work_run();
	EXPECT_EQ(rslab->freelist, remote);
	EXPECT_EQ(rslab->inuse, inuse - 1);

	struct page *page = alloc_pages(GFP_KERNEL | __GFP_COMP, 1);
	ASSERT_NE(page, nullptr);
	int warns = host_warn_count();
	testing::internal::CaptureStderr();
	kfree_nolock(page_address(page));
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_NE(testing::internal::GetCapturedStderr().find("large_kmalloc is not supported by kfree_nolock()"), std::string::npos);
	EXPECT_EQ(page_ref_count(page), 1) << "the block stays allocated";
	__free_pages(page, 1);

	kfree_nolock(nullptr);
	kfree_nolock(ZERO_SIZE_PTR);
	release_cache(s);
	EXPECT_EQ(free_now(), baseline);
}

/* The ordinary entry points never return the busy indication. */
TEST_F(Slab, BusyCpuLockGivesNullToOrdinaryCallers)
{
	struct kmem_cache *s = make_cache(0, "busy", 64);
	local_trylock_t *lock = &cpu_rec(s, 0)->lock;
	ASSERT_TRUE(local_trylock(lock));
	EXPECT_EQ(kmem_cache_alloc_noprof(s, 0), nullptr);
	EXPECT_EQ(slab_alloc_node(s, nullptr, GFP_NOWAIT & ~__GFP_KSWAPD_RECLAIM, NUMA_NO_NODE, 0, 64), nullptr);
	EXPECT_EQ(slab_alloc_nolock(s, 0, NUMA_NO_NODE, 0, 64), ERR_PTR(-EBUSY));
	local_unlock(lock);
	void *p = kmem_cache_alloc_noprof(s, 0);
	EXPECT_NE(p, nullptr) << "without reclaim bits, once the lock is free";
	kmem_cache_free(s, p);
	release_cache(s);
}

/* Constructors, __GFP_ZERO and init_on_alloc; the fallback order and random order. */
int ctor_calls;
void ctor_fill(void *p)
{
	ctor_calls++;
	memset(p, 0xc5, 40);
}

TEST_F(Slab, ZeroingRules)
{
	struct row {
		bool init_on_alloc, ctor;
		slab_flags_t flags;
		gfp_t gfp;
		bool zeroed;
	} rows[] = {
		{false, false, 0, 0, false},
		{false, false, 0, __GFP_ZERO, true},
		{false, true, 0, __GFP_ZERO, true},
		{true, true, 0, __GFP_ZERO, false},
		{true, false, 0, 0, true},
		{true, false, SLAB_TYPESAFE_BY_RCU, 0, false},
		{true, false, SLAB_TYPESAFE_BY_RCU, __GFP_ZERO, true},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(testing::Message() << "init_on_alloc " << r.init_on_alloc << " ctor " << r.ctor << " flags "
						<< r.flags << " gfp " << r.gfp);
		if (r.init_on_alloc)
			static_branch_enable(&init_on_alloc);
		else
			static_branch_disable(&init_on_alloc);
		struct kmem_cache *s = make_cache(0, "z", 40, r.flags, r.ctor ? ctor_fill : nullptr);
		// Dirty a slot first so that "not zeroed" is visible without a constructor.
		char *p = static_cast<char *>(kmem_cache_alloc_noprof(s, GFP_KERNEL));
		memset(p, 0xab, 40);
		kmem_cache_free(s, p);
		char *q = static_cast<char *>(kmem_cache_alloc_noprof(s, GFP_KERNEL | r.gfp));
		ASSERT_EQ(q, p);
		bool zero = std::all_of(q, q + 40, [](char ch) { return ch == 0; });
		EXPECT_EQ(zero, r.zeroed);
		kmem_cache_free(s, q);
		release_cache(s);
	}
	static_branch_disable(&init_on_alloc);
	EXPECT_EQ(free_now(), baseline);
}

TEST_F(Slab, FallbackOrderSlabTakesOnlyItsSlotsFromTheRandomOrder)
{
	struct kmem_cache *s = make_cache(0, "r", 1000, SLAB_CACHE_DMA, ctor_fill);
	ASSERT_EQ(oo_order(s->oo), 2u);
	unsigned int n = oo_objects(s->oo);
	std::vector<unsigned int> perm(n);
	for (unsigned int i = 0; i < n; i++)
		perm[i] = i;
	std::mt19937 rng(3);
	std::shuffle(perm.begin(), perm.end(), rng);
	for (auto &v : perm)
		v *= s->size;
	s->random_seq = perm.data();

	// Every fourth page of the DMA zone free, the rest held: no block above order 0.
	std::vector<struct page *> held;
	for (;;) {
		struct page *page = alloc_pages(GFP_KERNEL | __GFP_DMA | __GFP_NOWARN | __GFP_MEMALLOC, 0);
		if (!page)
			break;
		held.push_back(page);
	}
	ASSERT_GT(held.size(), 1024u);
	std::vector<struct page *> kept;
	for (struct page *page : held) {
		if (page_to_pfn(page) % 4 == 0)
			__free_pages(page, 0);
		else
			kept.push_back(page);
	}
	held.swap(kept);
	drain_all_pages(nullptr);

	ctor_calls = 0;
	void *obj = kmem_cache_alloc_noprof(s, GFP_KERNEL);
	ASSERT_NE(obj, nullptr);
	struct slab *slab = virt_to_slab(obj);
	EXPECT_EQ(slab_order(slab), 0u);
	EXPECT_EQ(slab->objects, oo_objects(s->min));
	EXPECT_EQ(ctor_calls, (int)oo_objects(s->min)) << "every object constructed once";

	char *base = static_cast<char *>(slab_address(slab));
	std::set<void *> seen{obj};
	for (void *p = cpu_rec(s, 0)->freelist; p;) {
		unsigned long addr = reinterpret_cast<unsigned long>(p) + s->offset;
		ASSERT_LT(static_cast<char *>(p), base + slab->objects * s->size) << "a slot the slab does not have";
		ASSERT_TRUE(seen.insert(p).second);
		p = reinterpret_cast<void *>(*reinterpret_cast<unsigned long *>(addr) ^ s->random ^
					     __builtin_bswap64(addr));
	}
	EXPECT_EQ(seen.size(), slab->objects);
	EXPECT_EQ(static_cast<unsigned char>(static_cast<char *>(obj)[0]), 0xc5);

	kmem_cache_free(s, obj);
	release_cache(s);
	s->random_seq = nullptr;
	for (struct page *page : held)
		__free_pages(page, 0);
	EXPECT_EQ(free_now(), baseline);
}

} // namespace
