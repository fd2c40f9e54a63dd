// Seams: stand-ins for what the start-up code needs from subsystems that do
// not exist yet (per-CPU areas, CPU bring-up tables, the trap table, the
// register dump, microcode, TDX, platform quirks, the real-mode trampoline).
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

// The boot CPU's GDT: flat kernel and user segments.
__weak __aligned(PAGE_SIZE) __section(".data..page_aligned") struct desc_struct gdt_page[GDT_ENTRIES] = {
	{ 0 },
	{ GDT_KERNEL32_CS_DESC },	// GDT_ENTRY_KERNEL32_CS
	{ GDT_KERNEL_CS_DESC },		// GDT_ENTRY_KERNEL_CS
	{ GDT_KERNEL_DS_DESC },		// GDT_ENTRY_KERNEL_DS
	{ GDT_USER32_CS_DESC },		// GDT_ENTRY_DEFAULT_USER32_CS
	{ GDT_USER_DS_DESC },		// GDT_ENTRY_DEFAULT_USER_DS
	{ GDT_USER_CS_DESC },		// GDT_ENTRY_DEFAULT_USER_CS
};
static_assert(GDT_ENTRY_KERNEL_CS == 2 && GDT_ENTRY_DEFAULT_USER_CS == 6);

// The kernel IDT: filled with the early vectors at start-up.
__weak __aligned(PAGE_SIZE) __section(".bss..page_aligned") gate_desc idt_table[IDT_ENTRIES];

// Every CPU's per-CPU offset is 0 until the per-CPU areas exist.
__weak __section(".data") unsigned long __per_cpu_offset[NR_CPUS];
__weak __section(".data") u32 x86_cpu_to_apicid[NR_CPUS];
__weak __section(".data") unsigned int nr_cpu_ids = 1;
__weak __section(".data") int x2apic_mode;
__weak __section(".data") unsigned long apic_mmio_base;

// early_task_stack_sp (the boot CPU's entry: the initial stack) is in head_64.S.

// A bare register dump until the real one exists.
__weak void show_regs(struct pt_regs *regs)
{
	early_printk("RIP: %04lx:%016lx RSP: %016lx EFLAGS: %08lx\n", regs->cs, regs->ip, regs->sp, regs->flags);
	early_printk("RAX: %016lx RBX: %016lx RCX: %016lx\n", regs->ax, regs->bx, regs->cx);
	early_printk("RDX: %016lx RSI: %016lx RDI: %016lx\n", regs->dx, regs->si, regs->di);
	early_printk("RBP: %016lx R08: %016lx R09: %016lx\n", regs->bp, regs->r8, regs->r9);
	early_printk("R10: %016lx R11: %016lx R12: %016lx\n", regs->r10, regs->r11, regs->r12);
	early_printk("R13: %016lx R14: %016lx R15: %016lx\n", regs->r13, regs->r14, regs->r15);
}

__weak void cr4_init_shadow(void) {}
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
