// Seams of the descriptor and chip code, until suspend and MSI support
// exist: no line is ever armed for wake-up, and an MSI descriptor's first
// number is not recorded (no MSI descriptor can exist yet).
#include <vorex/irqdesc.h>

#include "internals.h"

bool irq_pm_check_wakeup(struct irq_desc *desc) { return false; }

void msi_desc_set_irq(struct msi_desc *desc, unsigned int irq) {}
