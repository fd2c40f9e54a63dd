/* What the I/O APIC code takes from its neighbours. */
#pragma once

#include <asm/cpufeature.h>
#include <asm/io_apic.h>
#include <vorex/list.h>
#include <vorex/types.h>

#ifndef X86_FEATURE_TSC
#define X86_FEATURE_TSC		(0 * 32 + 4)
#endif
#ifndef X86_FEATURE_APIC
#define X86_FEATURE_APIC	(0 * 32 + 9)
#endif
#ifndef X86_FEATURE_X2APIC
#define X86_FEATURE_X2APIC	(4 * 32 + 21)
#endif
#ifndef X86_VENDOR_AMD
#define X86_VENDOR_AMD		2
#endif
#ifndef X86_VENDOR_HYGON
#define X86_VENDOR_HYGON	9
#endif

struct clock_event_device;
struct irq_data;

#define IOAPIC_RESOURCE_NAME_SIZE	11
/* The legacy PIC's interrupts: 16 bits, IRQ 2 (the cascade) never routed. */
#define PIC_IRQS			(1UL << PIC_CASCADE_IR)

/* The global tick device; the timer check runs only when there is one. */
extern struct clock_event_device *global_clock_event;

/* Interrupt remapping is on. */
bool x86_irq_remapping_enabled(void);

/* CMOS real-time clock registers, through ports 0x70/0x71. */
#define RTC_FREQ_SELECT		10
#define RTC_CONTROL		11
#define RTC_INTR_FLAGS		12
#define RTC_RATE_SELECT		0x0f
#define RTC_PIE			0x40
#define RTC_PF			0x40
unsigned char rtc_cmos_read(unsigned char addr);
void rtc_cmos_write(unsigned char val, unsigned char addr);

#ifdef VOREX_HOST_TEST
/* Host tests model the I/O APIC registers. */
unsigned int host_io_apic_read(unsigned int apic, unsigned int reg);
void host_io_apic_write(unsigned int apic, unsigned int reg, unsigned int value);
void host_io_apic_eoi(unsigned int apic, unsigned int vector);
#endif

struct device_node;
struct fwnode_handle *of_fwnode_handle(struct device_node *node);

/* Carries out a pending affinity change of a masked interrupt. */
void irq_move_masked_irq(struct irq_data *data);

/* Every pin that feeds one interrupt. */
struct irq_pin_list {
	struct list_head list;
	int apic, pin;
};

/* Chip data of an interrupt of an I/O APIC domain. */
struct mp_chip_data {
	struct list_head irq_2_pin;
	struct IO_APIC_route_entry entry;
	bool is_level;
	bool active_low;
	bool isa_irq;
	u32 count;
};

extern struct irq_chip ioapic_chip;
extern struct irq_chip ioapic_ir_chip;

/* Ends a level interrupt at the I/O APIC on every pin of the interrupt. */
void eoi_ioapic_pin(int vector, struct mp_chip_data *data);
