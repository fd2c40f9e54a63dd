/* Calendar time conversion. */
#pragma once

#include <vorex/types.h>

typedef s64 time64_t;

struct timespec64 {
	time64_t tv_sec;
	long tv_nsec;
};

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
	int tm_wday;
	int tm_yday;
};

/* Broken-down UTC time of totalsecs + offset seconds since 1970. */
void time64_to_tm(time64_t totalsecs, int offset, struct tm *result);
