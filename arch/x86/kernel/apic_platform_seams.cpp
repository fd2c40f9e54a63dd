// Seams for what the local APIC code asks of neighbours not built yet:
// - the legacy 8259's mask-all and restore (the PIC driver);
// - the topology code's record of the boot APIC;
// - performance-counter and corrected-machine-check LVT set-up;
// - the architecture-capabilities MSR as identification reads it;
// - the MP table's configuration flags and ACPI's local-APIC flag;
// - the TSC and CPU frequencies (time keeping);
// - DMI matching;
// - the "maxcpus=" limit (SMP start-up).
#include <vorex/compiler.h>

#include "apic/local.h"

__weak void legacy_pic_mask_all(void) {}
__weak void legacy_pic_restore_mask(void) {}
__weak void topology_register_boot_apic(u32 apic_id) {}
__weak void topology_reset_apic_map(u32 boot_apic_id) {}
__weak void perf_events_lapic_init(void) {}
__weak void cmci_recheck(void) {}
__weak u64 x86_read_arch_cap_msr(void) { return 0; }
__weak int smp_found_config;
__weak bool acpi_lapic;
__weak int pic_mode;
__weak unsigned int tsc_khz;
__weak unsigned int cpu_khz;
__weak bool dmi_is_ibm_summit2(void) { return false; }
__weak unsigned int setup_max_cpus = NR_CPUS;
