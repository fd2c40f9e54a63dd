// Printk-safe and deferred sections, deferred console output and reader
// wake-ups through IRQ work, the printk CPU-sync lock and forced console
// output. The console lock and the wait queue are the neighbours' and are
// replaced here by recording doubles.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host_shim.h"

#include <vorex/irq_work.h>
#include <vorex/preempt.h>
#include <vorex/printk.h>
#include <vorex/smp.h>
#include <vorex/wait.h>

extern struct wait_queue_head log_readers_wait;

// Doubles for the console lock and the per-CPU readiness of the printk core.
bool console_offload_blocked;
static bool percpu_ready = true;
static bool trylock_ok = true;
static int trylocks, unlocks, wakes;

bool printk_percpu_data_ready(void) { return percpu_ready; }
int console_trylock(void)
{
	trylocks++;
	return trylock_ok;
}
void console_unlock(void) { unlocks++; }
void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key)
{
	EXPECT_EQ(wq_head, &log_readers_wait);
	EXPECT_EQ(mode, (unsigned)TASK_INTERRUPTIBLE);
	wakes++;
}

namespace {

class PrintkSafe : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_set_cpu(0);
		host_set_panic(HOST_PANIC_NONE);
		console_offload_blocked = false;
		percpu_ready = trylock_ok = true;
		trylocks = unlocks = wakes = 0;
		warns = host_warn_count();
		INIT_LIST_HEAD(&sleeper.entry);
	}
	void TearDown() override
	{
		if (!list_empty(&sleeper.entry))
			list_del_init(&sleeper.entry);
		irq_work_run_seam(); // leave nothing queued for the next test
		host_set_panic(HOST_PANIC_NONE);
	}
	void add_sleeper() { list_add_tail(&sleeper.entry, &log_readers_wait.head); }
	struct wait_queue_entry sleeper = {};
	int warns;
};

TEST_F(PrintkSafe, SectionsNestPerCpu)
{
	EXPECT_FALSE(is_printk_legacy_deferred());
	__printk_safe_enter();
	EXPECT_TRUE(is_printk_legacy_deferred());
	__printk_deferred_enter();
	__printk_safe_exit();
	EXPECT_TRUE(is_printk_legacy_deferred()) << "one section still open";
	host_set_cpu(1);
	EXPECT_FALSE(is_printk_legacy_deferred()) << "sections belong to their CPU";
	host_set_cpu(0);
	__printk_deferred_exit();
	EXPECT_FALSE(is_printk_legacy_deferred());

	nmi_enter();
	EXPECT_TRUE(is_printk_legacy_deferred());
	nmi_exit();
	EXPECT_FALSE(is_printk_legacy_deferred());

	ASSERT_EQ(__printk_cpu_sync_try_get(), 1);
	EXPECT_TRUE(is_printk_legacy_deferred()) << "the CPU-sync owner defers";
	__printk_cpu_sync_put();
	EXPECT_FALSE(is_printk_legacy_deferred());
}

TEST_F(PrintkSafe, CpuSyncLockNests)
{
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(__printk_cpu_sync_try_get(), 1);
	EXPECT_TRUE(is_printk_cpu_sync_owner());
	host_set_cpu(5);
	EXPECT_FALSE(is_printk_cpu_sync_owner());
	EXPECT_EQ(__printk_cpu_sync_try_get(), 0);
	host_set_cpu(0);
	for (int i = 0; i < 2; i++) {
		__printk_cpu_sync_put();
		host_set_cpu(5);
		EXPECT_EQ(__printk_cpu_sync_try_get(), 0) << "after " << i + 1 << " puts";
		host_set_cpu(0);
	}
	__printk_cpu_sync_put();
	EXPECT_FALSE(is_printk_cpu_sync_owner());
	host_set_cpu(5);
	EXPECT_EQ(__printk_cpu_sync_try_get(), 1);
	EXPECT_TRUE(is_printk_cpu_sync_owner());
	__printk_cpu_sync_put();
	host_set_cpu(0);
}

