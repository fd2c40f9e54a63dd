// Panic, taint, warnings and the oops bracket: the kernel's last line of
// error handling.
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <vorex/atomic.h>
#include <vorex/bitops.h>
#include <vorex/bug.h>
#include <vorex/console.h>
#include <vorex/debug_locks.h>
#include <vorex/delay.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/kstrtox.h>
#include <vorex/moduleparam.h>
#include <vorex/panic.h>
#include <vorex/ftrace.h>
#include <vorex/kexec.h>
#include <vorex/kmsg_dump.h>
#include <vorex/module.h>
#include <vorex/nmi.h>
#include <vorex/sched/debug.h>
#include <vorex/sys_info.h>
#include <trace/events/error_report.h>
#include <vorex/printk.h>
#include <vorex/reboot.h>
#include <vorex/sched.h>
#include <vorex/smp.h>
#include <asm/reboot.h>
#include <asm/smp.h>
#include <vorex/spinlock.h>
#include <vorex/sprintf.h>
#include <vorex/string.h>

// Steps of the panic countdown and of the blinking, in milliseconds.
static constexpr long PANIC_TIMER_STEP = 100;
static constexpr long PANIC_BLINK_PERIOD = 200;

// Bits of panic_print that panic acts on itself.
static constexpr unsigned long PANIC_PRINT_CONSOLE_REPLAY = 0x20;
static constexpr unsigned long PANIC_PRINT_ALL_CPU_BT = 0x40;

int panic_timeout = 1;
int panic_on_oops = 1;
int panic_on_warn;
unsigned int warn_limit;
static atomic_t warn_count = ATOMIC_INIT(0);
unsigned long panic_print;
bool panic_console_replay;
bool crash_kexec_post_notifiers;
int pause_on_oops;
static int pause_on_oops_flag;
static DEFINE_SPINLOCK(pause_on_oops_lock);
int oops_all_cpu_backtrace;
unsigned long panic_on_taint;
bool panic_on_taint_nouser;
bool panic_triggering_all_cpu_backtrace;
static unsigned long taint_mask;

static atomic_t panic_owner_cpu = ATOMIC_INIT(PANIC_CPU_INVALID);

ATOMIC_NOTIFIER_HEAD(panic_notifier_list);

static long no_blink(int state)
{
	return 0;
}

long (*panic_blink)(int state);

const struct taint_flag taint_flags[TAINT_FLAGS_COUNT] = {
	{ 'P', 'G', true, "PROPRIETARY_MODULE" },
	{ 'F', ' ', true, "FORCED_MODULE" },
	{ 'S', ' ', false, "CPU_OUT_OF_SPEC" },
	{ 'R', ' ', false, "FORCED_RMMOD" },
	{ 'M', ' ', false, "MACHINE_CHECK" },
	{ 'B', ' ', false, "BAD_PAGE" },
	{ 'U', ' ', false, "USER" },
	{ 'D', ' ', false, "DIE" },
	{ 'A', ' ', false, "OVERRIDDEN_ACPI_TABLE" },
	{ 'W', ' ', false, "WARN" },
	{ 'C', ' ', true, "CRAP" },
	{ 'I', ' ', false, "FIRMWARE_WORKAROUND" },
	{ 'O', ' ', true, "OOT_MODULE" },
	{ 'E', ' ', true, "UNSIGNED_MODULE" },
	{ 'L', ' ', false, "SOFTLOCKUP" },
	{ 'K', ' ', true, "LIVEPATCH" },
	{ 'X', ' ', true, "AUX" },
	{ 'T', ' ', true, "RANDSTRUCT" },
	{ 'N', ' ', true, "TEST" },
	{ 'J', ' ', true, "FWCTL" },
};

bool panic_try_start(void)
{
	int old_cpu = PANIC_CPU_INVALID;
	int this_cpu = raw_smp_processor_id();
	return atomic_try_cmpxchg(&panic_owner_cpu, &old_cpu, this_cpu);
}

void panic_reset(void)
{
	atomic_set(&panic_owner_cpu, PANIC_CPU_INVALID);
}

