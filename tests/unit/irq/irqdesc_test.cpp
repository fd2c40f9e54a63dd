// Descriptors (numbering, allocation errors, lookup, counters, entry
// points) and the chip-state functions (disable/enable, start-up and
// shutdown, trigger setting, settings word, chained handlers).
#include <gtest/gtest.h>

#include <string>

#include <vorex/cpumask.h>
#include <vorex/errno.h>
#include <vorex/irq.h>
#include <vorex/irqdesc.h>
#include <vorex/irqnr.h>

#include "../../../kernel/irq/internals.h"
#include "../host/host_shim.h"
#include "irq_fixture.h"

namespace {

struct irqdesc_fixture : ::testing::Test {
	void SetUp() override { irq_core_init(); }
};

std::string calls()
{
	std::string s;
	for (const auto &e : chip_calls)
		s += (s.empty() ? "" : " ") + e;
	return s;
}

TEST_F(irqdesc_fixture, allocation_rules)
{
	unsigned int nr = irq_get_nr_irqs();
	int base = irq_alloc_descs(-1, 100, 4, 0);
	ASSERT_GE(base, 100);
	EXPECT_NE(irq_to_desc(base + 3), nullptr);
	EXPECT_EQ(irq_to_desc(base + 3)->irq_data.irq, (unsigned int)base + 3);

	// A fixed number in use: -EEXIST, nr_irqs unchanged.
	EXPECT_EQ(irq_alloc_descs(base + 1, base + 1, 1, 0), -EEXIST);
	EXPECT_EQ(irq_get_nr_irqs(), nr);
	// A fixed number below from, and an empty request.
	EXPECT_EQ(irq_alloc_descs(base, base + 1, 1, 0), -EINVAL);
	EXPECT_EQ(irq_alloc_descs(-1, 0, 0, 0), -EINVAL);
	// A dynamic run fills the first hole big enough.
	irq_free_desc(base + 1);
	EXPECT_EQ(irq_to_desc(base + 1), nullptr);
	EXPECT_EQ(irq_alloc_descs(-1, base, 2, 0), base + 4);
	EXPECT_EQ(irq_alloc_descs(-1, base, 1, 0), base + 1);

	// Beyond nr_irqs: nr_irqs grows to the end of the run.
	int high = irq_alloc_descs(-1, nr + 10, 3, 0);
	EXPECT_EQ(high, (int)nr + 10);
	EXPECT_EQ(irq_get_nr_irqs(), nr + 13);
	EXPECT_EQ(irq_get_next_irq(nr + 11), nr + 11);
	EXPECT_EQ(irq_get_next_irq(nr + 13), nr + 13);	// nothing beyond: nr_irqs
	EXPECT_EQ(irq_get_next_irq(base + 6), nr + 10);

	// A range reaching past nr_irqs frees nothing.
	irq_free_descs(nr + 10, 4);
	EXPECT_NE(irq_to_desc(nr + 10), nullptr);
	irq_free_descs(nr + 10, 3);
	EXPECT_EQ(irq_to_desc(nr + 12), nullptr);
	irq_free_descs(base, 6);
	irq_set_nr_irqs(nr);
}

TEST_F(irqdesc_fixture, affinity_array)
{
	irq_affinity_desc aff[3] = {};
	for (auto &a : aff)
		cpumask_set_cpu(1, &a.mask);
	aff[1].is_managed = 1;

	// One empty mask: nothing allocated at all.
	cpumask_clear(&aff[2].mask);
	unsigned int next = irq_get_next_irq(500);
	EXPECT_EQ(__irq_alloc_descs(-1, 500, 3, 0, nullptr, aff), -EINVAL);
	EXPECT_EQ(irq_get_next_irq(500), next);

	cpumask_set_cpu(2, &aff[2].mask);
	int base = __irq_alloc_descs(-1, 500, 3, 0, nullptr, aff);
	ASSERT_GE(base, 500);
	irq_desc *d0 = irq_to_desc(base), *d1 = irq_to_desc(base + 1);
	EXPECT_TRUE(irqd_affinity_was_set(&d0->irq_data));
	EXPECT_FALSE(irqd_affinity_is_managed(&d0->irq_data));
	EXPECT_TRUE(irqd_affinity_is_managed(&d1->irq_data));
	EXPECT_TRUE(irqd_is_managed_and_shutdown(&d1->irq_data));
	EXPECT_TRUE(cpumask_test_cpu(1, &d0->irq_common_data.affinity));
	EXPECT_FALSE(cpumask_test_cpu(0, &d0->irq_common_data.affinity));
	// A new descriptor: disabled, masked, placeholder chip, depth 1.
	EXPECT_TRUE(irqd_irq_disabled(&d0->irq_data) && irqd_irq_masked(&d0->irq_data));
	EXPECT_EQ(d0->irq_data.chip, &no_irq_chip);
	EXPECT_EQ(d0->handle_irq, handle_bad_irq);
	EXPECT_EQ(d0->depth, 1u);
	irq_free_descs(base, 3);
}

TEST_F(irqdesc_fixture, counters_per_cpu_and_total)
{
	irq_line plain, percpu;
	plain.make(handle_simple_irq);
	percpu.make(handle_percpu_irq);
	irq_set_status_flags(percpu.irq, IRQ_PER_CPU);
	for (int cpu : {0, 3, 3}) {
		host_set_cpu(cpu);
		kstat_incr_irq_this_cpu(plain.irq);
		__kstat_incr_irqs_this_cpu(percpu.desc);
	}
	host_set_cpu(0);
	EXPECT_EQ(kstat_irqs_cpu(plain.irq, 3), 2u);
	EXPECT_EQ(kstat_irqs_usr(plain.irq), 3u);	// tot_count
	EXPECT_EQ(percpu.desc->tot_count, 0u);
	EXPECT_EQ(kstat_irqs_usr(percpu.irq), 3u);	// sum over CPUs
	EXPECT_EQ(kstat_irqs_usr(99999), 0u);
	EXPECT_EQ(kstat_irqs_cpu(99999, 0), 0u);
}

TEST_F(irqdesc_fixture, entry_points)
{
	EXPECT_EQ(generic_handle_irq(99999), -EINVAL);
	EXPECT_EQ(handle_irq_desc(nullptr), -EINVAL);

	irq_line line;
	line.make(handle_simple_irq);
	irqd_clear(&line.desc->irq_data, IRQD_IRQ_DISABLED);
	line.act.handler = rec_handler;
	line.act.irq = line.irq;
	line.desc->action = &line.act;
	EXPECT_EQ(generic_handle_irq_safe(line.irq), 0);
	EXPECT_EQ(calls(), "H");

	// A line that must be handled in hard-interrupt context.
	irqd_set(&line.desc->irq_data, IRQD_HANDLE_ENFORCE_IRQCTX);
	int warns = host_warn_count();
	EXPECT_EQ(generic_handle_irq(line.irq), -EPERM);
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_EQ(calls(), "H");

	// A line with no flow handler installed reaches the bad-IRQ path and
	// is counted.
	irq_line bad;
	bad.make(nullptr);
	EXPECT_EQ(generic_handle_irq(bad.irq), 0);
	EXPECT_EQ(bad.desc->tot_count, 1u);
}

TEST_F(irqdesc_fixture, percpu_devid_partition)
{
	irq_line line;
	line.make(handle_percpu_devid_irq);
	cpumask part, out;
	cpumask_clear(&part);
	cpumask_set_cpu(2, &part);
	EXPECT_EQ(irq_get_percpu_devid_partition(line.irq, &out), -EINVAL);
	EXPECT_EQ(irq_set_percpu_devid_partition(line.irq, &part), 0);
	EXPECT_EQ(irq_set_percpu_devid_partition(line.irq, &part), -EINVAL);
	EXPECT_EQ(irq_set_percpu_devid(99999), -EINVAL);
	EXPECT_EQ(line.desc->status_use_accessors & 0x31600u, 0x31600u);
	EXPECT_TRUE(irqd_is_per_cpu(&line.desc->irq_data));
	EXPECT_EQ(irq_get_percpu_devid_partition(line.irq, &out), 0);
	EXPECT_TRUE(cpumask_equal(&out, &part));
	// A per-CPU-device line is refused by global lookups and vice versa.
	unsigned long flags;
	EXPECT_EQ(irq_get_desc_lock(line.irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL), nullptr);
	irq_desc *d = irq_get_desc_lock(line.irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	ASSERT_EQ(d, line.desc);
	irq_put_desc_unlock(d, flags);
	EXPECT_EQ(irq_set_irq_type(line.irq, IRQ_TYPE_EDGE_RISING), -EINVAL);
}

// Lazy disable leaves the chip alone; "unlazy" masks at once; enable
// undoes whichever happened.
TEST_F(irqdesc_fixture, disable_enable)
{
	struct {
		bool unlazy;
		const char *disable_calls, *enable_calls;
		bool masked_after_disable;
	} rows[] = {
		{false, "", "", false},
		{true, "mask", "unmask", true},
	};
	for (const auto &r : rows) {
		irq_line line;
		line.make(handle_level_irq);
		irqd_clear(&line.desc->irq_data, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
		if (r.unlazy)
			irq_set_status_flags(line.irq, IRQ_DISABLE_UNLAZY);
		chip_calls.clear();
		irq_disable(line.desc);
		EXPECT_EQ(calls(), r.disable_calls);
		EXPECT_TRUE(irqd_irq_disabled(&line.desc->irq_data));
		EXPECT_EQ(irqd_irq_masked(&line.desc->irq_data), r.masked_after_disable);
		chip_calls.clear();
		irq_enable(line.desc);
		EXPECT_EQ(calls(), r.enable_calls);
		EXPECT_FALSE(irqd_irq_disabled(&line.desc->irq_data) || irqd_irq_masked(&line.desc->irq_data));
	}
}

TEST_F(irqdesc_fixture, startup_and_shutdown)
{
	irq_line line;
	line.make(handle_level_irq);
	irq_desc *desc = line.desc;
	irqd_set(&desc->irq_data, IRQD_ACTIVATED);
	// No chip start-up: start-up enables (unmask).
	EXPECT_EQ(irq_startup(desc, false, false), 0);
	EXPECT_EQ(calls(), "unmask");
	EXPECT_TRUE(irqd_is_started(&desc->irq_data));
	EXPECT_EQ(desc->depth, 0u);
	chip_calls.clear();
	// No chip shutdown: disable with masking.
	irq_shutdown(desc);
	EXPECT_EQ(calls(), "mask");
	EXPECT_FALSE(irqd_is_started(&desc->irq_data));
	EXPECT_TRUE(irqd_irq_disabled(&desc->irq_data) && irqd_irq_masked(&desc->irq_data));
	EXPECT_EQ(desc->depth, 1u);
	// A second shutdown of a stopped line changes nothing.
	irq_shutdown(desc);
	EXPECT_EQ(desc->depth, 1u);

	// A managed line whose CPUs are all offline stays shut down.
	cpumask_clear(&desc->irq_common_data.affinity);
	cpumask_set_cpu(5, &desc->irq_common_data.affinity);
	irqd_set(&desc->irq_data, IRQD_AFFINITY_MANAGED);
	chip_calls.clear();
	EXPECT_EQ(irq_startup(desc, true, false), 0);
	EXPECT_EQ(calls(), "");
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_TRUE(irqd_is_managed_and_shutdown(&desc->irq_data));
	EXPECT_FALSE(irqd_is_started(&desc->irq_data));
}

struct trigger_row {
	unsigned int type;
	int chip_ret;
	int ret;
	bool level;
	unsigned int state_trigger;
};

TEST_F(irqdesc_fixture, trigger_setting)
{
	const trigger_row rows[] = {
		{IRQ_TYPE_LEVEL_HIGH, IRQ_SET_MASK_OK, 0, true, IRQ_TYPE_LEVEL_HIGH},
		{IRQ_TYPE_EDGE_RISING, IRQ_SET_MASK_OK_DONE, 0, false, IRQ_TYPE_EDGE_RISING},
		// NOCOPY: the chip set the state trigger itself (left at 0 here).
		{IRQ_TYPE_LEVEL_LOW, IRQ_SET_MASK_OK_NOCOPY, 0, false, 0},
		{IRQ_TYPE_LEVEL_LOW, -EINVAL, -EINVAL, false, 0},
	};
	for (const auto &r : rows) {
		irq_line line;
		line.make(handle_fasteoi_irq);
		rec_set_type_ret = r.chip_ret;
		EXPECT_EQ(irq_set_irq_type(line.irq, r.type | 0x100), r.ret);
		EXPECT_EQ(calls(), "type " + std::to_string(r.type));	// only the sense bits
		EXPECT_EQ(irqd_is_level_type(&line.desc->irq_data), r.level);
		EXPECT_EQ(!!(line.desc->status_use_accessors & IRQ_LEVEL), r.level);
		EXPECT_EQ(irqd_get_trigger_type(&line.desc->irq_data), r.state_trigger);
	}

	// A chip without irq_set_type: success without effect.
	irq_line plain;
	plain.make(handle_simple_irq, &rec_chip_eoi_if_handled);
	EXPECT_EQ(irq_set_irq_type(plain.irq, IRQ_TYPE_LEVEL_HIGH), 0);
	EXPECT_EQ(irqd_get_trigger_type(&plain.desc->irq_data), 0u);
	EXPECT_EQ(irq_set_irq_type(99999, IRQ_TYPE_LEVEL_HIGH), -EINVAL);
}

TEST_F(irqdesc_fixture, modify_status_recomputes_state)
{
	irq_line line;
	line.make(handle_level_irq);
	irq_desc *desc = line.desc;
	irqd_set(&desc->irq_data, IRQ_TYPE_EDGE_FALLING);
	irq_modify_status(line.irq, 0, IRQ_LEVEL | IRQ_PER_CPU | IRQ_NO_BALANCING | 0x40000000);
	EXPECT_TRUE(irqd_is_level_type(&desc->irq_data));
	EXPECT_TRUE(irqd_is_per_cpu(&desc->irq_data));
	EXPECT_FALSE(irqd_can_balance(&desc->irq_data));
	// No settings trigger: the state trigger is kept. Bits outside the
	// modifiable mask never land.
	EXPECT_EQ(irqd_get_trigger_type(&desc->irq_data), IRQ_TYPE_EDGE_FALLING);
	EXPECT_EQ(desc->status_use_accessors & 0x40000000u, 0u);
	irq_modify_status(line.irq, IRQ_LEVEL | IRQ_PER_CPU, IRQ_TYPE_LEVEL_LOW);
	EXPECT_FALSE(irqd_is_level_type(&desc->irq_data));
	EXPECT_FALSE(irqd_is_per_cpu(&desc->irq_data));
	EXPECT_EQ(irqd_get_trigger_type(&desc->irq_data), IRQ_TYPE_LEVEL_LOW);
}

void demux_flow(struct irq_desc *desc) { chip_calls.push_back("demux"); }

TEST_F(irqdesc_fixture, chained_handler)
{
	irq_line line;
	line.make(nullptr);
	irq_set_chip(line.irq, &rec_chip);
	ASSERT_EQ(irq_set_irq_type(line.irq, IRQ_TYPE_LEVEL_HIGH), 0);
	chip_calls.clear();
	int cookie;
	irq_set_chained_handler_and_data(line.irq, demux_flow, &cookie);
	// The trigger type is applied again, then the line is started.
	EXPECT_EQ(calls(), "type 4 unmask");
	irq_desc *desc = line.desc;
	EXPECT_EQ(desc->handle_irq, demux_flow);
	EXPECT_EQ(irq_desc_get_handler_data(desc), &cookie);
	EXPECT_NE(desc->action, nullptr);	// the line counts as in use
	EXPECT_TRUE(irq_check_status_bit(line.irq, IRQ_NOREQUEST));
	EXPECT_TRUE(irq_check_status_bit(line.irq, IRQ_NOPROBE | IRQ_NOTHREAD));
	EXPECT_TRUE(irqd_is_started(&desc->irq_data));
	EXPECT_EQ(desc->depth, 0u);

	// Removing it masks, acknowledges and disables the line.
	chip_calls.clear();
	irq_set_chained_handler_and_data(line.irq, nullptr, nullptr);
	EXPECT_EQ(calls(), "mask ack");
	EXPECT_EQ(desc->handle_irq, handle_bad_irq);
	EXPECT_EQ(desc->action, nullptr);
	EXPECT_EQ(desc->depth, 1u);

	// A chained handler needs a real chip at the top level.
	irq_line nochip;
	nochip.make(nullptr);
	irq_set_chip(nochip.irq, nullptr);
	int warns = host_warn_count();
	irq_set_chained_handler(nochip.irq, demux_flow);
	EXPECT_GT(host_warn_count(), warns);
	EXPECT_EQ(nochip.desc->handle_irq, handle_bad_irq);
}

// Stacked chips: each parent operation reaches the level below.
TEST_F(irqdesc_fixture, parent_operations)
{
	irq_line line;
	line.make(handle_fasteoi_irq);
	irq_data parent{};
	parent.common = line.desc->irq_data.common;
	parent.chip = &rec_chip;
	line.desc->irq_data.parent_data = &parent;
	irq_data *top = &line.desc->irq_data;

	irq_chip_mask_parent(top);
	irq_chip_unmask_parent(top);
	irq_chip_eoi_parent(top);
	irq_chip_enable_parent(top);	// no irq_enable: unmask
	irq_chip_disable_parent(top);	// no irq_disable: mask
	EXPECT_EQ(irq_chip_startup_parent(top), 0u);	// no start-up: enable
	irq_chip_shutdown_parent(top);	// no shutdown: disable
	EXPECT_EQ(irq_chip_set_type_parent(top, IRQ_TYPE_EDGE_RISING), 0);
	EXPECT_EQ(calls(), "mask unmask eoi unmask mask unmask mask type 1");
	EXPECT_EQ(irq_chip_set_affinity_parent(top, &line.desc->irq_common_data.affinity, false), -ENOSYS);
	EXPECT_EQ(irq_chip_set_wake_parent(top, 1), -ENOSYS);
	EXPECT_EQ(irq_chip_request_resources_parent(top), 0);
	EXPECT_EQ(irq_chip_retrigger_hierarchy(top), 0);
	EXPECT_EQ(irq_chip_compose_msi_msg(top, nullptr), -ENOSYS);
	bool st = false;
	EXPECT_EQ(irq_chip_get_parent_state(top, IRQCHIP_STATE_PENDING, &st), 0);
	line.desc->irq_data.parent_data = nullptr;
}

} // namespace
