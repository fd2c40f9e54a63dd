/* The bodies of the default platform hooks, owned by their subsystems. */
#pragma once

#include <vorex/types.h>

struct irq_domain;
struct timespec64;

void probe_roms(void);
void reserve_standard_io_resources(void);
const char *e820__memory_setup_default(void);
void dmi_setup(void);
void mpparse_find_mptable(void);
void mpparse_parse_early_smp_config(void);
void mpparse_parse_smp_config(void);
void init_ISA_irqs(void);
void native_init_IRQ(void);
void apic_intr_mode_select(void);
void apic_intr_mode_init(void);
struct irq_domain *native_create_pci_msi_domain(void);
void default_banner(void);
void paging_init(void);
void setup_boot_APIC_clock(void);
void hpet_time_init(void);
void x86_wallclock_init(void);
int pci_acpi_init(void);
void pcibios_irq_init(void);
void pcibios_fixup_irqs(void);
void x86_default_set_root_pointer(u64 addr);
u64 x86_default_get_root_pointer(void);
void acpi_generic_reduced_hw_init(void);
unsigned long native_calibrate_cpu_early(void);
unsigned long native_calibrate_tsc(void);
void mach_get_cmos_time(struct timespec64 *now);
int mach_set_cmos_time(const struct timespec64 *now);
unsigned char default_get_nmi_reason(void);
void tsc_save_sched_clock_state(void);
void tsc_restore_sched_clock_state(void);
void reserve_real_mode(void);
void init_real_mode(void);
unsigned int native_io_apic_read(unsigned int apic, unsigned int reg);
void native_restore_boot_irq_mode(void);
