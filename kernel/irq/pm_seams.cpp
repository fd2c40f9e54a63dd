// Seam: suspend and resume of interrupts do not exist yet; installed
// actions are only counted, with the per-flag depths they will read.
#include "manage_seams.h"

#include <vorex/interrupt.h>
#include <vorex/irqdesc.h>

void irq_pm_install_action(struct irq_desc *desc, struct irqaction *action)
{
	desc->nr_actions++;
	if (action->flags & IRQ_REQ_FORCE_RESUME)
		desc->force_resume_depth++;
	if (action->flags & IRQ_REQ_NO_SUSPEND)
		desc->no_suspend_depth++;
	else if (action->flags & IRQ_REQ_COND_SUSPEND)
		desc->cond_suspend_depth++;
}

void irq_pm_remove_action(struct irq_desc *desc, struct irqaction *action)
{
	desc->nr_actions--;
	if (action->flags & IRQ_REQ_FORCE_RESUME)
		desc->force_resume_depth--;
	if (action->flags & IRQ_REQ_NO_SUSPEND)
		desc->no_suspend_depth--;
	else if (action->flags & IRQ_REQ_COND_SUSPEND)
		desc->cond_suspend_depth--;
}
