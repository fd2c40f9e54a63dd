/*
 * Deferred printing and printk-safe sections, the printk CPU-sync lock and
 * forced console output.
 *
 * Contexts that must not print to legacy consoles directly (NMI, sections
 * marked printk-safe or deferred, the holder of the CPU-sync lock) still
 * store their records at once; the console work and the wake-up of log
 * readers move to IRQ work that runs soon afterwards on the same CPU.
 */
#include <vorex/bug.h>
#include <vorex/console.h>
#include <vorex/irq_work.h>
#include <vorex/panic.h>
#include <vorex/percpu.h>
#include <vorex/preempt.h>
#include <vorex/printk.h>
#include <vorex/smp.h>
#include <vorex/wait.h>

#include <asm/special_insns.h>

#include "internal.h"

/* Nesting depth of printk-safe and deferred sections on this CPU. */
static DEFINE_PER_CPU(int, printk_context);

void __printk_safe_enter(void)
{
	this_cpu_inc(printk_context);
}

void __printk_safe_exit(void)
{
	if (this_cpu_dec_return(printk_context) == 0)
		irq_work_run_seam();
}

void __printk_deferred_enter(void)
{
	this_cpu_inc(printk_context);
}

void __printk_deferred_exit(void)
{
	if (this_cpu_dec_return(printk_context) == 0)
		irq_work_run_seam();
}

bool is_printk_legacy_deferred(void)
{
	return in_nmi() || this_cpu_read(printk_context) || is_printk_cpu_sync_owner();
}

/* Forced console output: new records get LOG_FORCE_CON while this is not 0. */
static atomic_t printk_force_console = ATOMIC_INIT(0);

void printk_force_console_enter(void)
{
	atomic_inc(&printk_force_console);
}

void printk_force_console_exit(void)
{
	atomic_dec(&printk_force_console);
}

bool is_printk_force_console(void)
{
	return atomic_read(&printk_force_console);
}

/* Log readers sleep here until records arrive. */
DECLARE_WAIT_QUEUE_HEAD(log_readers_wait);

/* Work this CPU's IRQ work has to do: PRINTK_PENDING_WAKEUP, PRINTK_PENDING_OUTPUT. */
static DEFINE_PER_CPU(int, printk_pending);

static void wake_up_klogd_work_func(struct irq_work *irq_work)
{
	int pending = this_cpu_xchg(printk_pending, 0);

	if (pending & PRINTK_PENDING_OUTPUT) {
		/* console_trylock forbids rescheduling; console_unlock prints. */
		if (!panic_on_other_cpu() && console_trylock())
			console_unlock();
	}

	if (pending & PRINTK_PENDING_WAKEUP)
		wake_up_interruptible(&log_readers_wait);
}

static DEFINE_PER_CPU(struct irq_work, wake_up_klogd_work) = IRQ_WORK_INIT_LAZY(wake_up_klogd_work_func);

void __wake_up_klogd(int val)
{
	if (!printk_percpu_data_ready())
		return;

	/* Consoles are suspended for system sleep: nothing may be queued. */
	if (WARN_ON_ONCE(console_offload_blocked))
		return;

	preempt_disable();
	/*
	 * Pairs with the barrier of a reader going to sleep: either it sees
	 * the new record or this sees it waiting.
	 */
	smp_mb();
	if (wq_has_sleeper(&log_readers_wait) || (val & PRINTK_PENDING_OUTPUT)) {
		__atomic_fetch_or(this_cpu_ptr(&printk_pending), val, __ATOMIC_RELAXED);
		irq_work_queue(this_cpu_ptr(&wake_up_klogd_work));
	}
	preempt_enable();
}

void defer_console_output(void)
{
	__wake_up_klogd(PRINTK_PENDING_WAKEUP | PRINTK_PENDING_OUTPUT);
}

void wake_up_klogd(void)
{
	__wake_up_klogd(PRINTK_PENDING_WAKEUP);
}

/*
 * The printk CPU-sync lock: lets one CPU print a multi-line report without
 * interleaving. It nests on its owner and is never held across sleeping.
 */
static atomic_t printk_cpu_sync_owner = ATOMIC_INIT(-1);
static atomic_t printk_cpu_sync_nested = ATOMIC_INIT(0);

void __printk_cpu_sync_wait(void)
{
	do {
		cpu_relax();
	} while (atomic_read(&printk_cpu_sync_owner) != -1);
}

int __printk_cpu_sync_try_get(void)
{
	int cpu = smp_processor_id();
	int old = -1;

	/* Acquire: pairs with the release in __printk_cpu_sync_put. */
	if (atomic_try_cmpxchg(&printk_cpu_sync_owner, &old, cpu))
		return 1;
	if (old == cpu) {
		atomic_inc(&printk_cpu_sync_nested);
		return 1;
	}
	return 0;
}

void __printk_cpu_sync_put(void)
{
	if (atomic_read(&printk_cpu_sync_nested)) {
		atomic_dec(&printk_cpu_sync_nested);
		return;
	}
	/* Everything printed under the lock before the next owner's output. */
	atomic_set_release(&printk_cpu_sync_owner, -1);
}

bool is_printk_cpu_sync_owner(void)
{
	return atomic_read(&printk_cpu_sync_owner) == raw_smp_processor_id();
}
