/* What the start-up code, its early exception handling and their stand-ins
 * share. */
#pragma once

#include <vorex/compiler.h>
#include <vorex/types.h>
#include <asm/desc.h>
#include <asm/pgtable_types.h>
#include <asm/trapnr.h>

struct pt_regs;
struct boot_params;

extern "C" {
/* Early page tables (head_64.S). */
extern pgdval_t early_top_pgt[PTRS_PER_PGD];
extern pteval_t early_dynamic_pgts[EARLY_DYNAMIC_PAGE_TABLES][PTRS_PER_PTE];
extern pgdval_t init_top_pgt[PTRS_PER_PGD];
extern pmdval_t early_pmd_flags;
extern unsigned int early_recursion_flag;
extern const char early_idt_handler_array[NUM_EXCEPTION_VECTORS][EARLY_IDT_HANDLER_SIZE];
extern char init_stack[], __end_init_stack[];

/* Identity-mapped start-up helpers (head64_identity.cpp). */
void __pi_startup_64_setup_gdt_idt(void);
void __pi_startup_64_load_idt(void *vc_handler);
unsigned long __pi___startup_64(unsigned long p2v_offset, struct boot_params *bp);
extern gate_desc bringup_idt_table[NUM_EXCEPTION_VECTORS];

void early_setup_idt(void);
void do_early_exception(struct pt_regs *regs, int trapnr);
}

extern unsigned int next_early_pgt;

void reset_early_page_tables(void);
bool __early_make_pgtable(unsigned long address, pmdval_t pmd);
void idt_setup_early_handler(void);
void clear_bss(void);
void copy_bootdata(char *real_mode_data);
void sanitize_boot_params(struct boot_params *bp);

/*
 * Provided by subsystems that are not built yet; the stand-ins in
 * head64_seams.cpp are weak and give way to the real definitions.
 */

extern "C" {
/* Per-CPU offsets, the early CPU-number-to-APIC/ACPI-ID tables (the
 * per-CPU copies take over once the per-CPU areas exist) and the CPU count. */
extern unsigned long __per_cpu_offset[];
extern u32 x86_cpu_to_apicid_early_map[];
extern u32 x86_cpu_to_acpiid_early_map[];
extern unsigned int nr_cpu_ids;
extern int x2apic_mode;
extern unsigned long apic_mmio_base;
/* Saved stack pointer of each CPU's current task. */
extern unsigned long early_task_stack_sp[];

void show_regs(struct pt_regs *regs);
void cr4_init_shadow(void);
void tdx_early_init(void);
void load_ucode_bsp(void);
void x86_early_init_platform_quirks(void);
/* Physical address of the real-mode trampoline's page table. */
unsigned long trampoline_pgd_phys(void);
}
