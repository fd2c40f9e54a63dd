// Interrupt set-up at boot: the legacy PIC's interrupts, the boot CPU's
// vector table and interrupt stack, then the platform's controller.
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/irq.h>
#include <asm/irq_vectors.h>
#include <asm/x86_init.h>
#include <vorex/init.h>
#include <vorex/irq.h>
#include <vorex/irqdesc.h>
#include <vorex/bug.h>
#include <vorex/smp.h>

#include "irq_internal.h"

// The boot APIC, the legacy PIC, and every legacy interrupt on the PIC's
// chip with the level flow handler.
void __init init_ISA_irqs(void)
{
	struct irq_chip *chip = legacy_pic->chip;

	// Try to set up the through-local-APIC virtual wire mode earlier.
	init_bsp_APIC();

	legacy_pic->init(0);

	for (int i = 0; i < nr_legacy_irqs(); i++) {
		irq_set_chip_and_handler(i, chip, handle_level_irq);
		irq_set_status_flags(i, IRQ_LEVEL);
	}
}

void __init init_IRQ(void)
{
	// The legacy interrupts start on vectors 0x30 + irq of the boot CPU;
	// the vector domain takes them over when the I/O APIC is set up.
	for (int i = 0; i < nr_legacy_irqs(); i++)
		per_cpu(vector_irq, 0)[ISA_IRQ_VECTOR(i)] = irq_to_desc(i);

	BUG_ON(irq_init_percpu_irqstack(smp_processor_id()));

	x86_init.irqs.intr_init();
}

void __init native_init_IRQ(void)
{
	// Execute any quirks before the call gates are initialised.
	x86_init.irqs.pre_vector_init();

	idt_setup_apic_and_irq_gates();
	lapic_assign_system_vectors();
}
