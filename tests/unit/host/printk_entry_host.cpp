// The printing entry point for host tests: formats through vprintk, which
// either the standard-error log of printk_host.cpp or a test's own capturing
// vprintk provides. (Its own object, so that a test's vprintk is not
// doubled by the rest of the host log.)
#include <cstdarg>

#include <vorex/printk.h>

extern "C" int _printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk(fmt, ap);
	va_end(ap);
	return r;
}
