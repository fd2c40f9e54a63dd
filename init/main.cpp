// The boot sequence from the 64-bit entry on.
#include <asm/head64.h>
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <generated/compile.h>
#include <vorex/bug.h>
#include <vorex/errno.h>
#include <vorex/extable.h>
#include <vorex/init.h>
#include <vorex/irqdesc.h>
#include <vorex/maple_tree.h>
#include <vorex/memblock.h>
#include <vorex/radix-tree.h>
#include <vorex/mm.h>
#include <vorex/preempt.h>
#include <vorex/printk.h>
#include <vorex/start_kernel.h>
#include <vorex/string.h>

#include "main_seams.h"

enum system_states system_state = SYSTEM_BOOTING;
bool early_irqs_off;
void (*late_time_init)(void);

char boot_cmdline[COMMAND_LINE_SIZE] __initdata;
char *saved_cmdline __ro_after_init;
unsigned int saved_cmdline_len __ro_after_init;
// The architecture's command line, for parse_args to cut up.
static char *static_cmdline __initdata;

const char vorex_banner[] =
	"Vorex version " UTS_RELEASE " (" VOREX_COMPILE_BY "@" VOREX_COMPILE_HOST ") ("
	VOREX_COMPILER ") " UTS_VERSION "\n";

static constexpr unsigned long STACK_END_MAGIC = 0x57AC6E9D;

// Guard word at the bottom of the initial task's stack: an overflow that
// reaches it is detectable.
static void __init set_init_stack_end_magic(void)
{
	*reinterpret_cast<unsigned long *>(init_stack) = STACK_END_MAGIC;
}

static void smp_setup_processor_id(void)
{
}

static void __init setup_command_line(char *command_line)
{
	size_t len = strlen(boot_cmdline);
	saved_cmdline = static_cast<char *>(__memblock_alloc_or_panic(len + 1, SMP_CACHE_BYTES, "setup_command_line"));
	len = strlen(command_line) + 1;
	static_cmdline = static_cast<char *>(__memblock_alloc_or_panic(len, SMP_CACHE_BYTES, "setup_command_line"));
	strcpy(saved_cmdline, boot_cmdline);
	strcpy(static_cmdline, command_line);
	saved_cmdline_len = strlen(saved_cmdline);
}

/* ---- Initcalls ---- */

static const initcall_entry_t *const initcall_levels[] __initconst = {
	__initcall0_start, __initcall1_start, __initcall2_start, __initcall3_start, __initcall4_start,
	__initcall5_start, __initcall6_start, __initcall7_start, __initcall_end,
};

/* Blacklisted initcalls ("initcall_blacklist="): none until the option is parsed. */
static bool __init initcall_blacklisted(initcall_t fn)
{
	return false;
}

int do_one_initcall(initcall_t fn)
{
	int count = preempt_count();
	bool irqs_were_off = irqs_disabled();
	char msgbuf[64];
	int ret;

	if (initcall_blacklisted(fn))
		return -EPERM;

	ret = fn();

	msgbuf[0] = 0;
	if (preempt_count() != count) {
		strscpy(msgbuf, "preemption imbalance ", sizeof(msgbuf));
		raw_cpu_write(__preempt_count, count);
	}
	// Interrupts stay off for the whole of boot until they are first
	// enabled: only an initcall that switched them off is repaired.
	if (irqs_disabled() && !irqs_were_off) {
		strlcat(msgbuf, "disabled interrupts ", sizeof(msgbuf));
		local_irq_enable();
	}
	WARN(msgbuf[0], "initcall %pS returned with %s\n", fn, msgbuf);
	return ret;
}

static void __init do_initcall_level(int level)
{
	for (const initcall_entry_t *e = initcall_levels[level]; e < initcall_levels[level + 1]; e++)
		do_one_initcall(initcall_from_entry(e));
}

void __init do_initcalls(void)
{
	for (int level = 0; level < static_cast<int>(sizeof(initcall_levels) / sizeof(initcall_levels[0])) - 1; level++)
		do_initcall_level(level);
}

void __init do_early_initcalls(void)
{
	for (const initcall_entry_t *e = __initcall_start; e < __initcall0_start; e++)
		do_one_initcall(initcall_from_entry(e));
}

extern "C" __init __noreturn void start_kernel(void)
{
	char *command_line;

	set_init_stack_end_magic();
	smp_setup_processor_id();
	init_vmvorex_build_id();
	cgroup_init_early();

	local_irq_disable();
	early_irqs_off = true;

	boot_cpu_init();
	printk(KERN_NOTICE "%s", vorex_banner);

	setup_arch(&command_line);

	setup_command_line(command_line);
	setup_nr_cpu_ids();
	setup_per_cpu_areas();
	smp_prepare_boot_cpu();
	boot_cpu_hotplug_init();

	printk(KERN_NOTICE "Kernel command line: %s\n", saved_cmdline);

	setup_log_buf(0);
	sort_main_extable();
	trap_init();
	mm_core_init();
	maple_tree_init();

	radix_tree_init();

	early_irq_init();
	init_IRQ();
	time_init();

	if (!irqs_disabled()) {
		WARN(1, "Interrupts were enabled early\n");
	} else {
		early_irqs_off = false;
		local_irq_enable();
	}

	setup_per_cpu_pageset();
	if (late_time_init)
		late_time_init();
	arch_cpu_finalize_init();

	rest_init();
}
