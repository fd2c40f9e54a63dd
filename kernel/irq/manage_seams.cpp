// Seams of the request code: interrupt threads need the scheduler (their
// creation fails, so no thread ever runs or exits), and no module can be
// loaded, so a line's owner is always the kernel itself.
#include "manage_seams.h"

#include <vorex/bug.h>
#include <vorex/irqdesc.h>

int irq_thread(void *data)
{
	WARN_ON_ONCE(1);
	return 0;
}

bool irq_thread_is_exiting(struct task_struct *t) { return false; }

bool irq_module_get(struct irq_desc *desc) { return !WARN_ON_ONCE(desc->owner); }

void irq_module_put(struct irq_desc *desc) {}
