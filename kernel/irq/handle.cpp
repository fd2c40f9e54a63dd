// Running the actions of a line: the common invocation loop with its
// duration check, handle_irq_event for the flow handlers, and the bad-IRQ
// fallback.
#include <vorex/bitops.h>
#include <vorex/bug.h>
#include <vorex/init.h>
#include <vorex/interrupt.h>
#include <vorex/irq.h>
#include <vorex/irqdesc.h>
#include <vorex/jiffies.h>
#include <vorex/jump_label.h>
#include <vorex/kstrtox.h>
#include <vorex/printk.h>
#include <vorex/random.h>
#include <vorex/ratelimit.h>
#include <vorex/sched/clock.h>
#include <vorex/smp.h>
#include <vorex/spinlock.h>

#include <asm/irqflags.h>

#include <trace/events/irq.h>

#include "internals.h"

/* "irqhandler.duration_warn_us=": handlers running longer get reported. */
static DEFINE_STATIC_KEY_FALSE(irqhandler_duration_check_enabled);
static u64 irqhandler_duration_threshold_ns;

static int __init irqhandler_duration_check_setup(char *arg)
{
	unsigned long long val;
	int ret;

	ret = kstrtoull(arg, 0, &val);
	if (ret) {
		pr_err("Unable to parse irqhandler.duration_warn_us setting: ret=%d\n", ret);
		return 1;
	}
	if (!val) {
		pr_err("Invalid irqhandler.duration_warn_us setting, must be > 0\n");
		return 1;
	}
	irqhandler_duration_threshold_ns = val * 1000;
	static_branch_enable(&irqhandler_duration_check_enabled);
	return 1;
}
__setup("irqhandler.duration_warn_us=", irqhandler_duration_check_setup);

static void warn_no_thread(unsigned int irq, struct irqaction *action)
{
	if (test_and_set_bit(IRQTF_WARNED, &action->thread_flags))
		return;

	printk(KERN_WARNING "IRQ %d device %s returned IRQ_WAKE_THREAD but no thread function available.", irq,
	       action->name);
}

static irqreturn_t handle_irq_timed(unsigned int irq, struct irqaction *action)
{
	static DEFINE_RATELIMIT_STATE(duration_rs, 500, 10);
	u64 start = local_clock();
	irqreturn_t res = action->handler(irq, action->dev_id);
	u64 duration = local_clock() - start;

	if (duration > irqhandler_duration_threshold_ns && __ratelimit(&duration_rs))
		printk(KERN_WARNING "[CPU%u] long duration of IRQ[%u:%ps], took: %llu us\n", smp_processor_id(), irq,
		       reinterpret_cast<void *>(action->handler), static_cast<unsigned long long>(duration / 1000));
	return res;
}

irqreturn_t __handle_irq_event_percpu(struct irq_desc *desc)
{
	irqreturn_t retval = IRQ_NONE;
	unsigned int irq = desc->irq_data.irq;
	struct irqaction *action;

	for (action = desc->action; action; action = action->next) {
		irqreturn_t res;

		trace_irq_handler_entry(irq, action);

		if (static_branch_unlikely(&irqhandler_duration_check_enabled))
			res = handle_irq_timed(irq, action);
		else
			res = action->handler(irq, action->dev_id);

		trace_irq_handler_exit(irq, action, res);

		if (WARN_ONCE(!irqs_disabled(), "irq %u handler %pS enabled interrupts\n", irq,
			      reinterpret_cast<void *>(action->handler)))
			local_irq_disable();

		if (res == IRQ_WAKE_THREAD) {
			/* Only a requester with a thread function may ask for
			 * its thread. */
			if (unlikely(!action->thread_fn))
				warn_no_thread(irq, action);
			else
				__irq_wake_thread(desc, action);
		}

		retval = static_cast<irqreturn_t>(retval | res);
	}
	return retval;
}

irqreturn_t handle_irq_event_percpu(struct irq_desc *desc)
{
	irqreturn_t retval = __handle_irq_event_percpu(desc);

	add_interrupt_randomness(desc->irq_data.irq);

	if (!irq_settings_no_debug(desc))
		note_interrupt(desc, retval);
	return retval;
}

irqreturn_t handle_irq_event(struct irq_desc *desc)
{
	irqreturn_t ret;

	desc->istate &= ~IRQS_PENDING;
	irqd_set(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	raw_spin_unlock(&desc->lock);

	ret = handle_irq_event_percpu(desc);

	raw_spin_lock(&desc->lock);
	irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	return ret;
}

void print_irq_desc(unsigned int irq, struct irq_desc *desc)
{
	static DEFINE_RATELIMIT_STATE(ratelimit, 500, 5);

	if (!__ratelimit(&ratelimit))
		return;

	printk("irq %d, desc: %p, depth: %d, count: %d, unhandled: %d\n", irq, desc, desc->depth, desc->irq_count,
	       desc->irqs_unhandled);
	printk("->handle_irq():  %p, %pS\n", reinterpret_cast<void *>(desc->handle_irq),
	       reinterpret_cast<void *>(desc->handle_irq));
	printk("->irq_data.chip(): %p, %pS\n", desc->irq_data.chip, desc->irq_data.chip);
	printk("->action(): %p\n", desc->action);
	if (desc->action)
		printk("->action->handler(): %p, %pS\n", reinterpret_cast<void *>(desc->action->handler),
		       reinterpret_cast<void *>(desc->action->handler));

	static constexpr struct {
		bool internal;
		unsigned int bit;
		const char *name;
	} bits[] = {
		{false, _IRQ_LEVEL, "IRQ_LEVEL"},
		{false, _IRQ_PER_CPU, "IRQ_PER_CPU"},
		{false, _IRQ_NOPROBE, "IRQ_NOPROBE"},
		{false, _IRQ_NOREQUEST, "IRQ_NOREQUEST"},
		{false, _IRQ_NOTHREAD, "IRQ_NOTHREAD"},
		{false, _IRQ_NOAUTOEN, "IRQ_NOAUTOEN"},
		{true, IRQS_AUTODETECT, "IRQS_AUTODETECT"},
		{true, IRQS_REPLAY, "IRQS_REPLAY"},
		{true, IRQS_WAITING, "IRQS_WAITING"},
		{true, IRQS_PENDING, "IRQS_PENDING"},
	};
	for (const auto &b : bits) {
		unsigned int word = b.internal ? desc->istate : desc->status_use_accessors;

		if (word & b.bit)
			printk("%14s set\n", b.name);
	}
}

void handle_bad_irq(struct irq_desc *desc)
{
	unsigned int irq = irq_desc_get_irq(desc);

	print_irq_desc(irq, desc);
	kstat_incr_irqs_this_cpu(desc);
	ack_bad_irq(irq);
}
