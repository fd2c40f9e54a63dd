// Queued spin lock: the lock word through pending, queueing and hand-over,
// the fifth nesting level, and mutual exclusion in every lock mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include <trace/events/lock.h>
#include <vorex/preempt.h>
#include <vorex/spinlock.h>

#include "lock_test_util.h"
#include "qspinlock.h"

namespace {

TEST(QspinlockWord, TailEncodesCpuPlusOneAndNodeIndex)
{
	struct {
		int cpu, idx;
		unsigned int tail;
	} cases[] = {
		{0, 0, 0x00040000}, {0, 3, 0x00070000}, {1, 2, 0x000a0000},
		{63, 1, 0x01010000}, {511, 3, 0x08030000},
	};
	for (auto &c : cases) {
		EXPECT_EQ(encode_tail(c.cpu, c.idx), c.tail) << c.cpu << "/" << c.idx;
		EXPECT_EQ(encode_tail(c.cpu, c.idx) & ~_Q_TAIL_MASK, 0u);
	}
	// Decoding finds that CPU's own node, distinct for every CPU and index.
	for (int cpu : {0, 1, 5, 63})
		for (int idx = 0; idx < MAX_NODES; idx++)
			EXPECT_EQ(decode_tail(encode_tail(cpu, idx)), &per_cpu_ptr(&qnodes[0], cpu)[idx].mcs);
	EXPECT_NE(decode_tail(encode_tail(1, 0)), decode_tail(encode_tail(2, 0)));
}

// A thread that takes the lock, reports it, and holds it until released.
struct holder {
	std::atomic<bool> got{false}, release{false};
	std::thread t;

