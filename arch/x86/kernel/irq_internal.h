/* What interrupt dispatch and set-up take from subsystems around them. */
#pragma once

#include <asm/cpufeature.h>
#include <vorex/bitmap.h>
#include <vorex/percpu.h>
#include <vorex/types.h>

#ifndef X86_FEATURE_APIC
#define X86_FEATURE_APIC	(0 * 32 + 9)
#endif

/* System vectors in use (the vector allocator's bitmap). */
extern DECLARE_BITMAP(system_vectors, 256);

/* Machine-check exceptions and polls per CPU. */
DECLARE_PER_CPU(unsigned int, mce_exception_count);
DECLARE_PER_CPU(unsigned int, mce_poll_count);

/* Thermal monitoring. */
bool x86_thermal_enabled(void);
void intel_thermal_interrupt(void);

/* Moves every interrupt away from the CPU going down. */
void irq_migrate_all_off_this_cpu(void);

/* Installs the device and system vector gates. */
void idt_setup_apic_and_irq_gates(void);

/* Boot-CPU local APIC set-up before the interrupt mode is chosen. */
void init_bsp_APIC(void);

/* Counts APIC interrupt errors (the ERR row). */
#include <vorex/atomic.h>
extern atomic_t apic_err_count;
