// Seams for the start-up steps whose subsystems are not built yet. Each is
// weak and gives way to the real definition.
// (A weak definition does not pull an archive member in: the real ones
// belong in objects that are always linked, vorex_kernel_sources.)
#include <vorex/compiler.h>
#include <vorex/init.h>
#include <vorex/panic.h>
#include <vorex/printk.h>
#include <vorex/start_kernel.h>
#include <vorex/string.h>

#include <asm/cacheinfo.h>
#include <asm/e820.h>
#include <vorex/memblock.h>

#include "main_seams.h"

__weak void init_vmvorex_build_id(void) {}
__weak void cgroup_init_early(void) {}
__weak void boot_cpu_init(void) {}
__weak void setup_nr_cpu_ids(void) {}
__weak void setup_per_cpu_areas(void) {}
__weak void smp_prepare_boot_cpu(void) {}
__weak void boot_cpu_hotplug_init(void) {}

// Architecture set-up: the command line, the firmware memory map and the
// boot memory allocator.
__weak void setup_arch(char **cmdline_p)
{
	static char command_line[COMMAND_LINE_SIZE] __initdata;
	strscpy(command_line, boot_cmdline);
	*cmdline_p = command_line;
	// What the boot left in RAM is reserved before anything is allocated.
	early_reserve_memory();
	e820__memory_setup();
	parse_early_param();
	e820__memblock_setup();
	// Until the CPU cache set-up exists: decide and program the PAT table.
	cache_bp_init();
	setup_log_buf(1);
	e820__reserve_resources();
	atomic_notifier_chain_register(&panic_notifier_list, &kernel_offset_notifier);
}
