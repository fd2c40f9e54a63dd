// Stand-ins for the services the pointer printers call, controlled by the tests.
#include <cstdio>
#include <cstring>
#include <ctime>

// Host calendar conversion, before the kernel's struct tm is in scope.
static void host_gmtime(long t, int f[8])
{
	time_t tt = t;
	struct tm g;
	gmtime_r(&tt, &g);
	int v[8] = {g.tm_sec, g.tm_min, g.tm_hour, g.tm_mday, g.tm_mon, g.tm_year, g.tm_wday, g.tm_yday};
	std::memcpy(f, v, sizeof(v));
}

#include <vorex/kallsyms.h>
#include <vorex/clk.h>
#include <vorex/time.h>
#include <vorex/random.h>
#include <vorex/notifier.h>
#include "fakes.h"

namespace fakes {
bool in_irq;
bool may_see_raw;
notifier_block *rng_waiter;

void rng_ready()
{
	if (rng_waiter)
		rng_waiter->notifier_call(rng_waiter, 0, nullptr);
}
} // namespace fakes

bool kptr_in_irq_context(void) { return fakes::in_irq; }
bool kptr_may_see_raw(void) { return fakes::may_see_raw; }

void get_random_bytes(void *buf, size_t len)
{
	for (size_t i = 0; i < len; i++)
		static_cast<unsigned char *>(buf)[i] = static_cast<unsigned char>(i);
}

int execute_with_initialized_rng(struct notifier_block *nb)
{
	fakes::rng_waiter = nb;
	return 0;
}

// A symbol table of one function at 0x1000..0x1040.
static int sym(char *buffer, unsigned long address, bool offset, bool build_id)
{
	if (address < 0x1000 || address >= 0x1040)
		return std::sprintf(buffer, "0x%lx", address);
	if (!offset)
		return std::sprintf(buffer, "func");
	return std::sprintf(buffer, "func+0x%lx/0x40%s", address - 0x1000, build_id ? " [mod abcd]" : "");
}

int sprint_symbol(char *b, unsigned long a) { return sym(b, a, true, false); }
int sprint_symbol_build_id(char *b, unsigned long a) { return sym(b, a, true, true); }
int sprint_symbol_no_offset(char *b, unsigned long a) { return sym(b, a, false, false); }
int sprint_backtrace(char *b, unsigned long a) { return sym(b, a - 1, true, false); }
int sprint_backtrace_build_id(char *b, unsigned long a) { return sym(b, a - 1, true, true); }

struct clk {
	const char *name;
};

const char *__clk_get_name(const struct clk *clk) { return clk->name; }

void time64_to_tm(time64_t totalsecs, int offset, struct tm *result)
{
	int f[8];
	host_gmtime(totalsecs + offset, f);
	result->tm_sec = f[0];
	result->tm_min = f[1];
	result->tm_hour = f[2];
	result->tm_mday = f[3];
	result->tm_mon = f[4];
	result->tm_year = f[5];
	result->tm_wday = f[6];
	result->tm_yday = f[7];
}
