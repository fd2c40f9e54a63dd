// Seams: machine-check counters and thermal monitoring are not built yet.
// No machine check is ever counted and thermal monitoring is off.
#include <vorex/compiler.h>
#include <vorex/percpu.h>

__weak DEFINE_PER_CPU(unsigned int, mce_exception_count);
__weak DEFINE_PER_CPU(unsigned int, mce_poll_count);
__weak bool x86_thermal_enabled(void) { return false; }
__weak void intel_thermal_interrupt(void) {}
