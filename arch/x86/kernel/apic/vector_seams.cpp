// Seam: the vector domain is not built yet; without an I/O APIC the legacy
// vectors need no update.
#include <vorex/compiler.h>

#include <asm/hw_irq.h>

__weak void lapic_update_legacy_vectors(void) {}
