// The C library's calendar as an independent reference for the kernel's.
// Include it before any kernel header: those rename struct tm.
#pragma once

#include <ctime>

// Fields of gmtime(t): sec, min, hour, mday, mon, year, wday, yday
// (zero-based day of the year); false when the C library cannot hold t.
static inline bool host_gmtime(long long t, long f[8])
{
	time_t tt = t;
	struct tm g;
	if (!gmtime_r(&tt, &g))
		return false;
	long v[8] = { g.tm_sec, g.tm_min, g.tm_hour, g.tm_mday, g.tm_mon, g.tm_year, g.tm_wday, g.tm_yday };
	for (int i = 0; i < 8; i++)
		f[i] = v[i];
	return true;
}
