// The architecture rows of the interrupt statistics and the "intr" total's
// per-CPU part: row order and format, the rows that come and go, and which
// counters the total leaves out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/io_apic.h>
#include <asm/irq.h>
#include <asm/irq_vectors.h>
#include <vorex/bitmap.h>
#include <vorex/cpumask.h>
#include <vorex/percpu.h>
#include <vorex/seq_file.h>

#include "../../../arch/x86/kernel/irq_internal.h"

DECLARE_BITMAP(system_vectors, 256);
DEFINE_PER_CPU(unsigned int, mce_exception_count);
DEFINE_PER_CPU(unsigned int, mce_poll_count);
atomic_t apic_err_count;

// Dispatch and the system vectors: not reached by these cases (link only).
#include <asm/apic.h>
#include <asm/irq_stack.h>
#include <vorex/entry-common.h>
#include <vorex/interrupt.h>
struct cpumask __cpu_online_mask;
struct apic_call_table apic_calls;
struct clock_event_device *global_clock_event;
DEFINE_PER_CPU(bool, hardirq_stack_inuse);
DEFINE_PER_CPU(void *, hardirq_stack_ptr);
DEFINE_PER_CPU(vector_irq_t, vector_irq);
int __printk_ratelimit(const char *) { return 1; }
extern "C" void __udelay(unsigned long) {}
bool boot_cpu_has(unsigned int) { return false; }
extern "C" void call_on_irqstack(void *, void (*)(void *, unsigned long), void *, unsigned long) {}
void intel_thermal_interrupt(void) {}
bool x86_thermal_enabled(void) { return false; }
extern "C" void irq_enter_rcu(void) {}
extern "C" void irq_exit_rcu(void) {}
void irq_migrate_all_off_this_cpu(void) {}
extern "C" void irq_work_run(void) {}
extern "C" irqentry_state_t irqentry_enter(struct pt_regs *) { return {}; }
extern "C" void irqentry_exit(struct pt_regs *, irqentry_state_t) {}
void lock_vector_lock(void) {}
void unlock_vector_lock(void) {}
int request_threaded_irq(unsigned int, irq_handler_t, irq_handler_t, unsigned long, const char *, void *) { return 0; }

