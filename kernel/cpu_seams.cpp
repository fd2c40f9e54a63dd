// Seam: CPU hot-plug does not exist yet; only the boot CPU is present and online.
#include <vorex/compiler.h>
#include <vorex/cpu.h>
#include <vorex/cpuhotplug.h>
#include <vorex/cpumask.h>

__weak struct cpumask __cpu_online_mask = { { 1UL } };
__weak struct cpumask __cpu_present_mask = { { 1UL } };
__weak struct cpumask cpus_booted_once_mask = { { 1UL } };

// The CPU hot-plug lock: with no hot-plug nothing can change the CPU masks
// while it is held, so readers and writers take nothing.
__weak void cpus_read_lock(void) {}
__weak void cpus_read_unlock(void) {}
__weak void cpus_write_lock(void) {}
__weak void cpus_write_unlock(void) {}

// Hot-plug states: no CPU comes or goes, so no callback is ever due; the
// registration is accepted.
__weak int cpuhp_setup_state_nocalls(enum cpuhp_state state, const char *name, int (*startup)(unsigned int cpu),
				     int (*teardown)(unsigned int cpu))
{
	return 0;
}
