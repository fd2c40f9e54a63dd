// Seam: the I/O APIC does not exist yet. Interrupt-mode set-up finds none:
// nothing to enable, save, mask or restore, and legacy vectors stay as the
// local APIC set them.
#include <vorex/compiler.h>

#include "local.h"

__weak int skip_ioapic_setup;

__weak void disable_ioapic_support(void)
{
	skip_ioapic_setup = 1;
}

__weak void enable_IO_APIC(void) {}
__weak void setup_IO_APIC(void) {}
__weak int save_ioapic_entries(void) { return 0; }
__weak void mask_ioapic_entries(void) {}
__weak int restore_ioapic_entries(void) { return 0; }
__weak void restore_boot_irq_mode(void) {}
