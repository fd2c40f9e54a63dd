// Seams: stand-ins for default platform hooks whose owners are not built
// yet (standard I/O resources, DMI, the MP table, the APIC
// interrupt mode, PCI, the HPET and TSC, the ACPI root
// pointer, real mode). Each does the least its caller needs on
// bare hardware, and is weak so the real one replaces it.
#include <vorex/compiler.h>
#include <vorex/time.h>

#include "x86_init_hooks.h"

__weak void reserve_standard_io_resources(void) {}
__weak void dmi_setup(void) {}
__weak void mpparse_find_mptable(void) {}
__weak void mpparse_parse_early_smp_config(void) {}
__weak void mpparse_parse_smp_config(void) {}
__weak void apic_intr_mode_select(void) {}
__weak void apic_intr_mode_init(void) {}
__weak struct irq_domain *native_create_pci_msi_domain(void) { return nullptr; }
__weak void setup_boot_APIC_clock(void) {}
__weak void hpet_time_init(void) {}
__weak void x86_wallclock_init(void) {}
__weak int pci_acpi_init(void) { return 0; }
__weak void pcibios_irq_init(void) {}
__weak void pcibios_fixup_irqs(void) {}
__weak void x86_default_set_root_pointer(u64 addr) {}
__weak u64 x86_default_get_root_pointer(void) { return 0; }
__weak void acpi_generic_reduced_hw_init(void) {}
__weak unsigned long native_calibrate_cpu_early(void) { return 0; }
__weak unsigned long native_calibrate_tsc(void) { return 0; }
__weak void tsc_save_sched_clock_state(void) {}
__weak void tsc_restore_sched_clock_state(void) {}
__weak void reserve_real_mode(void) {}
__weak void init_real_mode(void) {}