// Threads as CPUs take the lock as callers do (spinning with the wait call
// between attempts), nesting once inside: never two owners at a time.
TEST_F(PrintkSafe, CpuSyncLockExcludesOtherCpus)
{
	constexpr int kThreads = 4, kRounds = 20000;
	std::atomic<int> inside{0};
	std::atomic<bool> overlap{false};
	long counter = 0;
	std::vector<std::thread> t;
	for (int c = 0; c < kThreads; c++)
		t.emplace_back([&, c] {
			host_set_cpu(c + 1);
			for (int i = 0; i < kRounds; i++) {
				while (!__printk_cpu_sync_try_get())
					__printk_cpu_sync_wait();
				if (inside.fetch_add(1) != 0)
					overlap = true;
				EXPECT_EQ(__printk_cpu_sync_try_get(), 1);
				counter++;
				__printk_cpu_sync_put();
				EXPECT_TRUE(is_printk_cpu_sync_owner());
				inside.fetch_sub(1);
				__printk_cpu_sync_put();
			}
		});
	for (auto &th : t)
		th.join();
	EXPECT_FALSE(overlap.load());
	EXPECT_EQ(counter, long(kThreads) * kRounds);
}

TEST_F(PrintkSafe, WakeUpOnlyWithSleepers)
{
	wake_up_klogd();
	irq_work_run_seam();
	EXPECT_EQ(wakes, 0) << "nobody reads the log: no work";
	EXPECT_EQ(trylocks, 0);

	add_sleeper();
	wake_up_klogd();
	wake_up_klogd();
	irq_work_run_seam();
	EXPECT_EQ(wakes, 1) << "one run for both requests";
	EXPECT_EQ(trylocks, 0) << "a wake-up prints nothing";
	irq_work_run_seam();
	EXPECT_EQ(wakes, 1);
}

TEST_F(PrintkSafe, DeferredOutputPrintsAndWakes)
{
	struct {
		const char *name;
		bool trylock_ok;
		int panic;
		int trylocks, unlocks;
	} cases[] = {
		{"lock free", true, HOST_PANIC_NONE, 1, 1},
		{"lock busy", false, HOST_PANIC_NONE, 1, 0},
		{"panic elsewhere", true, HOST_PANIC_OTHER_CPU, 0, 0},
		{"panic here", true, HOST_PANIC_THIS_CPU, 1, 1},
	};
	for (auto &c : cases) {
		trylocks = unlocks = wakes = 0;
		trylock_ok = c.trylock_ok;
		host_set_panic(c.panic);
		defer_console_output();
		defer_console_output();
		EXPECT_EQ(trylocks, 0) << c.name << ": nothing runs at the request";
		irq_work_run_seam();
		EXPECT_EQ(trylocks, c.trylocks) << c.name;
		EXPECT_EQ(unlocks, c.unlocks) << c.name;
		EXPECT_EQ(wakes, 1) << c.name;
	}
}

// Work queued inside NMI context or a section waits for the next point outside them.
TEST_F(PrintkSafe, DeferredWorkRunsOutsideNmiAndSections)
{
	nmi_enter();
	defer_console_output();
	irq_work_run_seam();
	EXPECT_EQ(unlocks, 0);
	nmi_exit();
	irq_work_run_seam();
	EXPECT_EQ(unlocks, 1);

	__printk_safe_enter();
	__printk_deferred_enter();
	defer_console_output();
	irq_work_run_seam();
	__printk_deferred_exit();
	EXPECT_EQ(unlocks, 1);
	__printk_safe_exit();
	EXPECT_EQ(unlocks, 2) << "the outermost section's end runs it";

	ASSERT_EQ(__printk_cpu_sync_try_get(), 1);
	defer_console_output();
	irq_work_run_seam();
	EXPECT_EQ(unlocks, 2) << "not while holding the CPU-sync lock";
	__printk_cpu_sync_put();
	irq_work_run_seam();
	EXPECT_EQ(unlocks, 3);
}

TEST_F(PrintkSafe, NothingQueuedWhenNotReady)
{
	percpu_ready = false;
	add_sleeper();
	defer_console_output();
	irq_work_run_seam();
	EXPECT_EQ(trylocks + wakes, 0);

	percpu_ready = true;
	console_offload_blocked = true;
	defer_console_output();
	wake_up_klogd();
	irq_work_run_seam();
	EXPECT_EQ(trylocks + wakes, 0);
	EXPECT_EQ(host_warn_count(), warns + 1) << "warned once";
}

TEST_F(PrintkSafe, ForcedConsoleCounts)
{
	EXPECT_FALSE(is_printk_force_console());
	printk_force_console_enter();
	printk_force_console_enter();
	printk_force_console_exit();
	EXPECT_TRUE(is_printk_force_console());
	printk_force_console_exit();
	EXPECT_FALSE(is_printk_force_console());
}

} // namespace
