// The boot CPU's first C code: early page tables, early exception handling,
// the copy of the boot parameters and command line, and the way into
// start_kernel.
#include <asm/desc_defs.h>
#include <asm/extable.h>
#include <asm/head64.h>
#include <asm/msr.h>
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/trapnr.h>
#include <vorex/bug.h>
#include <vorex/init.h>
#include <vorex/printk.h>
#include <vorex/sched/debug.h>
#include <vorex/start_kernel.h>
#include <vorex/string.h>

// Paging mode: 4-level values until start-up finds LA57 on. In .data, as the
// identity-mapped start-up code sets them before .bss is cleared.
__section(".data") unsigned int __pgtable_l5_enabled = 0;
__section(".data") unsigned int pgdir_shift = PGDIR_SHIFT_L4;
__section(".data") unsigned int ptrs_per_p4d = 1;
__section(".data") unsigned long page_offset_base = __PAGE_OFFSET_BASE_L4;
__section(".data") unsigned long vmalloc_base = __VMALLOC_BASE_L4;
__section(".data") unsigned long vmemmap_base = __VMEMMAP_BASE_L4;

// Next free page of the early page-table pool.
unsigned int next_early_pgt __initdata;

struct boot_params boot_params;

static unsigned long early_physmem_limit(void)
{
	return 1UL << (pgtable_l5_enabled() ? MAX_PHYSMEM_BITS_L5 : MAX_PHYSMEM_BITS_L4);
}

// Physical address of a kernel-image address, valid before the direct map.
static inline unsigned long __pa_nodebug(const void *x)
{
	return reinterpret_cast<unsigned long>(x) - __START_KERNEL_map + phys_base;
}

// Kernel-image address of a physical address inside the image.
template <typename T>
static inline T *image_va(unsigned long phys)
{
	return reinterpret_cast<T *>(phys + __START_KERNEL_map - phys_base);
}

void __init reset_early_page_tables(void)
{
	memset(early_top_pgt, 0, sizeof(pgdval_t) * (PTRS_PER_PGD - 1));
	next_early_pgt = 0;
	native_write_cr3(__pa_nodebug(early_top_pgt));
}

// Next-level table behind *entry, taking a zeroed page from the pool when the
// entry is empty. Null when the pool is used up.
static __init unsigned long *early_next_table(unsigned long *entry)
{
	if (*entry)
		return image_va<unsigned long>(*entry & PTE_PFN_MASK);
	if (next_early_pgt >= EARLY_DYNAMIC_PAGE_TABLES)
		return nullptr;
	unsigned long *table = early_dynamic_pgts[next_early_pgt++];
	memset(table, 0, PAGE_SIZE);
	*entry = __pa_nodebug(table) + _KERNPG_TABLE_NOENC;
	return table;
}

// Map the 2 MiB page holding address with the given level-2 entry.
bool __init __early_make_pgtable(unsigned long address, pmdval_t pmd)
{
	unsigned long physaddr = address - page_offset_base;

	if (physaddr >= early_physmem_limit() ||
	    (__native_read_cr3() & PHYSICAL_PAGE_MASK) != __pa_nodebug(early_top_pgt))
		return false;

again:
	unsigned long *pgd_p = &early_top_pgt[(address >> pgdir_shift) % PTRS_PER_PGD];
	unsigned long *p4d_p = pgd_p;
	if (pgtable_l5_enabled()) {
		unsigned long *p4d = early_next_table(pgd_p);
		if (!p4d) {
			reset_early_page_tables();
			goto again;
		}
		p4d_p = &p4d[(address >> P4D_SHIFT) & (ptrs_per_p4d - 1)];
	}
	unsigned long *pud = early_next_table(p4d_p);
	if (!pud) {
		reset_early_page_tables();
		goto again;
	}
	unsigned long *pmd_p = early_next_table(&pud[(address >> PUD_SHIFT) % PTRS_PER_PUD]);
	if (!pmd_p) {
		reset_early_page_tables();
		goto again;
	}
	pmd_p[(address >> PMD_SHIFT) % PTRS_PER_PMD] = pmd;
	return true;
}

static bool __init early_make_pgtable(unsigned long address)
{
	unsigned long physaddr = address - page_offset_base;
	pmdval_t pmd = (physaddr & PMD_MASK) + early_pmd_flags;
	return __early_make_pgtable(address, pmd);
}

