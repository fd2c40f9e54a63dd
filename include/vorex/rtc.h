/* Real-time clock time arithmetic. */
#pragma once

#include <vorex/time64.h>
#include <vorex/types.h>

/* Broken-down time; also the RTC device's user record (nine 32-bit
 * integers). tm_yday is one-based here (1 January is 1). */
struct rtc_time {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;	/* 0-11 */
	int tm_year;	/* years since 1900 */
	int tm_wday;	/* 0 = Sunday */
	int tm_yday;
	int tm_isdst;
};
static_assert(sizeof(struct rtc_time) == 36);

static inline bool is_leap_year(unsigned int year)
{
	return (!(year % 4) && (year % 100)) || !(year % 400);
}

/* Days in month (0-11) of the full year. */
int rtc_month_days(unsigned int month, unsigned int year);
/* Zero-based day of the year of day (1-31) of month (0-11). */
int rtc_year_days(unsigned int day, unsigned int month, unsigned int year);
void rtc_time64_to_tm(time64_t time, struct rtc_time *tm);
time64_t rtc_tm_to_time64(const struct rtc_time *tm);
struct rtc_time rtc_ktime_to_tm(ktime_t kt);
ktime_t rtc_tm_to_ktime(struct rtc_time tm);
/* 0, or -EINVAL for a time before 1970 or a field out of range. */
int rtc_valid_tm(const struct rtc_time *tm);
