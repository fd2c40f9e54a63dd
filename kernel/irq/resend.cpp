/*
 * Replay of an interrupt that arrived while its line was disabled or busy:
 * the chip (or the first level inward that can) raises it again in hardware.
 * Replay in software needs the tasklet machinery, which does not exist yet;
 * without a hardware retrigger the pending interrupt is not replayed.
 */
#include "internals.h"

#include <vorex/errno.h>
#include <vorex/interrupt.h>
#include <vorex/list.h>

/* Asks the hardware to raise the interrupt again; non-zero when it did. */
static int try_retrigger(struct irq_desc *desc)
{
	if (desc->irq_data.chip->irq_retrigger)
		return desc->irq_data.chip->irq_retrigger(&desc->irq_data);
	return irq_chip_retrigger_hierarchy(&desc->irq_data);
}

void clear_irq_resend(struct irq_desc *desc)
{
	/* Nothing is ever queued for a software replay. */
	INIT_HLIST_NODE(&desc->resend_node);
}

void irq_resend_init(struct irq_desc *desc) { INIT_HLIST_NODE(&desc->resend_node); }

int check_irq_resend(struct irq_desc *desc, bool inject)
{
	/* A level interrupt asserts again once unmasked: no replay. */
	if (irq_settings_is_level(desc)) {
		desc->istate &= ~IRQS_PENDING;
		return -EINVAL;
	}

	if (desc->istate & IRQS_REPLAY)
		return -EBUSY;

	if (!(desc->istate & IRQS_PENDING) && !inject)
		return 0;

	desc->istate &= ~IRQS_PENDING;

	if (!try_retrigger(desc))
		return -EINVAL;

	desc->istate |= IRQS_REPLAY;
	return 0;
}
