/* 64-bit time records and unit constants. */
#pragma once

#include <vorex/types.h>

#ifndef __user
#define __user
#endif

typedef s64 time64_t;
typedef s64 ktime_t;

#define MSEC_PER_SEC	1000L
#define USEC_PER_MSEC	1000L
#define NSEC_PER_USEC	1000L
#define NSEC_PER_MSEC	1000000L
#define USEC_PER_SEC	1000000L
#define NSEC_PER_SEC	1000000000L

#define TIME64_MAX	((s64)0x7fffffffffffffffLL)
#define TIME64_MIN	(-TIME64_MAX - 1)
#define KTIME_MAX	((s64)0x7fffffffffffffffLL)
#define KTIME_SEC_MAX	(KTIME_MAX / NSEC_PER_SEC)

/* Normalised: 0 <= tv_nsec < NSEC_PER_SEC. */
struct timespec64 {
	time64_t tv_sec;
	long tv_nsec;
};

struct itimerspec64 {
	struct timespec64 it_interval;
	struct timespec64 it_value;
};

/* The older, 32-bit user records. */
struct old_timespec32 {
	s32 tv_sec;
	s32 tv_nsec;
};
static_assert(sizeof(struct old_timespec32) == 8);

struct old_itimerspec32 {
	struct old_timespec32 it_interval;
	struct old_timespec32 it_value;
};
static_assert(sizeof(struct old_itimerspec32) == 16);

struct __kernel_old_timeval {
	long tv_sec;
	long tv_usec;
};

/* The sum of a and b normalised; {TIME64_MAX, 0} when it overflows. */
struct timespec64 timespec64_add_safe(const struct timespec64 lhs, const struct timespec64 rhs);
/* Seconds and nanoseconds moved until 0 <= nsec < NSEC_PER_SEC. */
void set_normalized_timespec64(struct timespec64 *ts, time64_t sec, s64 nsec);
/* Floor division: the nanoseconds part is never negative. */
struct timespec64 ns_to_timespec64(s64 nsec);
struct __kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec);

static inline s64 timespec64_to_ns(const struct timespec64 *ts)
{
	if (ts->tv_sec >= KTIME_SEC_MAX)
		return KTIME_MAX;
	if (ts->tv_sec <= -KTIME_SEC_MAX)
		return -KTIME_MAX;
	return ts->tv_sec * NSEC_PER_SEC + ts->tv_nsec;
}

static inline bool timespec64_valid(const struct timespec64 *ts)
{
	return ts->tv_sec >= 0 && (unsigned long)ts->tv_nsec < NSEC_PER_SEC;
}

static inline int timespec64_compare(const struct timespec64 *a, const struct timespec64 *b)
{
	if (a->tv_sec != b->tv_sec)
		return a->tv_sec < b->tv_sec ? -1 : 1;
	return a->tv_nsec < b->tv_nsec ? -1 : a->tv_nsec > b->tv_nsec;
}

/* User copies; -EFAULT on a fault. The 32-bit forms are sign-extended. */
int get_timespec64(struct timespec64 *ts, const void __user *uts);
int put_timespec64(const struct timespec64 *ts, void __user *uts);
int get_itimerspec64(struct itimerspec64 *it, const void __user *uit);
int put_itimerspec64(const struct itimerspec64 *it, void __user *uit);
int get_old_timespec32(struct timespec64 *ts, const void __user *uts);
int put_old_timespec32(const struct timespec64 *ts, void __user *uts);
int get_old_itimerspec32(struct itimerspec64 *its, const struct old_itimerspec32 __user *uits);
int put_old_itimerspec32(const struct itimerspec64 *its, struct old_itimerspec32 __user *uits);
