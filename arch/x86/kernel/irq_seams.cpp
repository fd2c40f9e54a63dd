// Seam: interrupts and their per-CPU stacks are not set up yet.
#include <asm/cpu_entry_area.h>
#include <vorex/compiler.h>

__weak DEFINE_PER_CPU(void *, hardirq_stack_ptr);

// Seam: the interrupt statistics live with interrupt dispatch.
#include <asm/hardirq.h>
__weak DEFINE_PER_CPU_SHARED_ALIGNED(irq_cpustat_t, irq_stat);

#include <asm/irq_regs.h>
__weak DEFINE_PER_CPU(struct pt_regs *, irq_regs);
