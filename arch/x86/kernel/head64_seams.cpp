// Seams: stand-ins for what the start-up code needs from subsystems that do
// not exist yet (per-CPU areas, CPU bring-up tables, the trap table, the
// microcode, TDX, platform quirks, the real-mode trampoline).
// Every definition here is weak, so the real one replaces it as soon as its
// subsystem is linked in.
// (A weak definition does not pull an archive member in: the real ones
// belong in objects that are always linked, vorex_kernel_sources.)
#include <asm/head64.h>
#include <asm/page_types.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <vorex/printk.h>

#define NR_CPUS 512

__weak __section(".data") u32 x86_cpu_to_apicid_early_map[NR_CPUS];
__weak __section(".data") u32 x86_cpu_to_acpiid_early_map[NR_CPUS];
__weak __section(".data") unsigned int nr_cpu_ids = 1;
__weak __section(".data") int x2apic_mode;
__weak __section(".data") unsigned long apic_mmio_base;

// early_task_stack_sp (the boot CPU's entry: the initial stack) is in head_64.S.

__weak void tdx_early_init(void) {}
__weak void load_ucode_bsp(void) {}
__weak void x86_early_init_platform_quirks(void) {}

// No real-mode trampoline yet: keep the current page table.
__weak unsigned long trampoline_pgd_phys(void)
{
	unsigned long cr3;
	asm volatile("mov %%cr3, %0" : "=r"(cr3));
	return cr3;
}
