/*
 * Spurious-interrupt detection: a line that keeps firing without any handler
 * claiming it is reported ("nobody cared") and disabled; with "irqfixup" or
 * "irqpoll" the other shared lines are polled for a misrouted interrupt.
 */
#include "internals.h"

#include <vorex/atomic.h>
#include <vorex/bug.h>
#include <vorex/init.h>
#include <vorex/interrupt.h>
#include <vorex/jiffies.h>
#include <vorex/moduleparam.h>
#include <vorex/printk.h>
#include <vorex/sched/debug.h>
#include <vorex/smp.h>

irqreturn_t handle_irq_event(struct irq_desc *desc);

/* 0 off, 1 "irqfixup", 2 "irqpoll". */
int irqfixup;
bool noirqdebug;

static atomic_t irq_poll_active;
unsigned int irq_poll_cpu;
static int bogus_budget = 100;

/* Polls one line for a misrouted interrupt (interrupts off); whether it handled one. */
static bool try_one_irq(struct irq_desc *desc, bool force)
{
	irqreturn_t ret = IRQ_NONE;
	struct irqaction *action;

	raw_spin_lock(&desc->lock);

	/* Per-CPU, nested-thread and polled lines are never polled from here. */
	if (irq_settings_is_per_cpu(desc) || irq_settings_is_nested_thread(desc) || irq_settings_is_polled(desc))
		goto out;

	/* Leave disabled lines alone unless asked to. */
	if (irqd_irq_disabled(&desc->irq_data) && !force)
		goto out;

	action = desc->action;
	if (!action || !(action->flags & IRQ_REQ_SHARED) || (action->flags & IRQ_REQ_TIMER))
		goto out;

	/* Running on another CPU: let that CPU go round once more. */
	if (irqd_irq_inprogress(&desc->irq_data)) {
		desc->istate |= IRQS_PENDING;
		goto out;
	}

	desc->istate |= IRQS_POLL_INPROGRESS;
	do {
		if (handle_irq_event(desc) == IRQ_HANDLED)
			ret = IRQ_HANDLED;
		action = desc->action;
	} while ((desc->istate & IRQS_PENDING) && action);
	desc->istate &= ~IRQS_POLL_INPROGRESS;
out:
	raw_spin_unlock(&desc->lock);
	return ret == IRQ_HANDLED;
}

static bool misrouted_irq(unsigned int irq)
{
	struct irq_desc *desc;
	unsigned int i;
	bool ok = false;

	if (atomic_inc_return(&irq_poll_active) != 1)
		goto out;

	irq_poll_cpu = smp_processor_id();

	for_each_irq_desc(i, desc) {
		if (!i || i == irq)
			continue;
		if (try_one_irq(desc, false))
			ok = true;
	}
out:
	atomic_dec(&irq_poll_active);
	return ok;
}

