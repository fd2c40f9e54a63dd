// Seam: the boot CPU's local APIC is left as the firmware set it until the
// interrupt mode is chosen (the early virtual-wire set-up of the PIC stage
// is not built).
#include <vorex/compiler.h>

#include <asm/apic.h>

__weak void init_bsp_APIC(void) {}
