// The generic stack dump and the identification header every oops,
// warning and stack dump begins with.
#include <cstdarg>

#include <asm/irqflags.h>
#include <generated/compile.h>
#include <vorex/kexec.h>
#include <vorex/panic.h>
#include <vorex/printk.h>
#include <vorex/sched.h>
#include <vorex/sched/preempt_model.h>
#include <vorex/sched/debug.h>
#include <vorex/smp.h>
#include <vorex/stop_machine.h>
#include <vorex/sprintf.h>
#include <vorex/string.h>
#include <vorex/workqueue.h>

static char dump_stack_arch_desc_str[128];

void dump_stack_set_arch_desc(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vsnprintf(dump_stack_arch_desc_str, sizeof(dump_stack_arch_desc_str), fmt, args);
	va_end(args);
}

void dump_stack_print_info(const char *log_lvl)
{
	printk("%sCPU: %d UID: %u PID: %d Comm: %.20s %s%s %s %.*s %s %s\n", log_lvl, raw_smp_processor_id(),
	       current_uid_val(), current->pid, current->comm, kexec_crash_loaded() ? "Kdump: loaded " : "",
	       print_tainted(), UTS_RELEASE, int(strcspn(UTS_VERSION, " ")), UTS_VERSION, preempt_model_str(),
	       "");

	if (get_taint())
		printk("%s%s\n", log_lvl, print_tainted_verbose());

	if (dump_stack_arch_desc_str[0] != '\0')
		printk("%sHardware name: %s\n", log_lvl, dump_stack_arch_desc_str);

	print_worker_info(log_lvl, current);
	print_stop_info(log_lvl, current);
}

void show_regs_print_info(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
}

static void __dump_stack(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
	show_stack(nullptr, nullptr, log_lvl);
}

void dump_stack_lvl(const char *log_lvl)
{
	bool in_panic = panic_on_this_cpu();
	unsigned long flags = 0;

	// Other CPUs may not print during a panic, and waiting for the
	// token could dead-lock: the panic CPU goes ahead.
	if (!in_panic)
		printk_cpu_sync_get_irqsave(flags);
	__dump_stack(log_lvl);
	if (!in_panic)
		printk_cpu_sync_put_irqrestore(flags);
}

void dump_stack(void)
{
	dump_stack_lvl(KERN_DEFAULT);
}
