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

#include <vorex/memblock.h>

#include "main_seams.h"

__weak void init_vmvorex_build_id(void) {}
__weak void cgroup_init_early(void) {}
__weak void boot_cpu_init(void) {}
__weak void setup_nr_cpu_ids(void) {}
__weak void setup_per_cpu_areas(void) {}
__weak void smp_prepare_boot_cpu(void) {}
__weak void boot_cpu_hotplug_init(void) {}

// Architecture set-up: only what the command line needs.
__weak void setup_arch(char **cmdline_p)
{
	static char command_line[COMMAND_LINE_SIZE] __initdata;
	strscpy(command_line, boot_cmdline);
	*cmdline_p = command_line;
	parse_early_param();
	setup_log_buf(1);
	atomic_notifier_chain_register(&panic_notifier_list, &kernel_offset_notifier);
	setup_log_buf(1);
}

// Boot memory: a fixed arena that is never freed, until the boot allocator
// exists. Enough for the two command-line copies.
__weak void *memblock_alloc_or_panic(size_t size, size_t align, const char *func)
{
	static char arena[2 * COMMAND_LINE_SIZE + 2 * SMP_CACHE_BYTES] __aligned(SMP_CACHE_BYTES);
	static size_t used;
	size_t start = (used + align - 1) & ~(align - 1);
	if (start > sizeof(arena) || size > sizeof(arena) - start) {
		printk(KERN_EMERG "Kernel panic - not syncing: %s: Failed to allocate %zu bytes align=0x%zx\n",
		       func, size, align);
		for (;;)
			asm volatile("cli; hlt");
	}
	used = start + size;
	return arena + start;
}
