// Seam: until the CPU cache set-up exists, the boot CPU's set-up decides the
// PAT table and programs it on this CPU; there are no MTRRs to program and
// no other CPUs.
#include <asm/cacheinfo.h>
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
