// Seams: what the panic, oops and stack-dump paths need of the kernel log
// before its console machinery exists. The stand-in log writes every
// message to the consoles at once, so there is never anything pending to
// flush, replay or defer, and no console level to raise.
#include <vorex/compiler.h>
#include <vorex/console.h>
#include <vorex/printk.h>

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

__weak int _printk_deferred(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk(fmt, args);
	va_end(args);
	return r;
}

// The stand-in log keeps a fixed buffer and cannot grow.
__weak void setup_log_buf(int early)
{
}
