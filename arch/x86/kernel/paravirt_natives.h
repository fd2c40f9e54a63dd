/* Native routines behind paravirtual slots that other code provides. */
#pragma once

#include <asm/paravirt_types.h>

void pv_native_write_cr0(unsigned long value);
void pv_native_write_cr4(unsigned long value);

/* Descriptor tables, the TSS and the GS selector. */
void native_load_tr_desc(void);
void native_set_ldt(const void *addr, unsigned int entries);
void native_load_tls(struct thread_struct *t, unsigned int cpu);
void native_load_gs_index(unsigned int selector);
void native_lkgs(unsigned int selector);
void native_load_sp0(unsigned long sp0);
void native_tss_invalidate_io_bitmap(void);
void native_tss_update_io_bitmap(void);
void native_write_gdt_entry(struct desc_struct *gdt, int entry, const void *desc, int type);

/* TLB flushes and the fixmap. */
void native_flush_tlb_local(void);
void native_flush_tlb_global(void);
void native_flush_tlb_one_user(unsigned long addr);
void native_flush_tlb_multi(const struct cpumask *cpus, const struct flush_tlb_info *info);
void native_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags);

/* The TSC-based scheduler clock. */
u64 native_sched_clock(void);
