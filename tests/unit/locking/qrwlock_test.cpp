// Queued reader-writer lock: the count word, a waiting writer against
// readers in task and interrupt context, and consistency under threads.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <trace/events/lock.h>
#include <vorex/preempt.h>
#include <vorex/spinlock.h>

#include "lock_test_util.h"

namespace {

unsigned int cnts(rwlock_t *l) { return (unsigned int)atomic_read(&l->raw_lock.cnts); }

TEST(QrwlockWord, ReadersWritersAndTrylocks)
{
	DEFINE_RWLOCK(l);

	// 512 readers count from bit 9 up, clear of the writer bits.
	for (int i = 0; i < 512; i++)
		read_lock(&l);
	EXPECT_EQ(cnts(&l), 512u * 0x200);
	EXPECT_FALSE(write_trylock(&l));
	EXPECT_TRUE(read_trylock(&l));
	EXPECT_EQ(cnts(&l), 513u * 0x200);
	for (int i = 0; i < 513; i++)
		read_unlock(&l);
	EXPECT_EQ(cnts(&l), 0u);

	// A writer holds the low byte; a failed read trylock gives its bias back.
	EXPECT_TRUE(write_trylock(&l));
	EXPECT_EQ(cnts(&l), 0xffu);
	EXPECT_FALSE(read_trylock(&l));
	EXPECT_FALSE(write_trylock(&l));
	EXPECT_EQ(cnts(&l), 0xffu);
	write_unlock(&l);
	EXPECT_EQ(cnts(&l), 0u);

	// A waiting-writer bit alone also refuses a read trylock.
	atomic_set(&l.raw_lock.cnts, 0x100);
	EXPECT_FALSE(read_trylock(&l));
	EXPECT_EQ(cnts(&l), 0x100u);
}

TEST(QrwlockWord, InterruptReaderPassesWaitingWriterTaskReaderQueues)
{
	DEFINE_RWLOCK(l);
	std::atomic<bool> w_got{false}, w_release{false}, task_got{false}, irq_got{false};

	host_lock_events_reset();
	host_set_cpu(1);
	read_lock(&l);

	std::thread w = on_cpu(2, [&] {
		write_lock(&l);
		w_got = true;
		while (!w_release)
			std::this_thread::yield();
		write_unlock(&l);
	});
	// The writer waits: waiting bit plus the one reader.
	ASSERT_TRUE(wait_until([&] { return cnts(&l) == 0x100u + 0x200; }));

	// A task-context reader queues behind the writer (bias given back).
	std::thread tr = on_cpu(3, [&] {
		read_lock(&l);
		task_got = true;
		read_unlock(&l);
	});
	ASSERT_TRUE(wait_until([&] { return host_lock_events_get(3).begin == 1; }));
	EXPECT_EQ(host_lock_events_get(3).last_flags, LCB_F_SPIN | LCB_F_READ);

	// A hard-interrupt reader on another CPU gets in at once.
	std::thread ir = on_cpu(4, [&] {
		__preempt_count_add(HARDIRQ_OFFSET);
		read_lock(&l);
		irq_got = true;
		read_unlock(&l);
		__preempt_count_sub(HARDIRQ_OFFSET);
	});
	ir.join();
	EXPECT_TRUE(irq_got);
	EXPECT_EQ(host_lock_events_get(4).begin, 0);
	EXPECT_FALSE(w_got);
	EXPECT_FALSE(task_got);

	// The writer gets the lock only once every reader has left.
	read_unlock(&l);
	ASSERT_TRUE(wait_until([&] { return w_got.load(); }));
	EXPECT_EQ(cnts(&l) & 0x1ffu, 0xffu);
	EXPECT_EQ(host_lock_events_get(2).last_flags, LCB_F_SPIN | LCB_F_WRITE);
	EXPECT_FALSE(task_got);

	w_release = true;
	w.join();
	tr.join();
	EXPECT_TRUE(task_got);
	EXPECT_EQ(cnts(&l), 0u);
	for (int cpu : {2, 3})
		EXPECT_EQ(host_lock_events_get(cpu).end, 1);
}

TEST(QrwlockThreads, WritersExcludeEveryone)
{
	const int nreaders = 4, nwriters = 4, iters = 10000;
	DEFINE_RWLOCK(l);
	long a = 0, b = 0;
	std::atomic<int> torn{0};
	std::vector<std::thread> threads;

	for (int t = 0; t < nwriters; t++)
		threads.push_back(on_cpu(1 + t, [&, t] {
			for (int i = 0; i < iters; i++) {
				unsigned long flags;
				if (i & 1) {
					write_lock_irqsave(&l, flags);
				} else {
					write_lock_bh(&l);
				}
				a++;
				WRITE_ONCE(b, READ_ONCE(b) + 1);
				if (i & 1)
					write_unlock_irqrestore(&l, flags);
				else
					write_unlock_bh(&l);
			}
		}));
	for (int t = 0; t < nreaders; t++)
		threads.push_back(on_cpu(1 + nwriters + t, [&] {
			for (int i = 0; i < iters; i++) {
				read_lock_guard g(&l);
				if (READ_ONCE(a) != READ_ONCE(b))
					torn++;
			}
		}));
	for (auto &th : threads)
		th.join();
	EXPECT_EQ(torn, 0);
	EXPECT_EQ(a, (long)nwriters * iters);
	EXPECT_EQ(cnts(&l), 0u);
}

} // namespace
