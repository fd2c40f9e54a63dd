// Seams for the end-of-start-up steps whose owners are not built yet: idle
// routine selection, the FPU, EFI run-time services, code alternatives, the
// run-time constants, the APIC's SMT update and the SMT thread count. Each
// does nothing; alternatives count as not yet applied, so feature changes
// never warn.
#include <vorex/compiler.h>
#include <vorex/init.h>

#include "cpu/cpu.h"

__weak bool alternatives_patched;
__weak void alternative_instructions(void) {}
__weak void select_idle_routine(void) {}
__weak void fpu__init_system(void) {}
__weak void fpu__init_cpu(void) {}
__weak bool efi_runtime_services_enabled(void) { return false; }
__weak void efi_enter_virtual_mode(void) {}
__weak void apic_smt_update(void) {}
__weak void runtime_const_init_user_address(unsigned long top) {}
__weak void cpu_smt_set_num_threads(unsigned int num_threads, unsigned int max_threads) {}
// The delay loop is not calibrated yet.
__weak unsigned long loops_per_jiffy;
