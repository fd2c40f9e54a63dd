// Seams of the descriptor and chip code.
//
// Weak stand-ins for the request, domain, affinity and replay code until it
// is linked in (its definitions replace these): domains do nothing but mark
// a line activated, no mapping resolves, affinity is left as it is, no
// replay or spurious detection happens, and no interrupt thread exists to
// wake. Until suspend and MSI support exist: no line is armed for wake-up
// and an MSI descriptor's number is not recorded.
#include <vorex/compiler.h>
#include <vorex/interrupt.h>
#include <vorex/irq.h>
#include <vorex/irqdesc.h>
#include <vorex/irqdomain.h>

#include "internals.h"

__weak unsigned int irq_poll_cpu;

__weak int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve)
{
	irqd_set_is_activated(irq_data);
	return 0;
}

__weak void irq_domain_deactivate_irq(struct irq_data *irq_data) { irqd_clr_is_activated(irq_data); }

__weak struct irq_desc *__irq_resolve_mapping(struct irq_domain *domain, irq_hw_number_t hwirq, unsigned int *irq)
{
	return nullptr;
}

__weak int irq_setup_affinity(struct irq_desc *desc) { return 0; }

__weak int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force) { return 0; }

__weak void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret) {}

__weak int check_irq_resend(struct irq_desc *desc, bool inject) { return 0; }

__weak void clear_irq_resend(struct irq_desc *desc) {}

__weak void irq_resend_init(struct irq_desc *desc) {}

__weak void __irq_wake_thread(struct irq_desc *desc, struct irqaction *action) {}

bool irq_pm_check_wakeup(struct irq_desc *desc) { return false; }

void msi_desc_set_irq(struct msi_desc *desc, unsigned int irq) {}
