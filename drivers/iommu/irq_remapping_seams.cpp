// Seam: no interrupt remapping hardware is driven yet; preparing it fails,
// so x2APIC is used only where firmware or a hypervisor allows it.
#include <vorex/compiler.h>
#include <vorex/errno.h>

__weak int irq_remapping_prepare(void) { return -ENODEV; }
__weak int irq_remapping_enable(void) { return -ENODEV; }
__weak void irq_remapping_disable(void) {}
__weak int irq_remapping_reenable(int mode) { return 0; }
__weak int irq_remap_enable_fault_handling(void) { return 0; }

// Interrupt remapping is never enabled.
__weak bool x86_irq_remapping_enabled(void) { return false; }
