// Shrinkers: how much of a cache each call asks to scan, in batches, and
// what it carries over to the next call.
#include <gtest/gtest.h>

#include <atomic>
#include <sched.h>
#include <thread>
#include <vector>

#include <vorex/rcupdate.h>
#include <vorex/shrinker.h>
#include <vorex/slab.h>
#include <vorex/vmstat.h>

#include "host_shim.h"

extern "C" int __cond_resched(void) { return 0; }
DEFINE_PER_CPU(struct vm_event_state, vm_event_states);

namespace {

struct fake_cache {
	unsigned long count;		  // what count_objects reports
	std::vector<unsigned long> scans; // nr_to_scan of each scan_objects call
	unsigned long scan_result = 0;	  // 0: the number scanned
	unsigned long scanned_cap = ~0UL; // lowers nr_scanned
};

unsigned long count_cb(struct shrinker *s, struct shrink_control *sc)
{
	return static_cast<fake_cache *>(s->private_data)->count;
}

unsigned long scan_cb(struct shrinker *s, struct shrink_control *sc)
{
	auto *c = static_cast<fake_cache *>(s->private_data);
	EXPECT_EQ(sc->nr_scanned, sc->nr_to_scan);
	c->scans.push_back(sc->nr_to_scan);
	if (sc->nr_scanned > c->scanned_cap)
		sc->nr_scanned = c->scanned_cap;
	return c->scan_result ? c->scan_result : sc->nr_scanned;
}

struct shrinker *make(fake_cache *c, long batch, int seeks)
{
	struct shrinker *s = shrinker_alloc(0, "test-%d", 1);
	EXPECT_NE(s, nullptr);
	s->count_objects = count_cb;
	s->scan_objects = scan_cb;
	s->private_data = c;
	s->batch = batch;
	s->seeks = seeks;
	shrinker_register(s);
	return s;
}

} // namespace

TEST(Shrinker, ScanArithmetic)
{
	struct {
		const char *name;
		unsigned long count;
		long batch;
		int seeks;
		int priority;
		long deferred_before;
		unsigned long scan_result;
		unsigned long scanned_cap;
		std::vector<unsigned long> scans;
		long deferred_after;
		unsigned long freed;
	} cases[] = {
		// 100 >> 12 is 0: nothing to scan (0 >= 100 and 0 >= 128 fail), nothing deferred.
		{"light pressure", 100, 0, 2, 12, 0, 0, ~0UL, {}, 0, 0},
		// delta 200, capped at 2 x 100: one batch of 128; 72 is below batch and cache: deferred.
		{"full pressure", 100, 0, 2, 0, 0, 0, ~0UL, {128}, 72, 128},
		// seeks 0: half the cache whatever the priority; below batch and cache: deferred.
		{"free objects", 100, 0, 0, 12, 0, 0, ~0UL, {}, 50, 0},
		// A cache smaller than a batch is scanned whole when the pressure asks for all of it.
		{"small cache", 50, 0, 2, 0, 0, 0, ~0UL, {100}, 0, 100},
		// Deferred work is taken in (72 >> 0) + 200 -> capped 200.
		{"deferred taken", 100, 0, 2, 0, 72, 0, ~0UL, {128}, 144, 128},
		// Own batch size: 1000 >> 2 x 4 / 2 = 500 in batches of 200; 100 left over.
		{"own batch", 1000, 200, 2, 2, 0, 0, ~0UL, {200, 200}, 100, 400},
		// A stop keeps what was not done as deferred work.
		{"stop", 100, 0, 2, 0, 0, SHRINK_RESULT_STOP, ~0UL, {128}, 200, 0},
		// The shrinker lowers nr_scanned: the loop goes on until the rest is small.
		{"short scans", 1000, 100, 2, 3, 0, 7, 60, {100, 100, 100}, 70, 21},
	};
	for (auto &c : cases) {
		fake_cache cache{c.count};
		cache.scan_result = c.scan_result;
		cache.scanned_cap = c.scanned_cap;
		struct shrinker *s = make(&cache, c.batch, c.seeks);
		atomic_long_set(&s->nr_deferred[0], c.deferred_before);
		unsigned long slabs_scanned = per_cpu(vm_event_states, 0).event[SLABS_SCANNED];

		unsigned long freed = shrink_slab(GFP_KERNEL, 0, nullptr, c.priority);

		EXPECT_EQ(cache.scans, c.scans) << c.name;
		EXPECT_EQ(atomic_long_read(&s->nr_deferred[0]), c.deferred_after) << c.name;
		EXPECT_EQ(freed, c.freed) << c.name;
		unsigned long scanned = 0;
		for (unsigned long n : cache.scans)
			if (c.scan_result != SHRINK_RESULT_STOP)
				scanned += std::min(n, c.scanned_cap);
		EXPECT_EQ(per_cpu(vm_event_states, 0).event[SLABS_SCANNED] - slabs_scanned, scanned) << c.name;
		shrinker_free(s);
	}
}

