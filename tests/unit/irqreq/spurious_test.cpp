// Spurious detection ("nobody cared"), the deferred verdict of threaded
// handlers, bogus results, and hardware replay.
#include "irq_fixture.h"

#include <algorithm>

#include <vorex/errno.h>
#include <vorex/jiffies.h>

namespace {

int dev_a, dev_b;

using Spurious = IrqLine;

// n unhandled deliveries first, then handled ones up to a full window.
static std::string window(struct irq_desc *desc, int unhandled)
{
	return log_of([&] {
		for (int i = 0; i < 100000; i++)
			note_interrupt(desc, i < unhandled ? IRQ_NONE : IRQ_HANDLED);
	});
}

TEST_F(Spurious, NobodyCaredDisablesAboveThreshold)
{
	struct {
		int unhandled;
		bool disabled;
	} cases[] = {{99900, false}, {99901, true}};
	for (auto &c : cases) {
		make_line();
		ASSERT_EQ(request_irq(irq, handler_none, 0, "quiet", &dev_a), 0);
		jiffies = 1000;
		std::string log = window(desc, c.unhandled);

		char msg[128];
		snprintf(msg, sizeof(msg),
			 "irq %u: nobody cared (try booting with the \"irqpoll\" option)", irq);
		EXPECT_EQ(has(log, msg), c.disabled) << c.unhandled << "\n" << log;
		snprintf(msg, sizeof(msg), "Disabling IRQ #%u", irq);
		EXPECT_EQ(has(log, msg), c.disabled) << c.unhandled;
		EXPECT_EQ(has(log, "handlers:\n"), c.disabled);
		EXPECT_EQ(bool(desc->istate & IRQS_SPURIOUS_DISABLED), c.disabled);
		EXPECT_EQ(desc->depth, c.disabled ? 1u : 0u);
		EXPECT_EQ(irqd_irq_disabled(&desc->irq_data), c.disabled);
		// The window starts again either way.
		EXPECT_EQ(desc->irq_count, 0u);
		EXPECT_EQ(desc->irqs_unhandled, 0u);
		TearDown();
		desc = nullptr;
	}
}

TEST_F(Spurious, SharedRequestReenablesSpuriouslyDisabledLine)
{
	make_line();
	ASSERT_EQ(request_irq(irq, handler_none, IRQ_REQ_SHARED, "quiet", &dev_a), 0);
	window(desc, 100000);
	ASSERT_TRUE(desc->istate & IRQS_SPURIOUS_DISABLED);
	ASSERT_EQ(desc->depth, 1u);

	ASSERT_EQ(request_irq(irq, handler_handled, IRQ_REQ_SHARED, "second", &dev_b), 0);
	EXPECT_FALSE(desc->istate & IRQS_SPURIOUS_DISABLED);
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_FALSE(irqd_irq_disabled(&desc->irq_data));
}

TEST_F(Spurious, UnhandledDeliveriesFarApartNeverAccumulate)
{
	make_line();
	ASSERT_EQ(request_irq(irq, handler_none, 0, "slow", &dev_a), 0);
	jiffies = 5000;
	for (int i = 0; i < 50; i++) {
		jiffies += 11;
		note_interrupt(desc, IRQ_NONE);
		EXPECT_EQ(desc->irqs_unhandled, 1u);
	}
	// Ten ticks apart still counts as close together.
	jiffies += 10;
	note_interrupt(desc, IRQ_NONE);
	EXPECT_EQ(desc->irqs_unhandled, 2u);
}

TEST_F(Spurious, ThreadWakeVerdictIsDeferred)
{
	make_line();
	ASSERT_EQ(request_irq(irq, handler_none, 0, "thr", &dev_a), 0);
	jiffies = 7000;

	// First wake: no verdict yet.
	note_interrupt(desc, IRQ_WAKE_THREAD);
	EXPECT_EQ(desc->irqs_unhandled, 0u);
	EXPECT_EQ(desc->irq_count, 0u);

	// The threads handled nothing since: every later wake counts as unhandled.
	for (unsigned int i = 1; i <= 3; i++) {
		note_interrupt(desc, IRQ_WAKE_THREAD);
		EXPECT_EQ(desc->irqs_unhandled, i);
	}

	// A thread reported a handled interrupt: the next wake is handled.
	atomic_inc(&desc->threads_handled);
	note_interrupt(desc, IRQ_WAKE_THREAD);
	EXPECT_EQ(desc->irqs_unhandled, 3u);
	note_interrupt(desc, IRQ_WAKE_THREAD);
	EXPECT_EQ(desc->irqs_unhandled, 4u);

	// Handled in the hard part as well: handled, and the verdict starts over.
	note_interrupt(desc, static_cast<irqreturn_t>(IRQ_HANDLED | IRQ_WAKE_THREAD));
	EXPECT_EQ(desc->irqs_unhandled, 4u);
	EXPECT_FALSE(desc->threads_handled_last & (1 << 31));
}

TEST_F(Spurious, OnlyHundredBogusResultsReported)
{
	make_line();
	ASSERT_EQ(request_irq(irq, handler_none, 0, "bogus", &dev_a), 0);
	char msg[64];
	snprintf(msg, sizeof(msg), "irq event %u: bogus return value 7", irq);
	std::string log = log_of([&] {
		for (int i = 0; i < 150; i++)
			note_interrupt(desc, static_cast<irqreturn_t>(7));
	});
	EXPECT_EQ(count_of(log, msg), 100);
	EXPECT_EQ(desc->irqs_unhandled, 0u);
}

TEST_F(Spurious, PolledLinesAreIgnored)
{
	make_line();
	ASSERT_EQ(request_irq(irq, handler_none, 0, "polled", &dev_a), 0);
	irq_set_status_flags(irq, IRQ_IS_POLLED);
	note_interrupt(desc, IRQ_NONE);
	EXPECT_EQ(desc->irqs_unhandled, 0u);
}

using Replay = IrqLine;

TEST_F(Replay, LevelNeverReplayedEdgeOnceAtATime)
{
	make_line(handle_level_irq);
	ASSERT_EQ(request_irq(irq, handler_handled, IRQ_TYPE_LEVEL_HIGH, "lvl", &dev_a), 0);
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	desc->istate |= IRQS_PENDING;
	EXPECT_EQ(check_irq_resend(desc, false), -EINVAL);
	EXPECT_FALSE(desc->istate & IRQS_PENDING);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	EXPECT_EQ(std::count(chip_calls.begin(), chip_calls.end(), "retrigger"), 0);
	TearDown();

	make_line(handle_edge_irq);
	ASSERT_EQ(request_irq(irq, handler_handled, IRQ_TYPE_EDGE_RISING, "edge", &dev_a), 0);
	raw_spin_lock_irqsave(&desc->lock, flags);
	EXPECT_EQ(check_irq_resend(desc, false), 0); // nothing pending
	desc->istate |= IRQS_PENDING;
	EXPECT_EQ(check_irq_resend(desc, false), 0);
	EXPECT_TRUE(desc->istate & IRQS_REPLAY);
	desc->istate |= IRQS_PENDING;
	EXPECT_EQ(check_irq_resend(desc, false), -EBUSY);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	EXPECT_EQ(std::count(chip_calls.begin(), chip_calls.end(), "retrigger"), 1);

	// The replayed edge arrives: the flow handler clears the replay mark.
	generic_handle_irq(irq);
	EXPECT_FALSE(desc->istate & IRQS_REPLAY);

	// A chip that cannot retrigger: nothing is replayed.
	chip_retrigger_ret = 0;
	raw_spin_lock_irqsave(&desc->lock, flags);
	EXPECT_EQ(check_irq_resend(desc, true), -EINVAL);
	EXPECT_FALSE(desc->istate & IRQS_REPLAY);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

} // namespace
