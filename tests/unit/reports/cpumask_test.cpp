// Choosing a CPU from a mask (spread over calls or over queues) and the
// decrement that takes a lock only for the last reference.
#include <gtest/gtest.h>

#include <vector>

#include <vorex/atomic.h>
#include <vorex/cpumask.h>
#include <vorex/dec_and_lock.h>

#include "host_shim.h"

struct cpumask __cpu_online_mask;

namespace {

cpumask mask_of(std::initializer_list<unsigned> cpus)
{
	cpumask m;
	cpumask_clear(&m);
	for (unsigned c : cpus)
		cpumask_set_cpu(c, &m);
	return m;
}

std::vector<unsigned> draws(const cpumask *a, const cpumask *b, int n)
{
	std::vector<unsigned> out;
	for (int i = 0; i < n; i++)
		out.push_back(b ? cpumask_any_and_distribute(a, b) : cpumask_any_distribute(a));
	return out;
}

// Each test uses CPU numbers of its own, so every per-CPU "prev" starts at 0.
TEST(Distribute, WalksRoundTheMask)
{
	host_set_cpu(1);
	cpumask m = mask_of({ 1, 3, 5 });
	EXPECT_EQ(draws(&m, nullptr, 5), (std::vector<unsigned>{ 1, 3, 5, 1, 3 }));

	// Another CPU keeps its own position.
	host_set_cpu(2);
	EXPECT_EQ(draws(&m, nullptr, 2), (std::vector<unsigned>{ 1, 3 }));
	host_set_cpu(1);
	EXPECT_EQ(draws(&m, nullptr, 1), (std::vector<unsigned>{ 5 }));
	host_set_cpu(0);
}

TEST(Distribute, SingleAndEmpty)
{
	host_set_cpu(3);
	cpumask one = mask_of({ 7 }), none = mask_of({});
	EXPECT_EQ(draws(&one, nullptr, 3), (std::vector<unsigned>{ 7, 7, 7 }));
	// Nothing to choose: nr_cpu_ids, and the position stays.
	EXPECT_EQ(cpumask_any_distribute(&none), nr_cpu_ids);
	cpumask two = mask_of({ 7, 9 });
	EXPECT_EQ(cpumask_any_distribute(&two), 9u);
	host_set_cpu(0);
}

TEST(Distribute, Intersection)
{
	host_set_cpu(4);
	cpumask a = mask_of({ 1, 2, 3, 4 }), b = mask_of({ 2, 4, 6 }), c = mask_of({ 5 });
	EXPECT_EQ(draws(&a, &b, 3), (std::vector<unsigned>{ 2, 4, 2 }));
	EXPECT_EQ(cpumask_any_and_distribute(&a, &c), nr_cpu_ids);
	EXPECT_EQ(cpumask_any_and_distribute(&a, &b), 4u);
	// The last CPU id wraps round to the first.
	host_set_cpu(5);
	cpumask last = mask_of({ 0, nr_cpu_ids - 1 });
	EXPECT_EQ(draws(&last, nullptr, 3), (std::vector<unsigned>{ nr_cpu_ids - 1, 0, nr_cpu_ids - 1 }));
	host_set_cpu(0);
}

TEST(LocalSpread, IthOnlineCpu)
{
	__cpu_online_mask = mask_of({ 0, 2, 5 });
	EXPECT_EQ(cpumask_local_spread(0, 0), 0u);
	EXPECT_EQ(cpumask_local_spread(1, -1), 2u);
	EXPECT_EQ(cpumask_local_spread(2, 0), 5u);
	// Taken modulo the online count.
	EXPECT_EQ(cpumask_local_spread(3, 0), 0u);
	EXPECT_EQ(cpumask_local_spread(7, 0), 2u);
}

TEST(DecAndLock, OnlyTheLastReferenceTakesTheLock)
{
	DEFINE_SPINLOCK(lock);
	atomic_t cnt = ATOMIC_INIT(5);
	EXPECT_EQ(atomic_dec_and_lock(&cnt, &lock), 0);
	EXPECT_EQ(atomic_read(&cnt), 4);
	EXPECT_FALSE(spin_is_locked(&lock));

	atomic_set(&cnt, 1);
	EXPECT_EQ(atomic_dec_and_lock(&cnt, &lock), 1);
	EXPECT_EQ(atomic_read(&cnt), 0);
	EXPECT_TRUE(spin_is_locked(&lock));
	spin_unlock(&lock);

	unsigned long flags = 0;
	atomic_set(&cnt, 2);
	EXPECT_EQ(atomic_dec_and_lock_irqsave(&cnt, &lock, flags), 0);
	EXPECT_EQ(atomic_dec_and_lock_irqsave(&cnt, &lock, flags), 1);
	EXPECT_TRUE(spin_is_locked(&lock));
	spin_unlock_irqrestore(&lock, flags);

	DEFINE_RAW_SPINLOCK(raw);
	atomic_set(&cnt, 2);
	EXPECT_EQ(atomic_dec_and_raw_lock(&cnt, &raw), 0);
	EXPECT_FALSE(raw_spin_is_locked(&raw));
	EXPECT_EQ(atomic_dec_and_raw_lock(&cnt, &raw), 1);
	EXPECT_TRUE(raw_spin_is_locked(&raw));
	raw_spin_unlock(&raw);
	atomic_set(&cnt, 1);
	EXPECT_EQ(atomic_dec_and_raw_lock_irqsave(&cnt, &raw, flags), 1);
	raw_spin_unlock_irqrestore(&raw, flags);
	EXPECT_EQ(atomic_read(&cnt), 0);
}

} // namespace
