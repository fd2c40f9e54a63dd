// Counting semaphore: trylock's inverted sense, up() handing the unit to a
// queued sleeper, and a time limit running out.
#include <gtest/gtest.h>

#include <atomic>

#include <trace/events/lock.h>
#include <vorex/errno.h>
#include <vorex/list.h>
#include <vorex/sched.h>
#include <vorex/semaphore.h>

#include "lock_test_util.h"

namespace {

TEST(Semaphore, TrylockReturnsZeroOnSuccess)
{
	struct semaphore sem;
	sema_init(&sem, 2);

	EXPECT_EQ(down_trylock(&sem), 0);
	EXPECT_EQ(down_trylock(&sem), 0);
	EXPECT_EQ(down_trylock(&sem), 1);
	EXPECT_EQ(sem.count, 0u);
	up(&sem);
	EXPECT_EQ(sem.count, 1u);
	down(&sem);
	EXPECT_EQ(sem.count, 0u);
}

TEST(Semaphore, UpPassesTheUnitToTheFirstSleeper)
{
	host_lock_events_reset();
	for (int variant = 0; variant < 3; variant++) {
		DEFINE_SEMAPHORE(sem, 0);
		std::atomic<int> result{1};

		std::thread t = on_cpu(2, [&] {
			switch (variant) {
			case 0: down(&sem); result = 0; break;
			case 1: result = down_interruptible(&sem); break;
			case 2: result = down_timeout(&sem, MAX_SCHEDULE_TIMEOUT - 1); break;
			}
		});
		ASSERT_TRUE(wait_until([&] {
			unsigned long flags;
			raw_spin_lock_irqsave(&sem.lock, flags);
			bool queued = !list_empty(&sem.wait_list);
			raw_spin_unlock_irqrestore(&sem.lock, flags);
			return queued;
		}));
		up(&sem);
		t.join();
		EXPECT_EQ(result, 0) << variant;
		// The unit went to the sleeper, not into the count.
		EXPECT_EQ(sem.count, 0u) << variant;
		EXPECT_TRUE(list_empty(&sem.wait_list));
	}
	auto e = host_lock_events_get(2);
	EXPECT_EQ(e.begin, 3);
	EXPECT_EQ(e.end, 3);
	EXPECT_EQ(e.last_flags, 0u);
	EXPECT_EQ(e.last_ret, 0);
}

TEST(Semaphore, TimeoutRunsOutWithEtime)
{
	host_lock_events_reset();
	host_set_cpu(1);
	DEFINE_SEMAPHORE(sem, 0);

	EXPECT_EQ(down_timeout(&sem, 5), -ETIME);
	EXPECT_EQ(down_timeout(&sem, 0), -ETIME);
	EXPECT_TRUE(list_empty(&sem.wait_list));
	EXPECT_EQ(sem.count, 0u);
	EXPECT_EQ(host_lock_events_get(1).last_ret, -ETIME);

	up(&sem);
	EXPECT_EQ(down_timeout(&sem, 5), 0);
}

} // namespace
