// Seams: the vendor hooks, until the vendor-specific fix-ups are built. The
// descriptions select the vendor; each hook leaves the generic
// identification as it is.
#include <vorex/compiler.h>

#include "cpu.h"

__weak void intel_unlock_cpuid_leafs(struct cpuinfo_x86 *c) {}

__weak void early_init_intel(struct cpuinfo_x86 *c) {}
__weak void bsp_init_intel(struct cpuinfo_x86 *c) {}
__weak void init_intel(struct cpuinfo_x86 *c) {}
__weak void intel_detect_tlb(struct cpuinfo_x86 *c) {}

__weak void early_init_amd(struct cpuinfo_x86 *c) {}
__weak void bsp_init_amd(struct cpuinfo_x86 *c) {}
__weak void init_amd(struct cpuinfo_x86 *c) {}
__weak void cpu_detect_tlb_amd(struct cpuinfo_x86 *c) {}

__weak void early_init_hygon(struct cpuinfo_x86 *c) {}
__weak void bsp_init_hygon(struct cpuinfo_x86 *c) {}
__weak void init_hygon(struct cpuinfo_x86 *c) {}
__weak void cpu_detect_tlb_hygon(struct cpuinfo_x86 *c) {}

__weak void early_init_centaur(struct cpuinfo_x86 *c) {}
__weak void init_centaur(struct cpuinfo_x86 *c) {}
__weak void early_init_zhaoxin(struct cpuinfo_x86 *c) {}
__weak void init_zhaoxin(struct cpuinfo_x86 *c) {}

__weak void perf_check_microcode(void) {}
__weak void amd_check_microcode(void) {}
