/*
 * Seam: the architecture's start-up set-up, until processor, ACPI and
 * platform detection exist. It does the least the memory code needs, in
 * the order the memory code requires: the early remapping windows, the
 * firmware memory map and boot memory, the direct mapping of all RAM, the
 * node, the sparse memory map and the zones, and the kernel's address-space
 * record.
 */
#include <asm/apic.h>
#include <asm/cacheinfo.h>
#include <asm/cpu_init.h>
#include <asm/desc.h>
#include <asm/e820.h>
#include <asm/early_ioremap.h>
#include <asm/io_delay.h>
#include <asm/probe_roms.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/topology.h>
#include <asm/x86_init.h>
#include <asm/setup.h>
#include <vorex/memblock.h>
#include <vorex/mm_types.h>
#include <vorex/panic.h>
#include <vorex/printk.h>
#include <vorex/start_kernel.h>
#include <vorex/string.h>

#include "../mm/mm_internal.h"

/* Highest RAM frame + 1, and the same below the end of low memory. */
unsigned long max_pfn;
unsigned long max_low_pfn;

/* The end of memory the page allocator receives (the memory map's owner
 * reads it). */
extern unsigned long max_low_frame;

void parse_early_param(void);

extern "C" char _edata[];

void __init setup_arch(char **cmdline_p)
{
	static char command_line[COMMAND_LINE_SIZE] __initdata;

	strscpy(command_line, boot_cmdline);
	*cmdline_p = command_line;

	// The boot CPU's early identification comes first: later steps test
	// its capabilities.
	early_cpu_init();

	// What the boot left in RAM is reserved before anything is allocated.
	early_reserve_memory();
	idt_setup_early_traps();
	early_ioremap_init();

	e820__memory_setup();
	parse_early_param();
	// "possible_cpus=", "maxcpus=" and "nolapic" bound the CPUs the
	// firmware tables may register.
	topology_apply_cmdline_limits_early();
	io_delay_init();
	x86_configure_nx();

	max_pfn = e820__end_of_ram_pfn();
	// Low memory ends at 4 GiB only when RAM goes past it.
	if (max_pfn > (1UL << (32 - PAGE_SHIFT)))
		max_low_pfn = e820__end_of_low_ram_pfn();
	else
		max_low_pfn = max_pfn;

	early_alloc_pgt_buf();
	cleanup_highmap();
	e820__memblock_setup();
	// Until the CPU cache set-up exists: decide and program the PAT table.
	cache_bp_init();

	// Every RAM frame at page_offset_base + its address; all memory is
	// low memory from here on.
	init_mem_mapping();
	cpu_init_replace_early_idt();
	max_low_frame = max_low_pfn;

	setup_log_buf(1);
	e820__reserve_resources();
	probe_roms();

	initmem_init();
	paging_init();

	// The local APIC: x2APIC left on by firmware; the firmware's interrupt
	// tables come next; then the register mapping.
	check_x2apic();
	init_apic_mappings();

	// The CPUs the firmware tables registered (just the boot CPU without
	// them) fix the possible CPUs; the per-CPU areas are sized by them.
	topology_init_possible_cpus();

	setup_initial_init_mm(_text, _etext, _edata, reinterpret_cast<void *>(_brk_end));

	atomic_notifier_chain_register(&panic_notifier_list, &kernel_offset_notifier);

	x86_init.oem.banner();
}
