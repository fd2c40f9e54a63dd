/* The registers of the interrupted context of the interrupt being handled
 * on this CPU (nullptr outside interrupts). */
#pragma once

#include <vorex/percpu.h>

struct pt_regs;

DECLARE_PER_CPU(struct pt_regs *, irq_regs);

static inline struct pt_regs *get_irq_regs(void)
{
	return __this_cpu_read(irq_regs);
}

/* Sets the pointer and returns the previous one, to be restored. */
static inline struct pt_regs *set_irq_regs(struct pt_regs *new_regs)
{
	struct pt_regs *old_regs = __this_cpu_read(irq_regs);

	__this_cpu_write(irq_regs, new_regs);
	return old_regs;
}
