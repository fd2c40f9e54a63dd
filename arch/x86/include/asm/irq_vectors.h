/*
 * Interrupt vector numbers.
 *
 *  0x00-0x1f  processor exceptions (the APIC task priority keeps them out)
 *  0x20-0xea  external vectors handed out by the vector allocator
 *  0x30-0x3f  legacy ISA interrupts: IRQ n on vector 0x30 + n
 *  0xeb-0xff  system vectors, one fixed handler each
 */
#pragma once

#define NR_VECTORS			256

#define NMI_VECTOR			0x02

#define FIRST_EXTERNAL_VECTOR		0x20
/* The legacy IRQs start at the first 16-aligned vector above the exceptions. */
#define ISA_IRQ_VECTOR(irq)		(((FIRST_EXTERNAL_VECTOR + 16) & ~15) + (irq))
#define IRQ0_VECTOR			ISA_IRQ_VECTOR(0)

#define SPURIOUS_APIC_VECTOR		0xff
#define ERROR_APIC_VECTOR		0xfe
#define RESCHEDULE_VECTOR		0xfd
#define CALL_FUNCTION_VECTOR		0xfc
#define CALL_FUNCTION_SINGLE_VECTOR	0xfb
#define THERMAL_APIC_VECTOR		0xfa
#define THRESHOLD_APIC_VECTOR		0xf9
#define REBOOT_VECTOR			0xf8
#define X86_PLATFORM_IPI_VECTOR		0xf7
#define IRQ_WORK_VECTOR			0xf6
#define DEFERRED_ERROR_VECTOR		0xf4
#define HYPERVISOR_CALLBACK_VECTOR	0xf3
#define POSTED_INTR_VECTOR		0xf2
#define POSTED_INTR_WAKEUP_VECTOR	0xf1
#define POSTED_INTR_NESTED_VECTOR	0xf0
/* Where a managed or reservation-mode interrupt points while it has no
 * vector; never allocated. */
#define MANAGED_IRQ_SHUTDOWN_VECTOR	0xef
#define HYPERV_REENLIGHTENMENT_VECTOR	0xee
#define HYPERV_STIMER0_VECTOR		0xed
#define LOCAL_TIMER_VECTOR		0xec
#define FIRST_SYSTEM_VECTOR		0xeb

#define NR_EXTERNAL_VECTORS		(FIRST_SYSTEM_VECTOR - FIRST_EXTERNAL_VECTOR)
#define NR_SYSTEM_VECTORS		(NR_VECTORS - FIRST_SYSTEM_VECTOR)

#define NR_IRQS_LEGACY			16