static __noreturn void early_halt(void)
{
	for (;;)
		native_halt();
}

void __init early_fixup_exception(struct pt_regs *regs, int trapnr)
{
	// Early NMIs are dropped.
	if (trapnr == X86_TRAP_NMI)
		return;

	if (early_recursion_flag > 2)
		early_halt();

	if (regs->cs != __KERNEL_CS)
		goto fail;

	if (fixup_exception(regs, trapnr, regs->orig_ax, 0))
		return;

	if (trapnr == X86_TRAP_UD && report_bug(regs->ip, regs) == BUG_TRAP_TYPE_WARN) {
		// Skip the two-byte UD2 of the warning.
		regs->ip += 2;
		return;
	}

fail:
	early_printk("PANIC: early exception 0x%02x IP %lx:%lx error %lx cr2 0x%lx\n",
		     unsigned(trapnr), regs->cs, regs->ip, regs->orig_ax, native_read_cr2());
	show_regs(regs);
	early_halt();
}

extern "C" void __init do_early_exception(struct pt_regs *regs, int trapnr)
{
	if (trapnr == X86_TRAP_PF && early_make_pgtable(native_read_cr2()))
		return;
	early_fixup_exception(regs, trapnr);
}

// Zero .bss and the early break area: the boot image copies only the file
// part of each segment.
void __init clear_bss(void)
{
	memset(__bss_start, 0, __bss_stop - __bss_start);
	memset(__brk_base, 0, __brk_limit - __brk_base);
}

static unsigned long get_cmd_line_ptr(void)
{
	unsigned long cmd_line_ptr = boot_params.hdr.cmd_line_ptr;
	cmd_line_ptr |= static_cast<unsigned long>(boot_params.ext_cmd_line_ptr) << 32;
	return cmd_line_ptr;
}

// The fields a boot loader that did not clear the block is trusted with.
#define BOOT_PARAM_PRESERVE(field) { offsetof(struct boot_params, field), sizeof(boot_params.field) }

struct boot_params_to_save {
	unsigned int start;
	unsigned int len;
};

void __init sanitize_boot_params(struct boot_params *bp)
{
	// A non-zero sentinel means the loader copied the setup header over
	// a block it never cleared: everything outside the known-good fields
	// may be garbage.
	if (!bp->sentinel)
		return;

	static const struct boot_params_to_save to_save[] __initconst = {
		BOOT_PARAM_PRESERVE(screen_info),
		BOOT_PARAM_PRESERVE(apm_bios_info),
		BOOT_PARAM_PRESERVE(tboot_addr),
		BOOT_PARAM_PRESERVE(ist_info),
		BOOT_PARAM_PRESERVE(hd0_info),
		BOOT_PARAM_PRESERVE(hd1_info),
		BOOT_PARAM_PRESERVE(sys_desc_table),
		BOOT_PARAM_PRESERVE(olpc_ofw_header),
		BOOT_PARAM_PRESERVE(efi_info),
		BOOT_PARAM_PRESERVE(alt_mem_k),
		BOOT_PARAM_PRESERVE(scratch),
		BOOT_PARAM_PRESERVE(e820_entries),
		BOOT_PARAM_PRESERVE(eddbuf_entries),
		BOOT_PARAM_PRESERVE(edd_mbr_sig_buf_entries),
		BOOT_PARAM_PRESERVE(edd_mbr_sig_buffer),
		BOOT_PARAM_PRESERVE(secure_boot),
		BOOT_PARAM_PRESERVE(hdr),
		BOOT_PARAM_PRESERVE(e820_table),
		BOOT_PARAM_PRESERVE(eddbuf),
		BOOT_PARAM_PRESERVE(cc_blob_address),
	};
	static struct boot_params scratch __initdata;

	memset(&scratch, 0, sizeof(scratch));
	auto *src = reinterpret_cast<const char *>(bp);
	auto *dst = reinterpret_cast<char *>(&scratch);
	for (const auto &f : to_save)
		memcpy(dst + f.start, src + f.start, f.len);
	memcpy(bp, &scratch, sizeof(*bp));
}