TEST(Shrinker, EmptyCachesCountZero)
{
	fake_cache a{SHRINK_RESULT_EMPTY}, b{0}, c{10};
	struct shrinker *sa = make(&a, 0, 2), *sb = make(&b, 0, 2), *sc = make(&c, 0, 2);
	EXPECT_EQ(shrink_slab(GFP_KERNEL, 0, nullptr, 0), 20UL);
	EXPECT_TRUE(a.scans.empty());
	EXPECT_TRUE(b.scans.empty());
	shrinker_free(sa);
	shrinker_free(sb);
	shrinker_free(sc);
	shrinker_free(nullptr);
}

TEST(Shrinker, RegistrationAndRemoval)
{
	// Only shrinkers made by shrinker_alloc are registered.
	struct shrinker fixed = {};
	fake_cache c{10};
	fixed.count_objects = count_cb;
	fixed.scan_objects = scan_cb;
	fixed.private_data = &c;
	testing::internal::CaptureStderr();
	shrinker_register(&fixed);
	EXPECT_NE(testing::internal::GetCapturedStderr().find(
			  "Must use shrinker_alloc() to dynamically allocate the shrinker"),
		  std::string::npos);
	EXPECT_EQ(fixed.flags & SHRINKER_ON_LIST, 0u);
	EXPECT_EQ(shrink_slab(GFP_KERNEL, 0, nullptr, 0), 0UL);

	// A freed shrinker is no longer asked; allocation failures leave nothing behind.
	struct shrinker *s = make(&c, 0, 0);
	EXPECT_EQ(s->flags, SHRINKER_DYNAMIC | SHRINKER_ON_LIST);
	EXPECT_EQ(s->seeks, 0);
	shrinker_free(s);
	EXPECT_EQ(shrink_slab(GFP_KERNEL, 0, nullptr, 0), 0UL);
	// The record is freed after a grace period: let that happen before counting.
	rcu_barrier();

	long live = host_kmalloc_live();
	host_fail_alloc_after(1);
	EXPECT_EQ(shrinker_alloc(0, "x"), nullptr);
	host_fail_alloc_after(-1);
	EXPECT_EQ(host_kmalloc_live(), live);
}

TEST(Shrinker, FreeWaitsForARunningScan)
{
	static std::atomic<bool> in_scan, release;
	in_scan = false;
	release = false;
	struct shrinker *s = shrinker_alloc(0, "slow");
	ASSERT_NE(s, nullptr);
	s->count_objects = [](struct shrinker *, struct shrink_control *) -> unsigned long { return 10; };
	s->scan_objects = [](struct shrinker *, struct shrink_control *sc) -> unsigned long {
		in_scan = true;
		while (!release)
			sched_yield();
		return sc->nr_to_scan;
	};
	shrinker_register(s);

	std::thread scanner([] { shrink_slab(GFP_KERNEL, 0, nullptr, 0); });
	while (!in_scan)
		sched_yield();

	std::atomic<bool> entered{false}, done{false};
	std::thread freer([&] {
		entered = true;
		shrinker_free(s);
		done = true;
	});
	while (!entered)
		sched_yield();
	for (int i = 0; i < 1000; i++)
		sched_yield();
	// However long the scan takes, the shrinker is not freed under it.
	EXPECT_FALSE(done);
	release = true;
	scanner.join();
	freer.join();
	EXPECT_TRUE(done);
}
