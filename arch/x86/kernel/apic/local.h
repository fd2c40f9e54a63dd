/* Shared between the APIC drivers, the IPI code and the local APIC set-up. */
#pragma once

#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/irq_vectors.h>

#ifndef X86_FEATURE_APIC
#define X86_FEATURE_APIC		(0 * 32 + 9)
#endif
#ifndef X86_FEATURE_X2APIC
#define X86_FEATURE_X2APIC		(4 * 32 + 21)
#endif
#ifndef X86_FEATURE_TSC_DEADLINE_TIMER
#define X86_FEATURE_TSC_DEADLINE_TIMER	(4 * 32 + 24)
#endif
#ifndef X86_FEATURE_ARAT
#define X86_FEATURE_ARAT		(14 * 32 + 2)
#endif

#ifndef MSR_IA32_APICBASE
#define MSR_IA32_APICBASE		0x0000001b
#endif
#ifndef MSR_IA32_TSC_DEADLINE
#define MSR_IA32_TSC_DEADLINE		0x000006e0
#endif
#ifndef MSR_IA32_XAPIC_DISABLE_STATUS
#define MSR_IA32_XAPIC_DISABLE_STATUS	0x000000bd
#endif


/* An x2APIC destination is written to ICR bits 63-32. */
static inline unsigned int __prepare_ICR(unsigned int shortcut, int vector, unsigned int dest)
{
	unsigned int icr = shortcut | dest;

	switch (vector) {
	default:
		return icr | static_cast<unsigned int>(vector);
	case NMI_VECTOR:
		// NMI delivery mode: the vector field is ignored and written as 0.
		return icr | APIC_DM_NMI;
	}
}

void __x2apic_send_IPI_mask(const struct cpumask *mask, int vector, int apic_dest);
void x2apic_send_IPI_mask_allbutself(const struct cpumask *mask, int vector);
void x2apic_send_IPI_mask(const struct cpumask *mask, int vector);

/* x2APIC physical destination mode is required ("x2apic_phys" or FADT). */
bool x2apic_fadt_phys(void);
int x2apic_phys_required(void);

/* Drivers' shared probe helpers. */
void apic_noop_install(void);


void setup_clear_cpu_cap(unsigned int bit);

/* The I/O APIC side of interrupt-mode set-up and x2APIC switching. */
extern int skip_ioapic_setup;
void disable_ioapic_support(void);
void enable_IO_APIC(void);
void setup_IO_APIC(void);
int save_ioapic_entries(void);
void mask_ioapic_entries(void);
int restore_ioapic_entries(void);
void restore_boot_irq_mode(void);
void legacy_pic_mask_all(void);
void legacy_pic_restore_mask(void);

/* Interrupt remapping. */
int irq_remapping_prepare(void);
int irq_remapping_enable(void);
void irq_remapping_disable(void);
int irq_remapping_reenable(int mode);
int irq_remap_enable_fault_handling(void);

/* MSI messages carry extended destination IDs (the hypervisor offers them). */
extern bool x86_msi_msg_ext_dest_id;

/* The APIC ID of the boot CPU goes to the CPU topology code. */
void topology_register_boot_apic(u32 apic_id);
/* The physical-APIC-present map holds only the boot CPU's ID. */
void topology_reset_apic_map(u32 boot_apic_id);

/* The performance-counter code programs its LVT. */
void perf_events_lapic_init(void);
void cmci_recheck(void);

/* SMP turned off by "maxcpus=0". */
extern unsigned int setup_max_cpus;

/* The DMI table matches the Summit2 multi-chassis box. */
bool dmi_is_ibm_summit2(void);

/* TSC and CPU frequencies in kHz (0 while unknown). */
extern unsigned int tsc_khz;
extern unsigned int cpu_khz;

int lapic_init_clockevent(void);
