// Warnings and BUGs, until the trap-based reporting with its oops output
// exists.
//
// Seam: __warn prints the warning banner and the WARNING line naming its
// caller, then the message, and returns;
// __bug prints the BUG line and stops this CPU. No CPU or task
// identity exists yet: the report names CPU 0 and PID 0.
#include <cstdarg>

#include <vorex/bug.h>
#include <vorex/printk.h>
#include <vorex/sprintf.h>

extern "C" void __warn(const char *file, int line, const char *fmt, ...)
{
	printk(KERN_WARNING "------------[ cut here ]------------\n");
	printk(KERN_WARNING "WARNING: CPU: %d PID: %d at %pS\n", 0, 0, __builtin_return_address(0));
	if (fmt) {
		char msg[512];
		va_list args;
		va_start(args, fmt);
		vscnprintf(msg, sizeof(msg), fmt, args);
		va_end(args);
		printk(KERN_WARNING "%s", msg);
	}
}

extern "C" void __bug(const char *file, int line)
{
	printk(KERN_EMERG "kernel BUG at %s:%d!\n", file, line);
	for (;;)
		asm volatile("cli; hlt" : : : "memory");
}
