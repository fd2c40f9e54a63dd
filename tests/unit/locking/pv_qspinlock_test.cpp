// Paravirtual slow path with recorded waits and kicks: a queue head that
// gives up spinning hashes itself and marks the lock slow; the unlock kicks
// exactly that CPU and frees the entry; a corrupted lock byte warns.
#include <gtest/gtest.h>

#include <sched.h>
#include <atomic>

#include <vorex/debug_locks.h>
#include <vorex/smp.h>
#include <vorex/spinlock.h>

#include "lock_test_util.h"

namespace {

int kicks[HOST_NR_CPUS];
int waits[HOST_NR_CPUS];
bool kick_pending[HOST_NR_CPUS];

// Blocks while *ptr == val, until kicked (a kick before the wait is kept).
void fake_wait(u8 *ptr, u8 val)
{
	int cpu = raw_smp_processor_id();

	__atomic_fetch_add(&waits[cpu], 1, __ATOMIC_SEQ_CST);
	while (__atomic_load_n(ptr, __ATOMIC_ACQUIRE) == val &&
	       !__atomic_exchange_n(&kick_pending[cpu], false, __ATOMIC_SEQ_CST))
		sched_yield();
}

void fake_kick(int cpu)
{
	__atomic_fetch_add(&kicks[cpu], 1, __ATOMIC_SEQ_CST);
	__atomic_store_n(&kick_pending[cpu], true, __ATOMIC_SEQ_CST);
}

int load(int *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }

} // namespace

void install_fake_pv(void)
{
	static bool hashed;

	if (!hashed) {
		__pv_init_lock_hash();
		hashed = true;
	}
	for (int i = 0; i < HOST_NR_CPUS; i++)
		kicks[i] = waits[i] = kick_pending[i] = 0;
	pv_ops.lock.queued_spin_lock_slowpath = __pv_queued_spin_lock_slowpath;
	pv_ops.lock.queued_spin_unlock = PV_CALLEE_SAVE(__pv_queued_spin_unlock);
	pv_ops.lock.wait = fake_wait;
	pv_ops.lock.kick = fake_kick;
}

namespace {

TEST(PvQspinlock, SlowUnlockKicksTheHashedHeadAndFreesItsEntry)
{
	pv_ops_saver restore;
	install_fake_pv();
	EXPECT_FALSE(pv_is_native_spin_unlock());
	DEFINE_RAW_SPINLOCK(l);

	// More rounds than the hash has entries: a leaked entry would fill it.
	for (int round = 1; round <= 300; round++) {
		std::atomic<bool> got{false};

		host_set_cpu(1);
		raw_spin_lock(&l);
		std::thread b = on_cpu(2, [&] {
			raw_spin_lock(&l);
			got = true;
			raw_spin_unlock(&l);
		});
		// The head spun out its budget, hashed itself and halted.
		ASSERT_TRUE(wait_until([&] { return READ_ONCE(l.raw_lock.locked) == _Q_SLOW_VAL; }));
		ASSERT_TRUE(wait_until([&] { return load(&waits[2]) >= round; }));
		EXPECT_FALSE(got);

		raw_spin_unlock(&l);
		b.join();
		ASSERT_TRUE(got);
		ASSERT_EQ(load(&kicks[2]), round);
		ASSERT_EQ(lock_word(&l), 0u);
	}
	for (int cpu = 0; cpu < HOST_NR_CPUS; cpu++)
		if (cpu != 2)
			EXPECT_EQ(kicks[cpu], 0) << cpu;
}

TEST(PvQspinlock, CorruptedLockByteWarnsAndStaysUnchanged)
{
	pv_ops_saver restore;
	install_fake_pv();
	DEFINE_RAW_SPINLOCK(l);

	atomic_set(&l.raw_lock.val, 2);
	int warned = host_warn_count();
	raw_spin_unlock(&l);
	EXPECT_EQ(host_warn_count(), warned + 1);
	EXPECT_EQ(lock_word(&l), 2u);

	// Silenced lock warnings: the word is still left alone.
	debug_locks_silent = 1;
	raw_spin_unlock(&l);
	debug_locks_silent = 0;
	EXPECT_EQ(host_warn_count(), warned + 1);
	EXPECT_EQ(lock_word(&l), 2u);
}

} // namespace
