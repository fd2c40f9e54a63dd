// Seams: what the panic, oops and stack-dump paths need of the kernel log
// before its console machinery exists. The stand-in log writes every
// message to the consoles at once, so there is never anything pending to
// flush, replay or defer, and no console level to raise.
#include <asm/irqflags.h>
#include <asm/special_insns.h>
#include <vorex/atomic.h>
#include <vorex/compiler.h>
#include <vorex/console.h>
#include <vorex/kmsg_dump.h>
#include <vorex/printk.h>
#include <vorex/smp.h>

__weak int suppress_printk;

__weak void console_verbose(void)
{
}

__weak void printk_legacy_allow_panic_sync(void)
{
}

__weak void nbcon_cpu_emergency_enter(void)
{
}

__weak void nbcon_cpu_emergency_exit(void)
{
}

__weak void nbcon_atomic_flush_pending(void)
{
}

__weak void nbcon_atomic_flush_unsafe(void)
{
}

__weak void console_unblank(void)
{
}

__weak void console_flush_on_panic(enum con_flush_mode mode)
{
}

// No dumpers can register yet.
__weak void kmsg_dump_desc(enum kmsg_dump_reason reason, const char *desc)
{
}

__weak int _printk_deferred(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk(fmt, args);
	va_end(args);
	return r;
}

// The CPU-synchronisation token: owner CPU and nesting count.
static atomic_t seam_cpu_sync_owner = ATOMIC_INIT(-1);
static int seam_cpu_sync_nested;

__weak int __printk_cpu_sync_try_get(void)
{
	int cpu = raw_smp_processor_id();
	int old = -1;
	if (atomic_try_cmpxchg(&seam_cpu_sync_owner, &old, cpu))
		return 1;
	if (old == cpu) {
		seam_cpu_sync_nested++;
		return 1;
	}
	return 0;
}

__weak void __printk_cpu_sync_wait(void)
{
	while (atomic_read(&seam_cpu_sync_owner) != -1)
		cpu_relax();
}

__weak void __printk_cpu_sync_put(void)
{
	if (seam_cpu_sync_nested) {
		seam_cpu_sync_nested--;
		return;
	}
	atomic_set_release(&seam_cpu_sync_owner, -1);
}

// The stand-in log keeps a fixed buffer and cannot grow.
__weak void setup_log_buf(int early)
{
}

// No log readers can wait yet.
__weak void wake_up_klogd(void)
{
}
