// Seam: CPU hot-plug does not exist yet; only the boot CPU is present and online.
#include <vorex/compiler.h>
#include <vorex/cpumask.h>

__weak struct cpumask __cpu_online_mask = { { 1UL } };
__weak struct cpumask __cpu_present_mask = { { 1UL } };
