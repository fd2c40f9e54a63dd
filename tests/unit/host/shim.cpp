// Host stand-ins for the few kernel services library code calls into:
// a WARN is counted, a BUG aborts the test binary (the log: printk_host.cpp).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "host_shim.h"

#include <vorex/bug.h>

static int warn_count;

int host_warn_count() { return warn_count; }

// WARN and BUG of host builds come here instead of trapping: a warning is
// counted (a warn-once site only the first time), a BUG aborts.
extern "C" void host_warn_flags(const char *file, int line, unsigned flags, bool *done)
{
	if ((flags & BUGFLAG_ONCE) && *done)
		return;
	*done = true;
	warn_count++;
	if (!(flags & BUGFLAG_NO_CUT_HERE))
		fprintf(stderr, "------------[ cut here ]------------\n");
	fprintf(stderr, "WARNING: at %s:%d\n", file, line);
}

extern "C" void host_bug(const char *file, int line)
{
	fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
	abort();
}

// Weak: a test linking the real warning code gets that one.
extern "C" __attribute__((weak)) void __warn_printk(const char *fmt, ...)
{
	fprintf(stderr, "------------[ cut here ]------------\n");
	va_list ap;
	va_start(ap, fmt);
	while (fmt[0] == '\001' && fmt[1])
		fmt += 2;
	vfprintf(stderr, fmt, ap);
	va_end(ap);
}
