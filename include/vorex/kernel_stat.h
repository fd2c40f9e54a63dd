/* Per-CPU kernel statistics. */
#pragma once

#include <vorex/percpu.h>

struct kernel_stat {
	unsigned long irqs_sum;	/* interrupts of all lines taken on this CPU */
};

DECLARE_PER_CPU(struct kernel_stat, kstat);

static inline unsigned long kstat_cpu_irqs_sum(unsigned int cpu) { return per_cpu(kstat, cpu).irqs_sum; }
