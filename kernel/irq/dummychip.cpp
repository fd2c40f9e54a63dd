// The built-in chips: the "none" placeholder every descriptor starts with,
// and the "dummy" chip for lines that need no controller action.
#include <vorex/irq.h>
#include <vorex/irqdesc.h>
#include <vorex/printk.h>
#include <vorex/ratelimit.h>

#include "internals.h"

/* An acknowledge reaching a line without a chip: report it and let the
 * architecture acknowledge it at the CPU's controller. */
static void ack_bad(struct irq_data *data)
{
	static DEFINE_RATELIMIT_STATE(ratelimit, 500, 5);
	struct irq_desc *desc = irq_data_to_desc(data);

	if (__ratelimit(&ratelimit))
		print_irq_desc(data->irq, desc);
	ack_bad_irq(data->irq);
}

static void noop(struct irq_data *data) {}

static unsigned int noop_ret(struct irq_data *data) { return 0; }

struct irq_chip no_irq_chip = {
	.name = "none",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = ack_bad,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

struct irq_chip dummy_irq_chip = {
	.name = "dummy",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = noop,
	.irq_mask = noop,
	.irq_unmask = noop,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};
