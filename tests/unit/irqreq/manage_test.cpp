// Requesting and freeing handlers: argument checks, sharing rules, one-shot
// bits, nested disable counting with replay, and wake-source nesting.
#include "irq_fixture.h"

#include <algorithm>

#include <vorex/errno.h>

namespace {

int dev_a, dev_b;

using IrqRequest = IrqLine;

TEST_F(IrqRequest, RejectsBadArguments)
{
	make_line();
	struct {
		const char *what;
		unsigned int irq;
		irq_handler_t handler;
		unsigned long flags;
		void *dev_id;
		int ret;
	} cases[] = {
		{"not connected", IRQ_NOTCONNECTED, handler_handled, 0, &dev_a, -ENOTCONN},
		{"no such line", 0x7ffffff0, handler_handled, 0, &dev_a, -EINVAL},
		{"shared without cookie", irq, handler_handled, IRQ_REQ_SHARED, nullptr, -EINVAL},
		{"shared and not auto-enabled", irq, handler_handled, IRQ_REQ_SHARED | IRQ_REQ_NO_AUTOEN, &dev_a, -EINVAL},
		{"conditional suspend unshared", irq, handler_handled, IRQ_REQ_COND_SUSPEND, &dev_a, -EINVAL},
		{"no-suspend and conditional suspend", irq, handler_handled,
		 IRQ_REQ_SHARED | IRQ_REQ_NO_SUSPEND | IRQ_REQ_COND_SUSPEND, &dev_a, -EINVAL},
		{"no handler at all", irq, nullptr, 0, &dev_a, -EINVAL},
	};
	for (auto &c : cases) {
		EXPECT_EQ(request_threaded_irq(c.irq, c.handler, nullptr, c.flags, "t", c.dev_id), c.ret) << c.what;
		EXPECT_EQ(desc->action, nullptr) << c.what;
	}
	EXPECT_TRUE(chip_calls.empty());

	irq_set_status_flags(irq, IRQ_NOREQUEST);
	EXPECT_EQ(request_irq(irq, handler_handled, 0, "t", &dev_a), -EINVAL);
}

TEST_F(IrqRequest, LineWithoutChipCannotBeRequested)
{
	int n = irq_alloc_desc(0);
	ASSERT_GT(n, 0);
	EXPECT_EQ(request_irq(n, handler_handled, 0, "t", &dev_a), -ENOSYS);
	irq_free_desc(n);
}

TEST_F(IrqRequest, SharingRules)
{
	const unsigned long S = IRQ_REQ_SHARED;
	struct {
		const char *what;
		unsigned long first, second;
		int ret;
		bool message;
	} cases[] = {
		{"both shared", S, S, 0, false},
		{"first exclusive", 0, S, -EBUSY, true},
		{"second exclusive", S, 0, -EBUSY, true},
		{"trigger differs", S | IRQ_TYPE_LEVEL_HIGH, S | IRQ_TYPE_EDGE_RISING, -EBUSY, true},
		{"one-shot differs", S | IRQ_REQ_ONESHOT, S, -EBUSY, true},
		{"per-CPU differs", S | IRQ_REQ_PERCPU, S, -EBUSY, true},
		{"mismatch expected by a probe", 0, S | IRQ_REQ_PROBE_SHARED, -EBUSY, false},
		{"conditional one-shot follows", S | IRQ_REQ_ONESHOT, S | IRQ_REQ_COND_ONESHOT, 0, false},
	};
	for (auto &c : cases) {
		make_line();
		ASSERT_EQ(request_irq(irq, handler_handled, c.first, "first", &dev_a), 0) << c.what;
		int ret = 1;
		std::string log = log_of([&] { ret = request_irq(irq, handler_handled, c.second, "second", &dev_b); });
		EXPECT_EQ(ret, c.ret) << c.what;
		char msg[96];
		snprintf(msg, sizeof(msg), "genirq: Flags mismatch irq %u. %08lx (second) vs. ", irq,
			 c.second | (c.second & IRQ_REQ_TRIGGER_MASK ? 0 : (c.first & IRQ_REQ_TRIGGER_MASK)));
		EXPECT_EQ(has(log, msg), c.message) << c.what << "\n" << log;

		int actions = 0;
		for (struct irqaction *a = desc->action; a; a = a->next)
			actions++;
		EXPECT_EQ(actions, ret ? 1 : 2) << c.what;
		if (!ret && (c.first & IRQ_REQ_ONESHOT)) {
			struct irqaction *second = desc->action->next;
			EXPECT_TRUE(second->flags & IRQ_REQ_ONESHOT) << c.what;
			EXPECT_EQ(desc->action->thread_mask, 1UL);
			EXPECT_EQ(second->thread_mask, 2UL);
		}
		TearDown();
		desc = nullptr;
	}
}

TEST_F(IrqRequest, OneShotBitsRunOut)
{
	make_line();
	static int cookies[BITS_PER_LONG + 1];
	unsigned long seen = 0;
	for (int i = 0; i < BITS_PER_LONG; i++) {
		ASSERT_EQ(request_irq(irq, handler_handled, IRQ_REQ_SHARED | IRQ_REQ_ONESHOT, "os", &cookies[i]), 0) << i;
	}
	for (struct irqaction *a = desc->action; a; a = a->next) {
		EXPECT_EQ(seen & a->thread_mask, 0UL);
		seen |= a->thread_mask;
	}
	EXPECT_EQ(seen, ~0UL);
	EXPECT_EQ(request_irq(irq, handler_handled, IRQ_REQ_SHARED | IRQ_REQ_ONESHOT, "os", &cookies[BITS_PER_LONG]),
		  -EBUSY);

	// A freed action's bit is handed out again.
	unsigned long freed = desc->action->next->thread_mask;
	free_irq(irq, desc->action->next->dev_id);
	ASSERT_EQ(request_irq(irq, handler_handled, IRQ_REQ_SHARED | IRQ_REQ_ONESHOT, "os", &cookies[BITS_PER_LONG]),
		  0);
	struct irqaction *last = desc->action;
	while (last->next)
		last = last->next;
	EXPECT_EQ(last->thread_mask, freed);
}

TEST_F(IrqRequest, FirstActionStartsLineAndLastShutsItDown)
{
	make_line();
	ASSERT_EQ(request_irq(irq, handler_handled, IRQ_REQ_SHARED | IRQ_TYPE_LEVEL_HIGH, "a", &dev_a), 0);
	std::vector<std::string> want = {"request_resources", "set_type 4", "startup"};
	EXPECT_EQ(chip_calls, want);
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_TRUE(irqd_is_started(&desc->irq_data));

	chip_calls.clear();
	ASSERT_EQ(request_irq(irq, handler_handled, IRQ_REQ_SHARED | IRQ_TYPE_LEVEL_HIGH, "b", &dev_b), 0);
	EXPECT_TRUE(chip_calls.empty());

	EXPECT_STREQ(free_irq(irq, &dev_a), "a");
	EXPECT_TRUE(chip_calls.empty());
	EXPECT_STREQ(free_irq(irq, &dev_b), "b");
	want = {"shutdown", "release_resources"};
	EXPECT_EQ(chip_calls, want);
	EXPECT_FALSE(irqd_is_started(&desc->irq_data));

	int warns = host_warn_count();
	std::string log = log_of([&] { EXPECT_EQ(free_irq(irq, &dev_b), nullptr); });
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_TRUE(has(log, "Trying to free already-free IRQ")) << log;
}

TEST_F(IrqRequest, ResourceFailureIsReportedAndNothingInstalled)
{
	make_line();
	chip_request_resources_ret = -EIO;
	std::string log = log_of([&] { EXPECT_EQ(request_irq(irq, handler_handled, 0, "dev", &dev_a), -EIO); });
	char msg[96];
	snprintf(msg, sizeof(msg), "genirq: Failed to request resources for dev (irq %u) on irqchip rec", irq);
	EXPECT_TRUE(has(log, msg)) << log;
	EXPECT_EQ(desc->action, nullptr);
}

TEST_F(IrqRequest, NoAutoEnableLeavesLineOff)
{
	make_line();
	ASSERT_EQ(request_irq(irq, handler_handled, IRQ_REQ_NO_AUTOEN, "a", &dev_a), 0);
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_FALSE(irqd_is_started(&desc->irq_data));
	enable_irq(irq);
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_TRUE(irqd_is_started(&desc->irq_data));
}

TEST_F(IrqRequest, ThreadedRequestFailsWithThreadCreationError)
{
	make_line();
	irqreturn_t (*thread_fn)(int, void *) = handler_handled;
	int ret = request_threaded_irq(irq, nullptr, thread_fn, IRQ_REQ_ONESHOT, "thr", &dev_a);
	EXPECT_LT(ret, 0);
	EXPECT_EQ(desc->action, nullptr);
	EXPECT_TRUE(chip_calls.empty());
	EXPECT_EQ(desc->depth, 1u);
}

TEST_F(IrqRequest, AnyContextOnNestedLineTakesThreadedHandler)
{
	make_line();
	irq_set_nested_thread(irq, true);
	EXPECT_EQ(request_any_context_irq(irq, handler_handled, 0, "nested", &dev_a), IRQC_IS_NESTED);
	ASSERT_NE(desc->action, nullptr);
	EXPECT_EQ(desc->action->handler, irq_nested_primary_handler);
	EXPECT_EQ(desc->action->thread_fn, handler_handled);
	EXPECT_EQ(desc->action->thread, nullptr);
}

using IrqEnable = IrqLine;

TEST_F(IrqEnable, DisableNestsAndEnableReplaysEdge)
{
	make_line(handle_edge_irq);
	ASSERT_EQ(request_irq(irq, handler_handled, IRQ_TYPE_EDGE_RISING, "e", &dev_a), 0);
	disable_irq(irq);
	disable_irq_nosync(irq);
	EXPECT_EQ(desc->depth, 2u);
	EXPECT_TRUE(irqd_irq_disabled(&desc->irq_data));

	// An edge arriving now is only marked pending (and masked).
	generic_handle_irq(irq);
	EXPECT_TRUE(desc->istate & IRQS_PENDING);

	chip_calls.clear();
	enable_irq(irq);
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_TRUE(chip_calls.empty());
	enable_irq(irq);
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_FALSE(irqd_irq_disabled(&desc->irq_data));
	EXPECT_EQ(std::count(chip_calls.begin(), chip_calls.end(), "retrigger"), 1);
	EXPECT_TRUE(desc->istate & IRQS_REPLAY);
	EXPECT_FALSE(desc->istate & IRQS_PENDING);

	int warns = host_warn_count();
	std::string log = log_of([&] { enable_irq(irq); });
	EXPECT_EQ(host_warn_count(), warns + 1);
	char msg[64];
	snprintf(msg, sizeof(msg), "Unbalanced enable for IRQ %u", irq);
	EXPECT_TRUE(has(log, msg)) << log;
	EXPECT_EQ(desc->depth, 0u);
}

TEST_F(IrqEnable, EnableWithoutChipWarns)
{
	int n = irq_alloc_desc(0);
	ASSERT_GT(n, 0);
	int warns = host_warn_count();
	std::string log = log_of([&] { enable_irq(n); });
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_TRUE(has(log, "enable_irq before setup/request_irq: irq")) << log;
	EXPECT_EQ(irq_to_desc(n)->depth, 1u);
	irq_free_desc(n);
}

TEST_F(IrqEnable, WakeNestingWarnsOnUnbalancedDisable)
{
	make_line();
	rec_chip.flags |= IRQCHIP_SKIP_SET_WAKE;
	EXPECT_EQ(irq_set_irq_wake(irq, 1), 0);
	EXPECT_TRUE(irqd_is_wakeup_set(&desc->irq_data));
	EXPECT_EQ(irq_set_irq_wake(irq, 0), 0);
	EXPECT_FALSE(irqd_is_wakeup_set(&desc->irq_data));
	int warns = host_warn_count();
	std::string log = log_of([&] { EXPECT_EQ(irq_set_irq_wake(irq, 0), 0); });
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_TRUE(has(log, "Unbalanced IRQ")) << log;
	rec_chip.flags &= ~IRQCHIP_SKIP_SET_WAKE;

	// Without the skip flag and without irq_set_wake the hardware step fails.
	EXPECT_EQ(irq_set_irq_wake(irq, 1), -ENXIO);
	EXPECT_EQ(desc->wake_depth, 0u);
}

} // namespace
