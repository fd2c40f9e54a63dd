// The kernel log for host tests of code that only writes to it: messages
// go to standard error. (Its own object, so that tests linking the real
// kernel log do not pull it in.)
#include <cstdarg>
#include <cstdio>

#include <vorex/console.h>
#include <vorex/printk.h>

extern "C" int vprintk(const char *fmt, va_list args)
{
	// Skip the level prefix ("\001" plus one character) the kernel's log would parse.
	while (fmt[0] == '\001' && fmt[1])
		fmt += 2;
	return vfprintf(stderr, fmt, args);
}

// What the panic and oops paths use of the log, for tests that do not link
// it. Weak: the real kernel log replaces all of it.
__attribute__((weak)) int console_printk[4] = { CONSOLE_LOGLEVEL_DEFAULT, MESSAGE_LOGLEVEL_DEFAULT,
						CONSOLE_LOGLEVEL_MIN, CONSOLE_LOGLEVEL_DEFAULT };
__attribute__((weak)) bool console_no_auto_verbose;
__attribute__((weak)) int printk_suppressed;

__attribute__((weak)) void printk_legacy_allow_panic_sync(void) {}
__attribute__((weak)) void console_unblank(void) {}
__attribute__((weak)) void console_flush_on_panic(enum con_flush_mode mode) {}
__attribute__((weak)) void nbcon_atomic_flush_pending(void) {}
__attribute__((weak)) void nbcon_atomic_flush_unsafe(void) {}
__attribute__((weak)) void nbcon_cpu_emergency_enter(void) {}
__attribute__((weak)) void nbcon_cpu_emergency_exit(void) {}
__attribute__((weak)) void wake_up_klogd(void) {}

extern "C" __attribute__((weak)) int _printk_deferred(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk(fmt, ap);
	va_end(ap);
	return r;
}

#include <vorex/kmsg_dump.h>

__attribute__((weak)) void kmsg_dump_desc(enum kmsg_dump_reason reason, const char *desc) {}
