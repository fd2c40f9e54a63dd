// Seam: the descriptor and chip code of the interrupt core is not in yet.
// Until it is, no descriptor exists, so the request and domain code finds
// no line and returns its error before reaching any of the rest; these weak
// stand-ins only let it link, and the real definitions replace them.
#include "internals.h"

#include <vorex/bug.h>
#include <vorex/errno.h>
#include <vorex/irqreturn.h>

__weak struct irq_chip no_irq_chip = {.name = "none"};
__weak struct cpumask irq_default_affinity;

extern "C" __weak unsigned int irq_get_nr_irqs(void) { return 0; }
__weak struct irq_desc *irq_to_desc(unsigned int irq) { return nullptr; }
__weak struct irq_data *irq_get_irq_data(unsigned int irq) { return nullptr; }
__weak int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, struct module *owner,
			     const struct irq_affinity_desc *affinity)
{
	return -ENOSPC;
}
__weak void irq_free_descs(unsigned int irq, unsigned int cnt) {}
__weak struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check)
{
	return nullptr;
}

// Nothing below can be reached without a descriptor.
__weak void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus) { WARN_ON_ONCE(1); }
__weak int irq_chip_pm_get(struct irq_data *data) { return -ENODEV; }
__weak int irq_chip_pm_put(struct irq_data *data) { return 0; }
__weak void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set) { WARN_ON_ONCE(1); }
__weak int irq_startup(struct irq_desc *desc, bool resend, bool force)
{
	WARN_ON_ONCE(1);
	return 0;
}
__weak void irq_shutdown(struct irq_desc *desc) { WARN_ON_ONCE(1); }
__weak void irq_shutdown_and_deactivate(struct irq_desc *desc) { WARN_ON_ONCE(1); }
__weak void irq_disable(struct irq_desc *desc) { WARN_ON_ONCE(1); }
__weak int irq_activate(struct irq_desc *desc) { return -ENODEV; }
__weak void irq_percpu_enable(struct irq_desc *desc, unsigned int cpu) { WARN_ON_ONCE(1); }
__weak void irq_percpu_disable(struct irq_desc *desc, unsigned int cpu) { WARN_ON_ONCE(1); }
__weak int __irq_set_trigger(struct irq_desc *desc, unsigned long flags) { return -ENODEV; }
__weak u32 irq_get_trigger_type(unsigned int irq) { return 0; }
__weak void irq_set_chip_and_handler_name(unsigned int irq, const struct irq_chip *chip, irq_flow_handler_t handle,
					  const char *name)
{
	WARN_ON_ONCE(1);
}
__weak void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name)
{
	WARN_ON_ONCE(1);
}
__weak int irq_set_handler_data(unsigned int irq, void *data) { return -EINVAL; }
__weak int irq_chip_retrigger_hierarchy(struct irq_data *data) { return 0; }
__weak irqreturn_t handle_irq_event(struct irq_desc *desc) { return IRQ_NONE; }
