// Seam: moving interrupts off a CPU going down, until CPU hot-plug exists
// (no CPU goes offline yet, so there is nothing to move).
#include <vorex/compiler.h>

__weak void irq_migrate_all_off_this_cpu(void) {}
