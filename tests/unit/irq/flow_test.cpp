// Flow handlers against a recording chip: every flow crossed with the states
// a delivery can meet (normal, disabled, handler running elsewhere, no
// action, one-shot), checking the chip calls in order, the handler calls,
// the pending and masked bits and the counters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vorex/interrupt.h>
#include <vorex/irq.h>
#include <vorex/irqdesc.h>
#include <vorex/percpu.h>

#include "../../../kernel/irq/internals.h"
#include "../host/host_shim.h"
#include "irq_fixture.h"

namespace {

enum state { NORMAL, DISABLED, INPROGRESS, NOACTION, ONESHOT };
const char *state_name[] = {"normal", "disabled", "in progress", "no action", "one-shot"};

struct flow_case {
	const char *flow_name;
	irq_flow_handler_t flow;
	state st;
	const char *calls;	// chip calls and "H" for the handler, in order
	bool pending, masked;
	unsigned int cpu_count, tot_count;
};

constexpr unsigned int P = 1, M = 1;

// clang-format off
const flow_case cases[] = {
	// level: masked and acknowledged first, unmasked after the handlers
	{"level", handle_level_irq, NORMAL,     "mask ack H unmask", 0, 0, 1, 1},
	{"level", handle_level_irq, DISABLED,   "mask ack",          P, M, 0, 0},
	{"level", handle_level_irq, INPROGRESS, "mask ack",          0, M, 0, 0},
	{"level", handle_level_irq, NOACTION,   "mask ack",          P, M, 0, 0},
	{"level", handle_level_irq, ONESHOT,    "mask ack H",        0, M, 1, 1},
	// edge: acknowledged before the handlers; a blocked edge is latched
	{"edge", handle_edge_irq, NORMAL,     "ack H",    0, 0, 1, 1},
	{"edge", handle_edge_irq, DISABLED,   "mask ack", P, M, 0, 0},
	{"edge", handle_edge_irq, INPROGRESS, "mask ack", P, M, 0, 0},
	{"edge", handle_edge_irq, NOACTION,   "mask ack", P, M, 0, 0},
	{"edge", handle_edge_irq, ONESHOT,    "ack H",    0, 0, 1, 1},
	// fast EOI: always ends with EOI; one-shot masks before the handlers
	{"fasteoi", handle_fasteoi_irq, NORMAL,     "H eoi",      0, 0, 1, 1},
	{"fasteoi", handle_fasteoi_irq, DISABLED,   "mask eoi",   P, M, 0, 0},
	{"fasteoi", handle_fasteoi_irq, INPROGRESS, "eoi",        0, 0, 0, 0},
	{"fasteoi", handle_fasteoi_irq, NOACTION,   "mask eoi",   P, M, 0, 0},
	{"fasteoi", handle_fasteoi_irq, ONESHOT,    "mask H eoi", 0, M, 1, 1},
	// simple: no chip calls at all, no masking when it cannot run
	{"simple", handle_simple_irq, NORMAL,     "H", 0, 0, 1, 1},
	{"simple", handle_simple_irq, DISABLED,   "",  P, 0, 0, 0},
	{"simple", handle_simple_irq, INPROGRESS, "",  0, 0, 0, 0},
	{"simple", handle_simple_irq, NOACTION,   "",  P, 0, 0, 0},
	{"simple", handle_simple_irq, ONESHOT,    "H", 0, 0, 1, 1},
	// untracked: like simple, but never counted
	{"untracked", handle_untracked_irq, NORMAL,     "H", 0, 0, 0, 0},
	{"untracked", handle_untracked_irq, DISABLED,   "",  P, 0, 0, 0},
	{"untracked", handle_untracked_irq, INPROGRESS, "",  0, 0, 0, 0},
	{"untracked", handle_untracked_irq, NOACTION,   "",  P, 0, 0, 0},
	{"untracked", handle_untracked_irq, ONESHOT,    "H", 0, 0, 0, 0},
	// per-CPU: no lock, no state checks, counted on this CPU only
	{"percpu", handle_percpu_irq, NORMAL,     "ack H eoi", 0, 0, 1, 0},
	{"percpu", handle_percpu_irq, DISABLED,   "ack H eoi", 0, 0, 1, 0},
	{"percpu", handle_percpu_irq, INPROGRESS, "ack H eoi", 0, 0, 1, 0},
	{"percpu", handle_percpu_irq, NOACTION,   "ack eoi",   0, 0, 1, 0},
	{"percpu", handle_percpu_irq, ONESHOT,    "ack H eoi", 0, 0, 1, 0},
	// per-CPU device: no action masks the line on this CPU
	{"percpu_devid", handle_percpu_devid_irq, NORMAL,     "ack H eoi",      0, 0, 1, 0},
	{"percpu_devid", handle_percpu_devid_irq, DISABLED,   "ack H eoi",      0, 0, 1, 0},
	{"percpu_devid", handle_percpu_devid_irq, INPROGRESS, "ack H eoi",      0, 0, 1, 0},
	{"percpu_devid", handle_percpu_devid_irq, NOACTION,   "ack mask eoi",   0, 0, 1, 0},
	{"percpu_devid", handle_percpu_devid_irq, ONESHOT,    "ack H eoi",      0, 0, 1, 0},
};
// clang-format on

std::string joined(const std::vector<std::string> &v)
{
	std::string s;
	for (const auto &e : v)
		s += (s.empty() ? "" : " ") + e;
	return s;
}

struct flow_param : ::testing::TestWithParam<flow_case> {};

TEST_P(flow_param, chip_calls_and_state)
{
	const flow_case &c = GetParam();
	irq_line line;
	line.make(c.flow);
	irq_desc *desc = line.desc;
	int percpu_cookie = 0;

	if (c.flow == handle_percpu_devid_irq) {
		ASSERT_EQ(irq_set_percpu_devid(line.irq), 0);
		cpumask_set_cpu(0, desc->percpu_enabled);
	}
	// A started, enabled, unmasked line with one action.
	irqd_clear(&desc->irq_data, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	desc->depth = 0;
	line.act.handler = rec_handler;
	line.act.dev_id = &line;
	line.act.percpu_dev_id = &percpu_cookie;
	line.act.irq = line.irq;
	desc->action = &line.act;

	switch (c.st) {
	case NORMAL:
		break;
	case DISABLED:
		// Disabled lazily: still unmasked at the chip.
		irqd_set(&desc->irq_data, IRQD_IRQ_DISABLED);
		desc->depth = 1;
		break;
	case INPROGRESS:
		irqd_set(&desc->irq_data, IRQD_IRQ_INPROGRESS);
		break;
	case NOACTION:
		desc->action = nullptr;
		break;
	case ONESHOT:
		// The hard handler wakes a thread that holds the line masked.
		desc->istate |= IRQS_ONESHOT;
		line.act.thread_fn = rec_handler;
		line.act.thread_mask = 1;
		rec_handler_ret = IRQ_WAKE_THREAD;
		break;
	}

	chip_calls.clear();
	c.flow(desc);

	EXPECT_EQ(joined(chip_calls), c.calls) << c.flow_name << " / " << state_name[c.st];
	EXPECT_EQ(!!(desc->istate & IRQS_PENDING), c.pending);
	EXPECT_EQ(irqd_irq_masked(&desc->irq_data), c.masked);
	EXPECT_EQ(kstat_irqs_cpu(line.irq, 0), c.cpu_count);
	EXPECT_EQ(desc->tot_count, c.tot_count);
	// The handler never runs with the line marked busy by this CPU.
	if (c.st != INPROGRESS)
		EXPECT_FALSE(irqd_irq_inprogress(&desc->irq_data));
	if (c.flow == handle_percpu_devid_irq) {
		EXPECT_EQ(cpumask_test_cpu(0, desc->percpu_enabled), c.st != NOACTION);
		if (c.st != NOACTION)
			EXPECT_EQ(rec_handler_last_dev, &percpu_cookie);
	}
	if (c.st == ONESHOT && c.flow != handle_percpu_irq && c.flow != handle_percpu_devid_irq)
		EXPECT_EQ(thread_wakes, 1);
}

INSTANTIATE_TEST_SUITE_P(flows, flow_param, ::testing::ValuesIn(cases),
			 [](const ::testing::TestParamInfo<flow_case> &i) {
				 std::string n = std::string(i.param.flow_name) + "_" + state_name[i.param.st];
				 for (auto &ch : n)
					 if (ch == ' ' || ch == '-')
						 ch = '_';
				 return n;
			 });

// An edge that arrives while the handler runs (the handler itself plays
// the second CPU): the running flow unmasks and runs the handlers again.
TEST(flow_edge, edge_during_handler_runs_again)
{
	irq_line line;
	line.make(handle_edge_irq);
	irq_desc *desc = line.desc;
	irqd_clear(&desc->irq_data, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	desc->depth = 0;
	line.act.handler = [](int irq, void *dev) -> irqreturn_t {
		chip_calls.push_back("H");
		static bool again = true;
		if (again) {
			again = false;
			// Lock is dropped while handlers run: a second delivery
			// finds the line in progress.
			handle_edge_irq(irq_to_desc(irq));
		}
		return IRQ_HANDLED;
	};
	line.act.irq = line.irq;
	desc->action = &line.act;
	chip_calls.clear();
	handle_edge_irq(desc);
	EXPECT_EQ(joined(chip_calls), "ack H mask ack unmask H");
	EXPECT_FALSE(irqd_irq_masked(&desc->irq_data));
	EXPECT_FALSE(desc->istate & IRQS_PENDING);
}

// A fast-EOI chip that only wants EOI for handled interrupts gets none
// when the line cannot be handled.
TEST(flow_fasteoi, eoi_if_handled_chip)
{
	irq_line line;
	line.make(handle_fasteoi_irq, &rec_chip_eoi_if_handled);
	irq_desc *desc = line.desc;
	irqd_clear(&desc->irq_data, IRQD_IRQ_MASKED);
	chip_calls.clear();
	handle_fasteoi_irq(desc);	// disabled, no action
	EXPECT_EQ(joined(chip_calls), "mask");
	EXPECT_TRUE(desc->istate & IRQS_PENDING);

	// A busy line that asks for a replay is marked pending.
	irqd_set(&desc->irq_data, IRQD_IRQ_INPROGRESS | IRQD_RESEND_WHEN_IN_PROGRESS);
	desc->istate = 0;
	handle_fasteoi_irq(desc);
	EXPECT_TRUE(desc->istate & IRQS_PENDING);
}

// A handler asking for a thread it does not have is reported once.
TEST(flow_invoke, wake_thread_without_thread_fn_warns_once)
{
	irq_line line;
	line.make(handle_simple_irq);
	irq_desc *desc = line.desc;
	irqd_clear(&desc->irq_data, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	line.act.handler = rec_handler;
	line.act.name = "nothread";
	line.act.irq = line.irq;
	desc->action = &line.act;
	rec_handler_ret = IRQ_WAKE_THREAD;
	handle_simple_irq(desc);
	handle_simple_irq(desc);
	EXPECT_TRUE(test_bit(IRQTF_WARNED, &line.act.thread_flags));
	EXPECT_EQ(thread_wakes, 0);
	EXPECT_EQ(desc->tot_count, 2u);
}

} // namespace
