// Seams: native routines behind paravirtual slots whose owners are not built
// yet. Each does the least a caller on the boot CPU needs and gives way to
// the real definition.
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <vorex/compiler.h>

#include "paravirt_natives.h"

// The task register: selector 0x40 (the TSS slot of the GDT).
__weak void native_load_tr_desc(void)
{
	asm volatile("ltr %w0" : : "q"(0x40));
}

// No LDT support yet: only the null LDT can be loaded.
__weak void native_set_ldt(const void *addr, unsigned int entries)
{
	if (!entries)
		asm volatile("lldt %w0" : : "q"(0));
}

// No user threads yet, so no TLS descriptors.
__weak void native_load_tls(struct thread_struct *t, unsigned int cpu) {}

// Loads the user GS selector without touching the kernel GS base.
__weak void native_load_gs_index(unsigned int selector)
{
	unsigned long flags;

	asm volatile("pushf ; pop %0 ; cli" : "=r"(flags) : : "memory");
	asm volatile("swapgs ; mov %k0, %%gs ; swapgs" : : "r"(selector) : "memory");
	if (flags & X86_EFLAGS_IF)
		asm volatile("sti" : : : "memory");
}

__weak void native_lkgs(unsigned int selector)
{
	native_load_gs_index(selector);
}

// The per-CPU TSS is not built yet.
__weak void native_load_sp0(unsigned long sp0) {}
__weak void native_tss_invalidate_io_bitmap(void) {}
__weak void native_tss_update_io_bitmap(void) {}

// Non-global entries go with a CR3 reload; everything with the full flush.
__weak void native_flush_tlb_local(void)
{
	native_write_cr3(__native_read_cr3());
}

__weak void native_flush_tlb_global(void)
{
	__flush_tlb_all();
}

__weak void native_flush_tlb_one_user(unsigned long addr)
{
	asm volatile("invlpg (%0)" : : "r"(addr) : "memory");
}

// One CPU only until the others are started.
__weak void native_flush_tlb_multi(const struct cpumask *cpus, const struct flush_tlb_info *info)
{
	native_flush_tlb_local();
}

// No TSC clock yet: scheduler time stands still, as sched_clock's seam.
__weak u64 native_sched_clock(void)
{
	return 0;
}
