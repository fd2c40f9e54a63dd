// The host stand-ins the tests above rely on must be strict themselves:
// a grace period waits for readers, callbacks wait for a grace period, and
// injected allocation failures happen exactly when asked.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "host_shim.h"

#include <vorex/rcupdate.h>
#include <vorex/slab.h>

namespace {

TEST(HostRcu, GracePeriodWaitsForReadersInside)
{
	std::atomic<int> phase{0};
	std::atomic<bool> synced{false};
	std::atomic<bool> early{false};

	std::thread reader([&] {
		rcu_read_lock();
		rcu_read_lock(); // nesting: only the outer unlock ends the section
		phase = 1;
		while (phase.load() != 2)
			std::this_thread::yield();
		for (int i = 0; i < 20000; i++) {
			if (synced.load())
				early = true;
			std::this_thread::yield();
		}
		rcu_read_unlock();
		for (int i = 0; i < 2000; i++) {
			if (synced.load())
				early = true;
			std::this_thread::yield();
		}
		rcu_read_unlock();
	});
	while (phase.load() != 1)
		std::this_thread::yield();
	std::thread updater([&] {
		phase = 2;
		synchronize_rcu();
		synced = true;
	});
	updater.join();
	reader.join();
	EXPECT_FALSE(early.load());
	EXPECT_TRUE(synced.load());
}

struct cb_rec {
	struct rcu_head head;
	std::atomic<int> *ran;
};

TEST(HostRcu, CallbacksRunAfterReadersAndBarrier)
{
	std::atomic<int> ran{0};
	std::atomic<bool> inside{false}, release{false};
	std::thread reader([&] {
		rcu_read_lock();
		inside = true;
		while (!release.load())
			std::this_thread::yield();
		rcu_read_unlock();
	});
	while (!inside.load())
		std::this_thread::yield();

	static cb_rec rec[3];
	for (auto &r : rec) {
		r.ran = &ran;
		call_rcu(&r.head, [](struct rcu_head *h) {
			reinterpret_cast<cb_rec *>(h)->ran->fetch_add(1);
		});
	}
	for (int i = 0; i < 20000; i++)
		std::this_thread::yield();
	EXPECT_EQ(ran.load(), 0) << "callback ran while a reader was inside";
	release = true;
	reader.join();
	rcu_barrier();
	EXPECT_EQ(ran.load(), 3);
}

TEST(HostSlab, FailureInjectionCtorAndZeroing)
{
	static int ctor_runs;
	struct kmem_cache *c = kmem_cache_create("host_test", 40, 64, 0, [](void *p) {
		memset(p, 0xab, 40);
		ctor_runs++;
	});
	void *a = kmem_cache_alloc(c, GFP_KERNEL);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ((unsigned long)a % 64, 0UL);
	EXPECT_EQ(static_cast<unsigned char *>(a)[39], 0xab);
	EXPECT_EQ(ctor_runs, 1);
	EXPECT_EQ(host_kmem_cache_live(c), 1);

	host_fail_alloc_after(2);
	void *b = kzalloc(100, GFP_KERNEL);
	void *d = kmem_cache_zalloc(c, GFP_KERNEL);
	EXPECT_EQ(kmalloc(8, GFP_KERNEL), nullptr);
	EXPECT_EQ(kmem_cache_alloc(c, GFP_KERNEL), nullptr);
	host_fail_alloc_after(-1);
	ASSERT_NE(b, nullptr);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(static_cast<unsigned char *>(b)[99], 0);
	EXPECT_EQ(static_cast<unsigned char *>(d)[0], 0);
	EXPECT_EQ(ksize(b), 100U);

	void *bulk[4];
	host_fail_alloc_after(3);
	EXPECT_EQ(kmem_cache_alloc_bulk(c, GFP_KERNEL, 4, bulk), 0);
	host_fail_alloc_after(-1);
	EXPECT_EQ(host_kmem_cache_live(c), 2);

	kfree(b);
	kfree(d); // kfree works on cache objects too
	kmem_cache_free(c, a);
	EXPECT_EQ(host_kmem_cache_live(c), 0);
	kmem_cache_destroy(c);
}

} // namespace
