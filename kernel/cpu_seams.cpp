// Seam: CPU hot-plug does not exist yet; only the boot CPU is online.
#include <vorex/compiler.h>
#include <vorex/cpumask.h>

__weak struct cpumask __cpu_online_mask = { { 1UL } };
