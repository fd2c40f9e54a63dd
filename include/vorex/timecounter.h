/* Nanoseconds from a free-running cycle counter of a driver's own. */
#pragma once

#include <vorex/types.h>

struct cyclecounter {
	u64 (*read)(const struct cyclecounter *cc);
	u64 mask;
	u32 mult;
	u32 shift;
};

struct timecounter {
	const struct cyclecounter *cc;
	u64 cycle_last;
	u64 nsec;
	u64 mask;	/* the sub-nanosecond part: (1 << cc->shift) - 1 */
	u64 frac;	/* sub-nanoseconds carried between reads */
};

void timecounter_init(struct timecounter *tc, const struct cyclecounter *cc, u64 start_tstamp);
/* Nanoseconds now: start plus everything counted since, fractions kept. */
u64 timecounter_read(struct timecounter *tc);
/* Nanoseconds of a cycle stamp near the last read (before or after it). */
u64 timecounter_cyc2time(const struct timecounter *tc, u64 cycle_tstamp);