bool panic_in_progress(void)
{
	return unlikely(atomic_read(&panic_owner_cpu) != PANIC_CPU_INVALID);
}

bool panic_on_this_cpu(void)
{
	// The owner can only become this CPU on this CPU, so a plain
	// comparison suffices.
	return unlikely(atomic_read(&panic_owner_cpu) == raw_smp_processor_id());
}

bool panic_on_other_cpu(void)
{
	return panic_in_progress() && !panic_on_this_cpu();
}

void __noreturn panic_smp_self_stop(void)
{
	for (;;)
		cpu_relax();
}

void nmi_panic(struct pt_regs *regs, const char *msg)
{
	if (panic_try_start())
		panic("%s", msg);
	else if (panic_on_other_cpu())
		nmi_panic_self_stop(regs);
}

// Stop the other CPUs, with their back-traces first when asked for.
static void panic_other_cpus_shutdown(bool crash_kexec, bool bt_printed)
{
	if (panic_print & PANIC_PRINT_ALL_CPU_BT) {
		panic_triggering_all_cpu_backtrace = true;
		if (bt_printed)
			trigger_allbutcpu_cpu_backtrace(raw_smp_processor_id());
		else
			trigger_all_cpu_backtrace();
		panic_triggering_all_cpu_backtrace = false;
	}
	if (!crash_kexec)
		smp_send_stop();
	else
		crash_smp_send_stop();
}

// Blink while waiting; returns the new next-blink time.
static long panic_wait_step(long *i, long i_next, int *state)
{
	if (*i >= i_next) {
		*state ^= 1;
		*i += panic_blink(*state);
		i_next = *i + PANIC_BLINK_PERIOD;
	}
	mdelay(PANIC_TIMER_STEP);
	return i_next;
}

void vpanic(const char *fmt, va_list args)
{
	static char buf[1024];
	long i, i_next = 0;
	int state = 0;
	bool post_notifiers = crash_kexec_post_notifiers;

	// A warning raised later on this path only prints.
	if (panic_on_warn)
		panic_on_warn = 0;

	local_irq_disable();

	// One CPU runs the panic; a second panic on another CPU parks that
	// CPU; a panic during a panic on this CPU (NMI) proceeds.
	if (!panic_try_start() && panic_on_other_cpu())
		panic_smp_self_stop();

	console_verbose();
	bust_spinlocks(1);
	int len = vscnprintf(buf, sizeof(buf), fmt, args);
	if (len && buf[len - 1] == '\n')
		buf[len - 1] = '\0';

	pr_emerg("Kernel panic - not syncing: %s\n", buf);

	// An oops printed this CPU's back-trace already.
	bool bt_printed = test_taint(TAINT_DIE) || oops_in_progress > 1;

	if (!post_notifiers)
		__crash_kexec(nullptr);

	panic_other_cpus_shutdown(post_notifiers, bt_printed);

	printk_legacy_allow_panic_sync();
	atomic_notifier_call_chain(&panic_notifier_list, 0, buf);
	sys_info(panic_print);
	kmsg_dump_desc(KMSG_DUMP_PANIC, buf);

	if (post_notifiers)
		__crash_kexec(nullptr);

	console_unblank();
	debug_locks_off();
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	if ((panic_print & PANIC_PRINT_CONSOLE_REPLAY) || panic_console_replay)
		console_flush_on_panic(CONSOLE_REPLAY_ALL);

	if (!panic_blink)
		panic_blink = no_blink;

	if (panic_timeout > 0) {
		pr_emerg("Rebooting in %d seconds..\n", panic_timeout);
		for (i = 0; i < panic_timeout * 1000L; i += PANIC_TIMER_STEP)
			i_next = panic_wait_step(&i, i_next, &state);
	}
	if (panic_timeout != 0) {
		if (panic_reboot_mode != REBOOT_UNDEFINED)
			reboot_mode = panic_reboot_mode;
		emergency_restart();
	}

	pr_emerg("---[ end Kernel panic - not syncing: %s ]---\n", buf);

	printk_suppressed = 1;
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	nbcon_atomic_flush_unsafe();

	local_irq_enable();
	for (i = 0;; i += PANIC_TIMER_STEP)
		i_next = panic_wait_step(&i, i_next, &state);
}

