// Seams for what CPU topology asks of neighbours that are not built yet:
// the firmware-table and APIC state (no SMP configuration found, APIC on),
// the local APIC id, the "maxcpus=" setting, and the possible-CPU mask
// (possible CPUs are 0..nr_cpu_ids-1 until the mask exists).
#include <asm/processor.h>
#include <vorex/compiler.h>
#include <vorex/percpu.h>

#include "topology.h"

__weak int smp_found_config;
__weak bool apic_is_disabled;
__weak unsigned int setup_max_cpus = NR_CPUS;

// The APIC driver reads its id register; CPUID leaf 1 gives the same id.
__weak u32 read_apic_id(void)
{
	return cpuid_ebx(1) >> 24;
}

__weak void set_cpu_possible(unsigned int cpu, bool possible) {}
__weak void init_cpu_possible_one(void) {}
