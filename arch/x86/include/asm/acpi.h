/* The x86 side of ACPI: what the MADT and FADT told the platform, the
 * timer-override switches and the root-pointer hooks. */
#pragma once

#include <acpi/acpi.h>
#include <vorex/types.h>

/* The local APICs (resp. also the I/O APICs) came from the MADT. */
extern bool acpi_lapic;
extern bool acpi_ioapic;

/* "acpi_skip_timer_override" (or a DMI quirk), "acpi_use_timer_override",
 * and the IRQ 0 pin 2 polarity fix-up. */
extern int acpi_skip_timer_override;
extern int acpi_use_timer_override;
extern int acpi_fix_pin2_polarity;

/* SCI: the GSI its override named (-1 until set) and the "acpi_sci"
 * trigger and polarity bits (MADT encoding). */
extern int acpi_sci_override_gsi;
extern u32 acpi_sci_flags;

/* The simple-boot-flag CMOS index from the "BOOT" table, -1 without one. */
extern int sbf_port;

#define INVALID_ACPI_IRQ ((u32)~0u)

/* The platform's root-pointer hooks (x86_init.acpi). */
u64 acpi_arch_get_root_pointer(void);
void acpi_arch_set_root_pointer(u64 addr);

u64 x86_default_get_root_pointer(void);
void x86_default_set_root_pointer(u64 addr);
void acpi_generic_reduced_hw_init(void);
void *x86_acpi_os_ioremap(acpi_physical_address phys, acpi_size size);
void arch_reserve_mem_area(acpi_physical_address addr, size_t size);
