/* x86 interrupt dispatch: statistics, the interrupt stacks, offlining. */
#pragma once

#include <vorex/irqreturn.h>
#include <vorex/types.h>

struct seq_file;

/* Interrupt stack of a CPU: mapped once, before the CPU first starts. */
int irq_init_percpu_irqstack(unsigned int cpu);

void init_ISA_irqs(void);
void native_init_IRQ(void);
void init_IRQ(void);

/* Moves interrupts off the CPU going down and re-raises pending ones. */
void fixup_irqs(void);

/* Statistics rows and the "intr" total's architecture part. */
int arch_show_interrupts(struct seq_file *p, int prec);
u64 arch_irq_stat_cpu(unsigned int cpu);
u64 arch_irq_stat(void);

/* The platform-IPI callback (null when none) and the posted-interrupt
 * wakeup handler. */
extern void (*x86_platform_ipi_callback)(void);
void kvm_set_posted_intr_wakeup_handler(void (*handler)(void));

/* The legacy tick on IRQ 0. */
irqreturn_t timer_interrupt(int irq, void *dev_id);
void setup_default_timer_irq(void);

unsigned long profile_pc(struct pt_regs *regs);
