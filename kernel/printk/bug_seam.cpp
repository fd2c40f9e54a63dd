// Seam: the warning report, until the panic and oops code exists.
//
// __warn prints the WARNING line naming the trapping address and the end
// marker; __warn_printk prints the cut-here line and the message. No CPU or
// task identity, register dump, stack dump or taint exists yet: the report
// names CPU 0 and PID 0. Weak, so the real report replaces it.
#include <cstdarg>

#include <vorex/bug.h>
#include <vorex/printk.h>

__weak void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs,
		   struct warn_args *args)
{
	if (file)
		printk(KERN_WARNING "WARNING: CPU: %d PID: %d at %s:%d %pS\n", 0, 0, file, line, caller);
	else
		printk(KERN_WARNING "WARNING: CPU: %d PID: %d at %pS\n", 0, 0, caller);
	printk(KERN_WARNING "---[ end trace %016llx ]---\n", 0ULL);
}

__weak void __warn_printk(const char *fmt, ...)
{
	va_list args;

	printk(KERN_WARNING "------------[ cut here ]------------\n");
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}
