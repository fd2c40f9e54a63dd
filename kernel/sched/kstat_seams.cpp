// Seam: the scheduler's per-CPU statistics, until the scheduler exists.
// Only the interrupt total is kept.
#include <vorex/kernel_stat.h>

DEFINE_PER_CPU(struct kernel_stat, kstat);
