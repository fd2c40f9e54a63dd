// Seams: CPU services that identification calls but that are not built
// yet: vulnerability enumeration and mitigations, split-lock and bus-lock
// detection, TSX control and machine checks. Each
// does nothing, as on a CPU without the feature.
#include <vorex/compiler.h>

#include "cpu.h"

__weak void cpu_set_bug_bits(struct cpuinfo_x86 *c) {}
__weak void cpu_select_mitigations(void) {}
__weak void cpu_bugs_smt_update(void) {}
__weak void x86_spec_ctrl_setup_ap(void) {}
__weak void update_srbds_msr(void) {}
__weak void update_gds_msr(void) {}

__weak void sld_setup(struct cpuinfo_x86 *c) {}
__weak void bus_lock_init(void) {}

__weak void tsx_init(void) {}
__weak void tsx_ap_init(void) {}

// #MC is not handled yet; the machine-check banks are left as firmware set them.
__weak void mca_bsp_init(struct cpuinfo_x86 *c) {}
__weak void mcheck_cpu_init(struct cpuinfo_x86 *c) {}
