// Seam: /proc does not exist yet, so lines and actions get no entries.
#include "manage_seams.h"

void register_irq_proc(unsigned int irq, struct irq_desc *desc) {}
void register_handler_proc(unsigned int irq, struct irqaction *action) {}
void unregister_handler_proc(unsigned int irq, struct irqaction *action) {}
