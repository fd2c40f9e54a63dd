// Host stand-ins for the few kernel services library code calls into:
// the log prints to standard error, a BUG aborts the test binary.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "host_shim.h"

static int warn_count;

int host_warn_count() { return warn_count; }

extern "C" int vprintk(const char *fmt, va_list args)
{
	// Skip the level prefix ("\001" plus one character) the kernel's log would parse.
	while (fmt[0] == '\001' && fmt[1])
		fmt += 2;
	return vfprintf(stderr, fmt, args);
}

extern "C" int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk(fmt, ap);
	va_end(ap);
	return r;
}

extern "C" void __warn(const char *file, int line, const char *fmt, ...)
{
	warn_count++;
	fprintf(stderr, "WARNING: at %s:%d\n", file, line);
	if (fmt) {
		va_list ap;
		va_start(ap, fmt);
		vfprintf(stderr, fmt, ap);
		va_end(ap);
	}
}

extern "C" void __bug(const char *file, int line)
{
	fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
	abort();
}
