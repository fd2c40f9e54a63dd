// Conversions between ticks (100 Hz), user clock ticks (also 100 Hz),
// milli-, micro- and nanoseconds and the timespec records, and calendar
// dates to seconds.
#include <vorex/jiffies.h>
#include <vorex/math64.h>
#include <vorex/time.h>

static_assert(HZ == 100 && USER_HZ == 100);
static_assert(MAX_JIFFY_OFFSET == 0x3ffffffffffffffeL);
static_assert(KTIME_SEC_MAX == 9223372036L);

unsigned int jiffies_to_msecs(const unsigned long j)
{
	return (unsigned int)(MSEC_PER_SEC / HZ) * (unsigned int)j;
}

unsigned int jiffies_to_usecs(const unsigned long j)
{
	return (unsigned int)(USEC_PER_SEC / HZ) * (unsigned int)j;
}

u64 jiffies64_to_nsecs(u64 j)
{
	return j * (NSEC_PER_SEC / HZ);
}

u64 jiffies64_to_msecs(u64 j)
{
	return j * (MSEC_PER_SEC / HZ);
}

// Rounds up; a negative value (as a signed 32-bit number) is "for ever".
unsigned long __msecs_to_jiffies(const unsigned int m)
{
	if ((int)m < 0)
		return MAX_JIFFY_OFFSET;
	return ((unsigned long)m + (MSEC_PER_SEC / HZ) - 1) / (MSEC_PER_SEC / HZ);
}

unsigned long __usecs_to_jiffies(const unsigned int u)
{
	if (u > jiffies_to_usecs(MAX_JIFFY_OFFSET))
		return MAX_JIFFY_OFFSET;
	return ((unsigned long)u + (USEC_PER_SEC / HZ) - 1) / (USEC_PER_SEC / HZ);
}

unsigned long nsecs_to_jiffies(u64 n)
{
	return (unsigned long)nsecs_to_jiffies64(n);
}

u64 nsecs_to_jiffies64(u64 n)
{
	return div_u64(n, NSEC_PER_SEC / HZ);
}

long jiffies_to_clock_t(unsigned long x)
{
	return (long)x;
}

unsigned long clock_t_to_jiffies(unsigned long x)
{
	return x;
}

u64 jiffies_64_to_clock_t(u64 x)
{
	return x;
}

u64 nsec_to_clock_t(u64 x)
{
	return div_u64(x, NSEC_PER_SEC / USER_HZ);
}

// Rounds up, in fixed point: 100 << 25 ticks per second and 2^54 / 10^7
// (rounded up) per nanosecond of the tick; seconds past what the result
// can hold count as that many seconds.
unsigned long timespec64_to_jiffies(const struct timespec64 *value)
{
	constexpr u64 sec_conversion = 0xC8000000ULL;	/* 100 << 25 */
	constexpr u64 nsec_conversion = 0x6B5FCA6BULL;	/* 2^54 / TICK_NSEC, rounded up */
	constexpr u64 max_sec = 2748779068ULL;		/* MAX_SEC_IN_JIFFIES */
	u64 sec = value->tv_sec;
	long nsec = value->tv_nsec + TICK_NSEC - 1;

	if (sec >= max_sec) {
		sec = max_sec;
		nsec = 0;
	}
	return (sec * sec_conversion + (((u64)nsec * nsec_conversion) >> 29)) >> 25;
}

void jiffies_to_timespec64(const unsigned long j, struct timespec64 *value)
{
	u32 rem;

	value->tv_sec = div_u64_rem((u64)j * TICK_NSEC, NSEC_PER_SEC, &rem);
	value->tv_nsec = rem;
}

/* ---- timespec records ------------------------------------------------------ */

// Seconds wrap (as two's complement) rather than overflow: the safe
// addition below detects the wrap.
void set_normalized_timespec64(struct timespec64 *ts, time64_t sec, s64 nsec)
{
	while (nsec >= NSEC_PER_SEC) {
		nsec -= NSEC_PER_SEC;
		sec = (time64_t)((u64)sec + 1);
	}
	while (nsec < 0) {
		nsec += NSEC_PER_SEC;
		sec = (time64_t)((u64)sec - 1);
	}
	ts->tv_sec = sec;
	ts->tv_nsec = nsec;
}

struct timespec64 ns_to_timespec64(s64 nsec)
{
	struct timespec64 ts = { 0, 0 };
	s32 rem;

	if (likely(nsec > 0)) {
		ts.tv_sec = div_u64_rem(nsec, NSEC_PER_SEC, (u32 *)&rem);
		ts.tv_nsec = rem;
	} else if (nsec < 0) {
		// Toward minus infinity: -1 ns is one nanosecond before second 0.
		ts.tv_sec = -div_u64_rem(-nsec - 1, NSEC_PER_SEC, (u32 *)&rem) - 1;
		ts.tv_nsec = NSEC_PER_SEC - rem - 1;
	}
	return ts;
}

struct __kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec)
{
	struct timespec64 ts = ns_to_timespec64(nsec);
	struct __kernel_old_timeval tv;

	tv.tv_sec = ts.tv_sec;
	tv.tv_usec = ts.tv_nsec / NSEC_PER_USEC;
	return tv;
}

struct timespec64 timespec64_add_safe(const struct timespec64 lhs, const struct timespec64 rhs)
{
	struct timespec64 res;

	set_normalized_timespec64(&res, (time64_t)((u64)lhs.tv_sec + (u64)rhs.tv_sec),
				  (s64)lhs.tv_nsec + rhs.tv_nsec);
	if (unlikely(res.tv_sec < lhs.tv_sec || res.tv_sec < rhs.tv_sec)) {
		res.tv_sec = TIME64_MAX;
		res.tv_nsec = 0;
	}
	return res;
}

/* ---- calendar ----------------------------------------------------------------- */

// Gauss's algorithm with the year starting in March, so February's length
// only matters at the year's end. Hour 24 and second 60 add up as numbers.
time64_t mktime64(const unsigned int year0, const unsigned int mon0, const unsigned int day,
		  const unsigned int hour, const unsigned int min, const unsigned int sec)
{
	unsigned int mon = mon0, year = year0;

	if (0 >= (int)(mon -= 2)) {
		mon += 12;
		year -= 1;
	}
	return ((((time64_t)(year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day) + year * 365 - 719499) *
			 24 + hour) * 60 + min) * 60 + sec;
}
