// Seam: until the CPU cache set-up exists, the boot CPU's set-up decides the
// PAT table and programs it on this CPU; there are no MTRRs to program and
// no other CPUs.
#include <asm/cacheinfo.h>
#include <asm/processor.h>
#include <asm/memtype.h>
#include <vorex/compiler.h>
#include <vorex/init.h>

__weak unsigned int memory_caching_control;

__weak void __init cache_bp_init(void)
{
	pat_bp_init();
	if (memory_caching_control & CACHE_PAT)
		pat_cpu_init();
}

// The AMD and Hygon last-level-cache ids are not derived yet: they stay
// unknown and the topology falls back to the core-shifted APIC id.
__weak void cacheinfo_amd_init_llc_id(struct cpuinfo_x86 *c, u16 die_id) {}
__weak void cacheinfo_hygon_init_llc_id(struct cpuinfo_x86 *c) {}
