// Host stand-ins for the native routines behind paravirtual slots: nothing
// privileged runs in a unit test, so each does nothing.
#include <asm/paravirt_types.h>
#include <vorex/compiler.h>

#include "../../../arch/x86/kernel/paravirt_natives.h"

__weak void native_load_tr_desc(void) {}
__weak void native_set_ldt(const void *addr, unsigned int entries) {}
__weak void native_load_tls(struct thread_struct *t, unsigned int cpu) {}
__weak void native_load_gs_index(unsigned int selector) {}
__weak void native_lkgs(unsigned int selector) {}
__weak void native_load_sp0(unsigned long sp0) {}
__weak void native_tss_invalidate_io_bitmap(void) {}
__weak void native_tss_update_io_bitmap(void) {}
__weak void native_flush_tlb_local(void) {}
__weak void native_flush_tlb_global(void) {}
__weak void native_flush_tlb_one_user(unsigned long addr) {}
__weak void native_flush_tlb_multi(const struct cpumask *cpus, const struct flush_tlb_info *info) {}
__weak void native_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags) {}
__weak u64 native_sched_clock(void) { return 0; }