// Copy the boot parameters and the command line out of the loader's memory,
// reached through the direct map (mapped on demand by early page faults).
void __init copy_bootdata(char *real_mode_data)
{
	memcpy(&boot_params, real_mode_data, sizeof(boot_params));
	sanitize_boot_params(&boot_params);
	unsigned long cmd_line_ptr = get_cmd_line_ptr();
	if (cmd_line_ptr) {
		const char *command_line = reinterpret_cast<const char *>(page_offset_base + cmd_line_ptr);
		memcpy(boot_cmdline, command_line, COMMAND_LINE_SIZE);
		// A loader's line without a terminator within the buffer is cut.
		boot_cmdline[COMMAND_LINE_SIZE - 1] = '\0';
	}
}

// The kernel IDT gets the early vectors 0-31.
void __init idt_setup_early_handler(void)
{
	for (unsigned int i = 0; i < NUM_EXCEPTION_VECTORS; i++)
		init_idt_interrupt_gate(&idt_table[i],
					reinterpret_cast<unsigned long>(early_idt_handler_array[i]), __KERNEL_CS);
	struct desc_ptr idt_descr = {
		.size = IDT_ENTRIES * sizeof(gate_desc) - 1,
		.address = reinterpret_cast<unsigned long>(idt_table),
	};
	native_load_idt(&idt_descr);
}

extern "C" void early_setup_idt(void)
{
	__pi_startup_64_load_idt(nullptr);
}

extern "C" void __init __noreturn x86_64_start_kernel(char *real_mode_data)
{
	// The modules and the kernel image share one top-level slot.
	BUG_ON(((MODULES_VADDR >> pgdir_shift) % PTRS_PER_PGD) !=
	       ((__START_KERNEL_map >> pgdir_shift) % PTRS_PER_PGD));
	BUG_ON((((MODULES_END - 1) >> pgdir_shift) % PTRS_PER_PGD) !=
	       ((__START_KERNEL_map >> pgdir_shift) % PTRS_PER_PGD));

	cr4_init_shadow();

	// Drop the identity mapping.
	reset_early_page_tables();

	if (pgtable_l5_enabled()) {
		page_offset_base = __PAGE_OFFSET_BASE_L5;
		vmalloc_base = __VMALLOC_BASE_L5;
		vmemmap_base = __VMEMMAP_BASE_L5;
	}

	clear_bss();

	memset(init_top_pgt, 0, PAGE_SIZE);

	// Flush global translations: toggle PGE, then restore.
	unsigned long cr4 = native_read_cr4();
	native_write_cr4(cr4 ^ X86_CR4_PGE);
	native_write_cr4(cr4);

	idt_setup_early_handler();

	tdx_early_init();

	copy_bootdata(reinterpret_cast<char *>(page_offset_base + reinterpret_cast<unsigned long>(real_mode_data)));

	load_ucode_bsp();

	// The kernel image mapping carries over into the final top-level table.
	init_top_pgt[PTRS_PER_PGD - 1] = early_top_pgt[PTRS_PER_PGD - 1];

	x86_64_start_reservations(real_mode_data);
}

extern "C" void __init __noreturn x86_64_start_reservations(char *real_mode_data)
{
	// A loader that predates the setup header left version 0: copy again.
	if (!boot_params.hdr.version)
		copy_bootdata(reinterpret_cast<char *>(page_offset_base + reinterpret_cast<unsigned long>(real_mode_data)));

	x86_early_init_platform_quirks();

	start_kernel();
}

// Switch to the real-mode trampoline's page table (for the reboot path).
extern "C" void load_trampoline_pgtable(void)
{
	if (cpuid_ecx(1) & (1u << 17)) {	// PCID
		unsigned long flags;
		asm volatile("pushf ; pop %0 ; cli" : "=r"(flags) : : "memory");
		native_write_cr4(native_read_cr4() & ~X86_CR4_PCIDE);
		if (flags & 0x200)
			asm volatile("sti" : : : "memory");
	}
	native_write_cr3(trampoline_pgd_phys());
	// Flush everything, global entries included.
	unsigned long cr4 = native_read_cr4();
	if (cr4 & X86_CR4_PGE) {
		native_write_cr4(cr4 & ~X86_CR4_PGE);
		native_write_cr4(cr4);
	} else {
		native_write_cr3(__native_read_cr3());
	}
}
