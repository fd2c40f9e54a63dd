// Seams: what the interrupt core asks of the architecture until the vector
// domain, the legacy PIC probe and the bad-vector acknowledge exist (their
// definitions replace these). The 16 legacy lines get descriptors at boot;
// dynamic numbers start where asked; a bad interrupt is only dropped.
#include <vorex/compiler.h>
#include <vorex/irq.h>

__weak int arch_probe_nr_irqs(void) { return 16; }

__weak int arch_early_irq_init(void) { return 0; }

__weak unsigned int arch_dynirq_lower_bound(unsigned int from) { return from; }

__weak void ack_bad_irq(unsigned int irq) {}
