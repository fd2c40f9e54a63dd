/* Calendar time conversion. */
#pragma once

#include <vorex/time64.h>
#include <vorex/types.h>

#ifdef VOREX_HOST_TEST
/* The C library has a struct tm of its own. */
#define tm vx_tm
#endif

struct tm {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;   /* 0-11 */
	long tm_year; /* years since 1900 */
	int tm_wday;  /* 0 = Sunday */
	int tm_yday;  /* 0-365 */
};

/* Broken-down UTC time of totalsecs + offset seconds since 1970. */
void time64_to_tm(time64_t totalsecs, int offset, struct tm *result);

/* Seconds since 1970-01-01 00:00:00 of a Gregorian date (mon 1-12). */
time64_t mktime64(const unsigned int year, const unsigned int mon, const unsigned int day,
		  const unsigned int hour, const unsigned int min, const unsigned int sec);