static void __report_bad_irq(struct irq_desc *desc, irqreturn_t action_ret)
{
	unsigned int irq = irq_desc_get_irq(desc);
	unsigned long flags;

	if (action_ret > (IRQ_HANDLED | IRQ_WAKE_THREAD))
		pr_err("irq event %d: bogus return value %x\n", irq, action_ret);
	else
		pr_err("irq %d: nobody cared (try booting with the \"irqpoll\" option)\n", irq);
	dump_stack();
	pr_err("handlers:\n");

	/* The action list may change under us: walk it with the lock held. */
	raw_spin_lock_irqsave(&desc->lock, flags);
	for (struct irqaction *action = desc->action; action; action = action->next) {
		pr_err("[<%p>] %ps", action->handler, action->handler);
		if (action->thread_fn)
			pr_cont(" threaded [<%p>] %ps", action->thread_fn, action->thread_fn);
		pr_cont("\n");
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

static bool try_misrouted_irq(unsigned int irq, struct irq_desc *desc, irqreturn_t action_ret)
{
	struct irqaction *action;

	if (!irqfixup)
		return false;

	/* Unhandled: we polled other lines. */
	if (action_ret == IRQ_NONE)
		return true;

	/* With "irqpoll" also poll on line 0 and on lines asking for it. */
	if (irqfixup < 2)
		return false;
	if (!irq)
		return true;

	action = READ_ONCE(desc->action);
	return action && (action->flags & IRQ_REQ_IRQPOLL);
}

#define SPURIOUS_DEFERRED 0x80000000

void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret)
{
	unsigned int irq;

	if ((desc->istate & IRQS_POLL_INPROGRESS) || irq_settings_is_polled(desc))
		return;

	if (action_ret > (IRQ_HANDLED | IRQ_WAKE_THREAD)) {
		if (bogus_budget > 0) {
			bogus_budget--;
			__report_bad_irq(desc, action_ret);
		}
		return;
	}

	/*
	 * A thread was woken: whether it handled the interrupt is only known
	 * later. Defer the verdict to the next such delivery and compare the
	 * threads' handled count then.
	 */
	if (action_ret & IRQ_WAKE_THREAD) {
		if (action_ret == IRQ_WAKE_THREAD) {
			int handled;

			if (!(desc->threads_handled_last & SPURIOUS_DEFERRED)) {
				desc->threads_handled_last |= SPURIOUS_DEFERRED;
				return;
			}
			handled = atomic_read(&desc->threads_handled);
			handled |= SPURIOUS_DEFERRED;
			if (handled != desc->threads_handled_last) {
				action_ret = IRQ_HANDLED;
				desc->threads_handled_last = handled;
			} else {
				action_ret = IRQ_NONE;
			}
		} else {
			desc->threads_handled_last &= ~SPURIOUS_DEFERRED;
		}
	}

	if (action_ret == IRQ_NONE) {
		/* Unhandled deliveries further apart than 10 ticks start a new count. */
		if (time_after(jiffies, desc->last_unhandled + 10))
			desc->irqs_unhandled = 1;
		else
			desc->irqs_unhandled++;
		desc->last_unhandled = jiffies;
	}

	irq = irq_desc_get_irq(desc);
	if (try_misrouted_irq(irq, desc, action_ret)) {
		bool ok = misrouted_irq(irq);
		if (action_ret == IRQ_NONE && ok)
			desc->irqs_unhandled -= 1;
	}

	if (!desc->irqs_unhandled)
		return;

	desc->irq_count++;
	if (desc->irq_count < 100000)
		return;

	desc->irq_count = 0;
	if (desc->irqs_unhandled > 99900) {
		__report_bad_irq(desc, action_ret);
		pr_emerg("Disabling IRQ #%d\n", irq);
		desc->istate |= IRQS_SPURIOUS_DISABLED;
		desc->depth++;
		irq_disable(desc);
		/* The periodic poller of disabled lines is not built: no timer to arm. */
	}
	desc->irqs_unhandled = 0;
}

static int __init irqfixup_setup(char *str)
{
	irqfixup = 1;
	pr_warn("Misrouted IRQ fixup support enabled.\n");
	pr_warn("This may impact system performance.\n");
	return 1;
}
__setup("irqfixup", irqfixup_setup);

static int __init irqpoll_setup(char *str)
{
	irqfixup = 2;
	pr_warn("Misrouted IRQ fixup and polling support enabled\n");
	pr_warn("This may significantly impact system performance\n");
	return 1;
}
__setup("irqpoll", irqpoll_setup);

static int __init irq_lockup_detection_setup(char *str)
{
	noirqdebug = true;
	pr_info("IRQ lockup detection disabled\n");
	return 1;
}
__setup("noirqdebug", irq_lockup_detection_setup);

#define SPURIOUS_PARAM(var, type, perm)                                                      \
	static const char __param_str_##var[] = "spurious." #var;                           \
	static const struct kernel_param __param_##var __used __section("__param")          \
		__aligned(sizeof(void *)) = {__param_str_##var, nullptr, &param_ops_##type, \
					     perm, -1, 0, {&var}}
SPURIOUS_PARAM(irqfixup, int, 0644);
SPURIOUS_PARAM(noirqdebug, bool, 0644);