void panic(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vpanic(fmt, args);
}

void add_taint(unsigned flag, enum lockdep_ok lockdep_ok)
{
	if (lockdep_ok == LOCKDEP_NOW_UNRELIABLE && debug_locks_off())
		pr_warn("Disabling lock debugging due to kernel taint\n");

	set_bit(flag, &taint_mask);

	if (READ_ONCE(taint_mask) & panic_on_taint) {
		panic_on_taint = 0;
		panic("panic_on_taint set ...");
	}
}

bool test_taint(unsigned flag)
{
	return test_bit(flag, &taint_mask);
}

unsigned long get_taint(void)
{
	return READ_ONCE(taint_mask);
}

// The taint strings live in one static buffer, cut when full.
static char taint_buf[320];

static const char *_print_tainted(bool verbose)
{
	unsigned long mask = get_taint();
	if (!mask) {
		strscpy(taint_buf, "Not tainted");
		return taint_buf;
	}

	size_t size = sizeof(taint_buf);
	char *s = taint_buf;
	int n = scnprintf(s, size, "Tainted: ");
	s += n;
	size -= n;

	const char *sep = "";
	for (unsigned i = 0; i < TAINT_FLAGS_COUNT; i++) {
		const struct taint_flag *t = &taint_flags[i];
		bool is_set = test_bit(i, &mask);
		if (verbose) {
			if (!is_set)
				continue;
			n = scnprintf(s, size, "%s[%c]=%s", sep, t->c_true, t->desc);
			sep = ", ";
		} else {
			n = scnprintf(s, size, "%c", is_set ? t->c_true : t->c_false);
		}
		s += n;
		size -= n;
	}
	return taint_buf;
}

const char *print_tainted(void)
{
	return _print_tainted(false);
}

const char *print_tainted_verbose(void)
{
	return _print_tainted(true);
}

void check_panic_on_warn(const char *origin)
{
	if (panic_on_warn)
		panic("%s: panic_on_warn set ...\n", origin);

	unsigned int count = atomic_inc_return(&warn_count);
	if (count >= READ_ONCE(warn_limit) && warn_limit)
		panic("%s: system warned too often (kernel.warn_limit is %d)", origin, warn_limit);
}

// The pause-on-oops turn: the first CPU to oops prints; a second one runs
// a countdown before releasing the turn; later ones wait for it to end.
static void do_oops_enter_exit(void)
{
	unsigned long flags;
	static int spin_counter;

	if (!pause_on_oops)
		return;

	spin_lock_irqsave(&pause_on_oops_lock, flags);
	if (pause_on_oops_flag == 0) {
		// This CPU may now print the oops message.
		pause_on_oops_flag = 1;
	} else {
		if (!spin_counter) {
			// This CPU runs the countdown.
			spin_counter = pause_on_oops;
			do {
				spin_unlock(&pause_on_oops_lock);
				mdelay(1000);
				spin_lock(&pause_on_oops_lock);
			} while (--spin_counter);
			pause_on_oops_flag = 0;
		} else {
			// Another CPU runs the countdown: wait for its end.
			while (spin_counter) {
				spin_unlock(&pause_on_oops_lock);
				mdelay(1);
				spin_lock(&pause_on_oops_lock);
			}
		}
	}
	spin_unlock_irqrestore(&pause_on_oops_lock, flags);
}

bool oops_may_print(void)
{
	return pause_on_oops_flag == 0;
}

void oops_enter(void)
{
	nbcon_cpu_emergency_enter();
	tracing_off();
	// Lock debugging cannot be trusted after an oops.
	debug_locks_off();
	do_oops_enter_exit();

	if (oops_all_cpu_backtrace)
		trigger_all_cpu_backtrace();
}

static void print_oops_end_marker(void)
{
	pr_warn("---[ end trace %016llx ]---\n", 0ULL);
}

