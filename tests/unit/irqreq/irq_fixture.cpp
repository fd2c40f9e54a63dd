#include "irq_fixture.h"

#include <cstdio>
#include <cstring>

#include <vorex/jiffies.h>
#include <vorex/maple_tree.h>
#include <vorex/radix-tree.h>
#include <vorex/random.h>
#include <vorex/uaccess.h>

std::vector<std::string> chip_calls;
int chip_retrigger_ret = 1;
int chip_request_resources_ret = 0;

static void rec(const char *what) { chip_calls.push_back(what); }

static unsigned int rec_startup(struct irq_data *d)
{
	rec("startup");
	return 0;
}
static void rec_shutdown(struct irq_data *d) { rec("shutdown"); }
static void rec_ack(struct irq_data *d) { rec("ack"); }
static void rec_mask(struct irq_data *d) { rec("mask"); }
static void rec_unmask(struct irq_data *d) { rec("unmask"); }
static int rec_retrigger(struct irq_data *d)
{
	rec("retrigger");
	return chip_retrigger_ret;
}
static int rec_set_type(struct irq_data *d, unsigned int type)
{
	char b[32];
	snprintf(b, sizeof(b), "set_type %u", type);
	rec(b);
	return IRQ_SET_MASK_OK;
}
static int rec_request_resources(struct irq_data *d)
{
	rec("request_resources");
	return chip_request_resources_ret;
}
static void rec_release_resources(struct irq_data *d) { rec("release_resources"); }

struct irq_chip rec_chip = {
	.name = "rec",
	.irq_startup = rec_startup,
	.irq_shutdown = rec_shutdown,
	.irq_ack = rec_ack,
	.irq_mask = rec_mask,
	.irq_unmask = rec_unmask,
	.irq_retrigger = rec_retrigger,
	.irq_set_type = rec_set_type,
	.irq_request_resources = rec_request_resources,
	.irq_release_resources = rec_release_resources,
};

irqreturn_t handler_none(int irq, void *dev_id) { return IRQ_NONE; }
irqreturn_t handler_handled(int irq, void *dev_id) { return IRQ_HANDLED; }

// The descriptor map's node cache and the default affinity, before any test.
class IrqCoreEnv : public testing::Environment {
	void SetUp() override
	{
		maple_tree_init();
		radix_tree_init();
		cpumask_setall(&irq_default_affinity);
	}
};
static testing::Environment *const irq_env = testing::AddGlobalTestEnvironment(new IrqCoreEnv);

void IrqLine::make_line(irq_flow_handler_t flow)
{
	int n = irq_alloc_desc(0);
	ASSERT_GT(n, 0);
	irq = n;
	desc = irq_to_desc(irq);
	irq_set_chip_and_handler(irq, &rec_chip, flow);
	chip_calls.clear();
	chip_retrigger_ret = 1;
	chip_request_resources_ret = 0;
}

void IrqLine::TearDown()
{
	if (!desc)
		return;
	while (desc->action)
		free_irq(irq, desc->action->dev_id);
	irq_free_desc(irq);
}

// User memory is ordinary memory here (the CPU-list parser links it).
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	memcpy(to, from, n);
	return 0;
}

// The random generator never becomes ready here.
int execute_with_initialized_rng(struct notifier_block *nb) { return 0; }

// The reports print no stack here; no printk-safe section is ever open.
void dump_stack(void) {}
bool is_printk_legacy_deferred(void) { return false; }
