// Per-CPU data as kernel code sees it: one copy per CPU number, reached
// from any thread by per_cpu(), and this CPU's copy by this_cpu_*().
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <vorex/percpu.h>
#include <vorex/preempt.h>

#include "host_shim.h"

static DEFINE_PER_CPU(long, pcpu_counter) = 7;

TEST(PerCpu, EachCpuHasItsOwnCopyStartingFromTheInitialValue)
{
	std::vector<std::thread> threads;
	for (int cpu = 0; cpu < 8; cpu++)
		threads.emplace_back([cpu] {
			host_set_cpu(cpu);
			for (int i = 0; i < 1000 * (cpu + 1); i++)
				this_cpu_inc(pcpu_counter);
		});
	for (auto &t : threads)
		t.join();
	for (int cpu = 0; cpu < 8; cpu++)
		EXPECT_EQ(per_cpu(pcpu_counter, cpu), 7 + 1000 * (cpu + 1)) << "cpu " << cpu;
	EXPECT_EQ(per_cpu(pcpu_counter, 8), 7);
	EXPECT_NE(per_cpu_ptr(&pcpu_counter, 1), per_cpu_ptr(&pcpu_counter, 2));
}

TEST(PerCpu, BottomHalfDisableMovesThePreemptionWordBy0x200)
{
	host_set_cpu(3);
	int before = preempt_count();
	local_bh_disable();
	EXPECT_EQ(preempt_count() - before, 0x200);
	EXPECT_TRUE(in_softirq());
	EXPECT_FALSE(in_serving_softirq());
	EXPECT_TRUE(in_interrupt());
	local_bh_enable();
	EXPECT_EQ(preempt_count(), before);
	EXPECT_TRUE(in_task());
	host_set_cpu(0);
}
