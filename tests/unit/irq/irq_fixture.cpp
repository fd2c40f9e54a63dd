#include <cstdio>

#include <gtest/gtest.h>

#include "irq_fixture.h"

#include <vorex/irq_work.h>
#include <vorex/irqdomain.h>
#include <vorex/maple_tree.h>
#include <vorex/random.h>
#include <vorex/string.h>
#include <vorex/uaccess.h>

#include "../../../kernel/irq/internals.h"

std::vector<std::string> chip_calls;
int rec_set_type_ret = IRQ_SET_MASK_OK;
irqreturn_t rec_handler_ret = IRQ_HANDLED;
void *rec_handler_last_dev;
int thread_wakes;

static void rec(const char *what) { chip_calls.push_back(what); }
static void rec_mask(struct irq_data *d) { rec("mask"); }
static void rec_unmask(struct irq_data *d) { rec("unmask"); }
static void rec_ack(struct irq_data *d) { rec("ack"); }
static void rec_eoi(struct irq_data *d) { rec("eoi"); }
static int rec_set_type(struct irq_data *d, unsigned int type)
{
	char b[32];
	snprintf(b, sizeof(b), "type %u", type);
	rec(b);
	return rec_set_type_ret;
}

struct irq_chip rec_chip = {
	.name = "rec",
	.irq_ack = rec_ack,
	.irq_mask = rec_mask,
	.irq_unmask = rec_unmask,
	.irq_eoi = rec_eoi,
	.irq_set_type = rec_set_type,
};

struct irq_chip rec_chip_eoi_if_handled = {
	.name = "rec-eoi-if-handled",
	.irq_ack = rec_ack,
	.irq_mask = rec_mask,
	.irq_unmask = rec_unmask,
	.irq_eoi = rec_eoi,
	.flags = IRQCHIP_EOI_IF_HANDLED,
};

irqreturn_t rec_handler(int irq, void *dev_id)
{
	rec("H");
	rec_handler_last_dev = dev_id;
	return rec_handler_ret;
}

// What the flow and chip code calls in the request, domain, affinity and
// replay code, which these tests do not link (its own tests cover it).
// Waking an action's thread, as the request code does it: the thread's bit
// holds a one-shot line until the thread has run.
void __irq_wake_thread(struct irq_desc *desc, struct irqaction *action)
{
	thread_wakes++;
	desc->threads_oneshot |= action->thread_mask;
}

// A line without a domain activates without further work.
int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve)
{
	irqd_set_is_activated(irq_data);
	return 0;
}
void irq_domain_deactivate_irq(struct irq_data *irq_data) { irqd_clr_is_activated(irq_data); }
struct irq_desc *__irq_resolve_mapping(struct irq_domain *domain, irq_hw_number_t hwirq, unsigned int *irq)
{
	return nullptr;
}
int irq_setup_affinity(struct irq_desc *desc) { return 0; }
int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force) { return 0; }
void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret) {}
int check_irq_resend(struct irq_desc *desc, bool inject) { return 0; }
void clear_irq_resend(struct irq_desc *desc) {}
void irq_resend_init(struct irq_desc *desc) {}
unsigned int irq_poll_cpu;

void irq_core_init()
{
	static bool done;
	if (done)
		return;
	done = true;
	maple_tree_init();
	cpumask_setall(&irq_default_affinity);
}

void irq_line::make(irq_flow_handler_t flow, struct irq_chip *chip)
{
	irq_core_init();
	int n = irq_alloc_desc(0);
	ASSERT_GT(n, 0);
	irq = n;
	desc = irq_to_desc(irq);
	irq_set_chip_and_handler(irq, chip, flow);
	chip_calls.clear();
	rec_set_type_ret = IRQ_SET_MASK_OK;
	rec_handler_ret = IRQ_HANDLED;
	rec_handler_last_dev = nullptr;
	thread_wakes = 0;
}

irq_line::~irq_line()
{
	if (desc) {
		desc->action = nullptr;
		irq_free_desc(irq);
	}
}

// User memory is ordinary memory here (the CPU-list parser links it).
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	memcpy(to, from, n);
	return 0;
}

// Only this CPU exists: redirected work would have nowhere to go.
bool irq_work_queue_on(struct irq_work *work, int cpu)
{
	ADD_FAILURE() << "redirect work queued";
	return false;
}

// The random generator never becomes ready here.
int execute_with_initialized_rng(struct notifier_block *nb) { return 0; }
