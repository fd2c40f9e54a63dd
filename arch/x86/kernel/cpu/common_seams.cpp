// Seam: the boot CPU's identification record, until CPU identification
// fills it. All zero: the virtual-address width reads as not yet known.
#include <asm/processor.h>

__weak struct cpuinfo_x86 boot_cpu_data;