	void start(int cpu, raw_spinlock_t *l)
	{
		t = on_cpu(cpu, [this, l] {
			raw_spin_lock(l);
			got = true;
			while (!release)
				std::this_thread::yield();
			raw_spin_unlock(l);
		});
	}
	void finish()
	{
		release = true;
		t.join();
	}
};

TEST(QspinlockWord, PendingWaiterThenQueueHandOver)
{
	pv_ops_saver restore;
	DEFINE_RAW_SPINLOCK(l);
	holder b, c, d;
	const unsigned int tail_c = encode_tail(3, 0), tail_d = encode_tail(4, 0);

	host_set_cpu(1);
	raw_spin_lock(&l);
	EXPECT_EQ(lock_word(&l), 0x001u);

	// Second waiter: pending, spinning on the word itself.
	b.start(2, &l);
	ASSERT_TRUE(wait_until([&] { return lock_word(&l) == 0x101u; }));
	// Third and fourth waiters queue; the tail names the last one.
	c.start(3, &l);
	ASSERT_TRUE(wait_until([&] { return lock_word(&l) == (tail_c | 0x101u); }));
	d.start(4, &l);
	ASSERT_TRUE(wait_until([&] { return lock_word(&l) == (tail_d | 0x101u); }));

	// Release: the pending waiter takes it and drops pending in one store.
	raw_spin_unlock(&l);
	ASSERT_TRUE(wait_until([&] { return b.got.load(); }));
	EXPECT_EQ(lock_word(&l), tail_d | 0x001u);
	EXPECT_FALSE(c.got);

	// The head (c) finds d behind it: locks, keeps the tail, hands over.
	b.finish();
	ASSERT_TRUE(wait_until([&] { return c.got.load(); }));
	EXPECT_EQ(lock_word(&l), tail_d | 0x001u);

	// The last head is alone: locking empties the queue in the same step.
	c.finish();
	ASSERT_TRUE(wait_until([&] { return d.got.load(); }));
	EXPECT_EQ(lock_word(&l), 0x001u);
	d.finish();
	EXPECT_EQ(lock_word(&l), 0u);

	// Only queued waiters emit events; the pending waiter emits none.
	EXPECT_EQ(host_lock_events_get(2).begin, 0);
	for (int cpu : {3, 4}) {
		auto e = host_lock_events_get(cpu);
		EXPECT_EQ(e.begin, 1);
		EXPECT_EQ(e.end, 1);
		EXPECT_EQ(e.last_flags, LCB_F_SPIN);
		EXPECT_EQ(e.last_ret, 0);
		EXPECT_EQ(per_cpu_ptr(&qnodes[0], cpu)->mcs.count, 0);
	}
}

TEST(QspinlockWord, PendingOnlyWordIsWaitedOutThenQueued)
{
	pv_ops_saver restore;
	DEFINE_RAW_SPINLOCK(l);
	holder c;
	const unsigned int tail_c = encode_tail(3, 0);

	// A pending waiter about to take a free lock: the contender re-reads
	// (512 times at most), then queues behind it.
	atomic_set(&l.raw_lock.val, 0x100);
	c.start(3, &l);
	ASSERT_TRUE(wait_until([&] { return lock_word(&l) == (tail_c | 0x100u); }));

	// The pending waiter takes the lock, then releases it: the head gets it.
	WRITE_ONCE(l.raw_lock.locked_pending, 0x001);
	EXPECT_EQ(lock_word(&l), tail_c | 0x001u);
	host_set_cpu(1);
	raw_spin_unlock(&l);
	ASSERT_TRUE(wait_until([&] { return c.got.load(); }));
	EXPECT_EQ(lock_word(&l), 0x001u);
	c.finish();
	EXPECT_EQ(lock_word(&l), 0u);
}

TEST(QspinlockWord, FifthNestingLevelSpinsWithoutQueueing)
{
	pv_ops_saver restore;
	DEFINE_RAW_SPINLOCK(l);
	holder b, c;
	int *count = &per_cpu_ptr(&qnodes[0], 3)->mcs.count;

	host_set_cpu(1);
	raw_spin_lock(&l);
	b.start(2, &l);
	ASSERT_TRUE(wait_until([&] { return lock_word(&l) == 0x101u; }));

	// CPU 3 already has task, softirq, hardirq and NMI waiters queued.
	*count = MAX_NODES;
	c.start(3, &l);
	ASSERT_TRUE(wait_until([&] { return host_lock_events_get(3).begin == 1; }));
	// It spins on trylock: no tail is ever published.
	for (int i = 0; i < 1000; i++) {
		ASSERT_EQ(lock_word(&l), 0x101u);
		std::this_thread::yield();
	}
	EXPECT_EQ(*count, MAX_NODES + 1);

	raw_spin_unlock(&l);
	ASSERT_TRUE(wait_until([&] { return b.got.load(); }));
	EXPECT_FALSE(c.got);
	b.finish();
	ASSERT_TRUE(wait_until([&] { return c.got.load(); }));
	EXPECT_EQ(lock_word(&l), 0x001u);
	EXPECT_EQ(*count, MAX_NODES);
	EXPECT_EQ(host_lock_events_get(3).end, 1);
	c.finish();
	*count = 0;
}

enum lock_mode { QUEUED, TEST_AND_SET, PARAVIRT };

class QspinlockMutex : public ::testing::TestWithParam<lock_mode> {};

TEST_P(QspinlockMutex, ThreadsNeverOverlap)
{
	pv_ops_saver restore;
	if (GetParam() == TEST_AND_SET)
		static_branch_enable(&virt_tas_lock_key);
	if (GetParam() == PARAVIRT)
		install_fake_pv();

	// More spinning threads than processors would mostly measure preemption.
	const int nthreads = std::clamp((int)std::thread::hardware_concurrency(), 2, 6), iters = 10000;
	DEFINE_SPINLOCK(l);
	long counter = 0;
	int inside = 0;
	std::atomic<unsigned int> seen_bits{0};
	std::atomic<int> overlaps{0};
	std::vector<std::thread> threads;

	for (int t = 0; t < nthreads; t++)
		threads.push_back(on_cpu(t + 1, [&, t] {
			for (int i = 0; i < iters; i++) {
				unsigned long flags = 0;
				switch ((i + t) % 3) {
				case 0: spin_lock(&l); break;
				case 1: spin_lock_irqsave(&l, flags); break;
				case 2: spin_lock_bh(&l); break;
				}
				if (__atomic_fetch_add(&inside, 1, __ATOMIC_RELAXED) != 0)
					overlaps++;
				seen_bits |= lock_word(&l.rlock) & ~_Q_LOCKED_MASK;
				counter++;
				__atomic_fetch_sub(&inside, 1, __ATOMIC_RELAXED);
				switch ((i + t) % 3) {
				case 0: spin_unlock(&l); break;
				case 1: spin_unlock_irqrestore(&l, flags); break;
				case 2: spin_unlock_bh(&l); break;
				}
			}
			EXPECT_EQ(preempt_count(), 0);
		}));
	for (auto &th : threads)
		th.join();

	EXPECT_EQ(overlaps, 0);
	EXPECT_EQ(counter, (long)nthreads * iters);
	EXPECT_EQ(lock_word(&l.rlock), 0u);
	// Test-and-set mode never queues nor sets pending.
	if (GetParam() == TEST_AND_SET)
		EXPECT_EQ(seen_bits, 0u);
}

std::string mode_name(const ::testing::TestParamInfo<lock_mode> &info)
{
	static const char *const names[] = {"Queued", "TestAndSet", "Paravirt"};
	return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Modes, QspinlockMutex, ::testing::Values(QUEUED, TEST_AND_SET, PARAVIRT), mode_name);

TEST(LockText, HoldsTheCombinedEntriesOnly)
{
	struct {
		unsigned long addr;
		bool inside;
	} cases[] = {
		{(unsigned long)&_raw_spin_lock, true},
		{(unsigned long)&_raw_spin_unlock_irqrestore, true},
		{(unsigned long)&_raw_read_lock_bh, true},
		{(unsigned long)&_raw_write_unlock_irqrestore, true},
		{(unsigned long)&__raw_callee_save___pv_queued_spin_unlock, true},
		{(unsigned long)&native_queued_spin_lock_slowpath, false},
		{(unsigned long)&queued_write_lock_slowpath, false},
		{(unsigned long)&in_lock_functions, false},
	};
	for (auto &c : cases)
		EXPECT_EQ(in_lock_functions(c.addr), c.inside) << std::hex << c.addr;
}

} // namespace