void oops_exit(void)
{
	do_oops_enter_exit();
	print_oops_end_marker();
	nbcon_cpu_emergency_exit();
	kmsg_dump(KMSG_DUMP_OOPS);
}

void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs,
	    struct warn_args *args)
{
	nbcon_cpu_emergency_enter();
	disable_trace_on_warning();

	if (file)
		pr_warn("WARNING: CPU: %d PID: %d at %s:%d %pS\n", raw_smp_processor_id(), current->pid, file,
			line, caller);
	else
		pr_warn("WARNING: CPU: %d PID: %d at %pS\n", raw_smp_processor_id(), current->pid, caller);

	if (args)
		vprintk(args->fmt, args->args);

	print_modules();

	if (regs) {
		show_regs(regs);
		check_panic_on_warn("kernel");
	} else {
		check_panic_on_warn("kernel");
		dump_stack();
	}

	print_oops_end_marker();
	trace_error_report_end(ERROR_DETECTOR_WARN, reinterpret_cast<unsigned long>(caller));

	// Lock debugging stays valid.
	add_taint(taint, LOCKDEP_STILL_OK);

	nbcon_cpu_emergency_exit();
}

extern "C" void __warn_printk(const char *fmt, ...)
{
	va_list args;

	pr_warn(CUT_HERE);

	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

// The stack-protector hook: the canary below the return address changed.
extern "C" __visible __noreturn void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %pB", __builtin_return_address(0));
}

// "oops=panic" makes every oops a panic; other values are ignored.
int __init oops_setup(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "panic"))
		panic_on_oops = 1;
	return 0;
}
early_param("oops", oops_setup);

// "panic_on_taint=MASK[,nousertaint]": panic as soon as one of the taints
// in MASK is added; with nousertaint, user writes of those bits are refused.
int __init panic_on_taint_setup(char *s)
{
	char *taint_str;

	if (!s)
		return -EINVAL;

	taint_str = strsep(&s, ",");
	if (kstrtoul(taint_str, 16, &panic_on_taint))
		return -EINVAL;

	// Only the defined bits count.
	panic_on_taint &= TAINT_FLAGS_MAX;
	if (!panic_on_taint)
		return -EINVAL;

	if (s && !strcmp(s, "nousertaint"))
		panic_on_taint_nouser = true;

	pr_info("panic_on_taint: bitmask=0x%lx nousertaint_mode=%s\n", panic_on_taint,
		panic_on_taint_nouser ? "enabled" : "disabled");
	return 0;
}
early_param("panic_on_taint", panic_on_taint_setup);

// "panic_sys_info=NAME[,NAME...]": what panic prints, by report name.
int __init setup_panic_sys_info(char *buf)
{
	panic_print = sys_info_parse_param(buf);
	// Handled: no other key sees the word.
	return 1;
}
__setup("panic_sys_info=", setup_panic_sys_info);

// The deprecated "panic_print" parameter: first use says so.
int panic_print_set(const char *val, unsigned long *store)
{
	static bool deprecated_warned;
	if (!deprecated_warned) {
		deprecated_warned = true;
		pr_info("Kernel: The 'panic_print' parameter is now deprecated. Please use 'panic_sys_info' and 'panic_console_replay' instead.\n");
	}
	if (!val)
		return -EINVAL;
	return kstrtoul(val, 0, store);
}

static int panic_print_param_set(const char *val, const struct kernel_param *kp)
{
	return panic_print_set(val, static_cast<unsigned long *>(kp->arg));
}

static const struct kernel_param_ops panic_print_ops = { 0, panic_print_param_set, param_get_ulong, nullptr };

core_param(panic, panic_timeout, int, 0644);
core_param_cb(panic_print, &panic_print_ops, &panic_print, 0644);
core_param(panic_console_replay, panic_console_replay, bool, 0644);
core_param(crash_kexec_post_notifiers, crash_kexec_post_notifiers, bool, 0644);
core_param(panic_on_warn, panic_on_warn, int, 0644);
core_param(pause_on_oops, pause_on_oops, int, 0644);
