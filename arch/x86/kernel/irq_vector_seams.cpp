// Seam: interrupt dispatch and the system vectors outside the local APIC's
// are not built yet.
// Interrupts stay off until they are, so these vectors do not arrive; an
// unexpected one is reported and dropped (no APIC to acknowledge).
#include <asm/idtentry.h>
#include <vorex/compiler.h>
#include <vorex/printk.h>

static void irq_stand_in(struct pt_regs *regs, unsigned int vector)
{
	pr_emerg("Unexpected interrupt on vector 0x%02x\n", vector);
}

extern "C" __weak void common_interrupt(struct pt_regs *regs, unsigned long error_code)
{
	irq_stand_in(regs, u8(error_code));
}

#define SYSVEC_SEAM(func, vector)                                                                                      \
	extern "C" __weak void func(struct pt_regs *regs) { irq_stand_in(regs, vector); }

SYSVEC_SEAM(sysvec_irq_work, IRQ_WORK_VECTOR)
SYSVEC_SEAM(sysvec_x86_platform_ipi, X86_PLATFORM_IPI_VECTOR)
SYSVEC_SEAM(sysvec_thermal, THERMAL_APIC_VECTOR)
SYSVEC_SEAM(sysvec_kvm_posted_intr_ipi, POSTED_INTR_VECTOR)
SYSVEC_SEAM(sysvec_kvm_posted_intr_wakeup_ipi, POSTED_INTR_WAKEUP_VECTOR)
SYSVEC_SEAM(sysvec_kvm_posted_intr_nested_ipi, POSTED_INTR_NESTED_VECTOR)

// Seam: the interrupt set-up of start-up is not built yet; only the IDT's
// device and system gates are installed, and the IDT becomes read-only.
#include <asm/desc.h>
#include <vorex/init.h>

__weak void init_IRQ(void)
{
	idt_setup_apic_and_irq_gates();
}

// The per-CPU flag of the interrupt-stack switch.
__weak DEFINE_PER_CPU(bool, hardirq_stack_inuse);