namespace {

std::string show(int prec)
{
	static char buf[8192];
	struct seq_file m = { buf, sizeof(buf), 0 };
	EXPECT_EQ(arch_show_interrupts(&m, prec), 0);
	EXPECT_FALSE(seq_has_overflowed(&m));
	return std::string(buf, m.count);
}

// Rows as label -> text of the row.
std::string row(const std::string &all, const std::string &label)
{
	size_t at = 0;
	while ((at = all.find(label + ":", at)) != std::string::npos) {
		if (at == 0 || all[at - 1] == '\n' || all[at - 1] == ' ') {
			size_t start = all.rfind('\n', at);
			start = start == std::string::npos ? 0 : start + 1;
			size_t end = all.find('\n', at);
			return all.substr(start, end - start + 1);
		}
		at++;
	}
	return "";
}

void platform_cb(void) {}

class IrqStats : public ::testing::Test {
protected:
	void SetUp() override
	{
		cpumask_clear(&__cpu_online_mask);
		cpumask_set_cpu(0, &__cpu_online_mask);
		cpumask_set_cpu(1, &__cpu_online_mask);
		for (int c = 0; c < 2; c++) {
			memset(&per_cpu(irq_stat, c), 0, sizeof(irq_cpustat_t));
			per_cpu(mce_exception_count, c) = 0;
			per_cpu(mce_poll_count, c) = 0;
		}
		bitmap_zero(system_vectors, 256);
		x86_platform_ipi_callback = nullptr;
		atomic_set(&apic_err_count, 0);
		atomic_set(&irq_mis_count, 0);
	}
};

TEST_F(IrqStats, RowsInOrderWithFieldsPerOnlineCpu)
{
	per_cpu(irq_stat, 0).__nmi_count = 7;
	per_cpu(irq_stat, 1).__nmi_count = 1234567890;
	atomic_set(&apic_err_count, 3);
	atomic_set(&irq_mis_count, 4);

	std::string all = show(3);
	EXPECT_EQ(row(all, "NMI"), "NMI:          7 1234567890   Non-maskable interrupts\n");
	EXPECT_EQ(row(all, "ERR"), "ERR:          3\n");
	EXPECT_EQ(row(all, "MIS"), "MIS:          4\n");

	const char *order[] = { "NMI", "LOC", "SPU", "PMI", "IWI", "RTR", "RES", "CAL", "TLB", "TRM", "THR",
				"DFR", "MCE", "MCP", "ERR", "MIS", "PIN", "NPI", "PIW" };
	size_t at = 0;
	for (const char *label : order) {
		SCOPED_TRACE(label);
		size_t next = all.find(std::string(label) + ":", at);
		ASSERT_NE(next, std::string::npos);
		at = next;
	}
	for (const char *absent : { "PLT:", "HYP:", "HRE:", "HVS:" })
		EXPECT_EQ(all.find(absent), std::string::npos) << absent;
	// Wider labels for a wider first column.
	EXPECT_EQ(row(show(5), "LOC"), "  LOC:          0          0   Local timer interrupts\n");
}

TEST_F(IrqStats, OptionalRowsFollowTheirConditions)
{
	x86_platform_ipi_callback = platform_cb;
	set_bit(HYPERVISOR_CALLBACK_VECTOR, system_vectors);
	set_bit(HYPERV_STIMER0_VECTOR, system_vectors);
	std::string all = show(3);
	EXPECT_EQ(row(all, "PLT"), "PLT:          0          0   Platform interrupts\n");
	EXPECT_NE(all.find("HYP:"), std::string::npos);
	EXPECT_EQ(all.find("HRE:"), std::string::npos);
	EXPECT_NE(all.find("HVS:"), std::string::npos);
	// PLT sits between RTR and RES, HYP and HVS after MCP.
	EXPECT_LT(all.find("RTR:"), all.find("PLT:"));
	EXPECT_LT(all.find("PLT:"), all.find("RES:"));
	EXPECT_LT(all.find("MCP:"), all.find("HYP:"));
	EXPECT_LT(all.find("HVS:"), all.find("ERR:"));
}

TEST_F(IrqStats, PerCpuTotalLeavesOutShootdownsDeferredErrorsAndPostedInterrupts)
{
	irq_cpustat_t *s = &per_cpu(irq_stat, 1);
	s->__nmi_count = 1;
	s->apic_timer_irqs = 2;
	s->irq_spurious_count = 4;
	s->apic_perf_irqs = 8;
	s->apic_irq_work_irqs = 16;
	s->icr_read_retry_count = 32;
	s->x86_platform_ipis = 64;
	s->irq_resched_count = 128;
	s->irq_call_count = 256;
	s->irq_thermal_count = 512;
	s->irq_threshold_count = 1024;
	s->irq_hv_callback_count = 2048;
	s->irq_hv_reenlightenment_count = 4096;
	s->hyperv_stimer0_count = 8192;
	per_cpu(mce_exception_count, 1) = 16384;
	per_cpu(mce_poll_count, 1) = 32768;
	// Not part of the total.
	s->irq_tlb_count = 100000;
	s->irq_deferred_error_count = 200000;
	s->kvm_posted_intr_ipis = 300000;
	s->kvm_posted_intr_wakeup_ipis = 400000;
	s->kvm_posted_intr_nested_ipis = 500000;

	EXPECT_EQ(arch_irq_stat_cpu(1), 65535u - 64);
	x86_platform_ipi_callback = platform_cb;
	EXPECT_EQ(arch_irq_stat_cpu(1), 65535u);
	EXPECT_EQ(arch_irq_stat_cpu(0), 0u);

	atomic_set(&apic_err_count, 9);
	EXPECT_EQ(arch_irq_stat(), 9u);
}

} // namespace
