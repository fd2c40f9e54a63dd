/*
 * Stand-ins for services the pointer printers call whose subsystems do not
 * exist yet. Each does the least its caller needs and is weak, so the
 * owning subsystem's definition takes over as soon as it is linked.
 */
#include <vorex/compiler.h>
#include <vorex/kallsyms.h>
#include <vorex/time.h>
#include <vorex/clk.h>
#include <vorex/sprintf.h>
#include "vsprintf_internal.h"

/* No symbol table yet: every address is "not found" and prints as 0x%lx. */
static int sprint_address(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

__weak int sprint_symbol(char *buffer, unsigned long address)
{
	return sprint_address(buffer, address);
}

__weak int sprint_symbol_build_id(char *buffer, unsigned long address)
{
	return sprint_address(buffer, address);
}

__weak int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return sprint_address(buffer, address);
}

__weak int sprint_backtrace(char *buffer, unsigned long address)
{
	return sprint_address(buffer, address);
}

__weak int sprint_backtrace_build_id(char *buffer, unsigned long address)
{
	return sprint_address(buffer, address);
}

/* No interrupt-context tracking yet: only task context exists. */
__weak bool kptr_in_irq_context(void)
{
	return false;
}

/* No credentials or capabilities yet: nobody may see raw addresses. */
__weak bool kptr_may_see_raw(void)
{
	return false;
}

/* No clock framework yet: no clock has a name. */
__weak const char *__clk_get_name(const struct clk *clk)
{
	return nullptr;
}

/* Proleptic Gregorian calendar, UTC. */
__weak void time64_to_tm(time64_t totalsecs, int offset, struct tm *result)
{
	s64 t = totalsecs + offset;
	s64 days = t / 86400;
	s64 rem = t % 86400;

	if (rem < 0) {
		rem += 86400;
		days--;
	}
	result->tm_hour = rem / 3600;
	rem %= 3600;
	result->tm_min = rem / 60;
	result->tm_sec = rem % 60;
	result->tm_wday = static_cast<int>(((days % 7) + 11) % 7); /* 1970-01-01 was a Thursday */

	/* Days to civil date, counting from 0000-03-01 in 400-year eras. */
	s64 z = days + 719468;
	s64 era = (z >= 0 ? z : z - 146096) / 146097;
	s64 doe = z - era * 146097;
	s64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	s64 y = yoe + era * 400;
	s64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	s64 mp = (5 * doy + 2) / 153;
	int mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
	int mon = static_cast<int>(mp < 10 ? mp + 3 : mp - 9); /* 1-12 */

	if (mon <= 2)
		y++;
	result->tm_mday = mday;
	result->tm_mon = mon - 1;
	result->tm_year = y - 1900;

	bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
	static constexpr int before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
	result->tm_yday = before_month[mon - 1] + mday - 1 + (leap && mon > 2 ? 1 : 0);
}
