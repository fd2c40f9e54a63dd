// Seconds since 1970 to and from the RTC's broken-down time, month and
// year-day lookups, and the validity test every clock read or write
// passes. Pure functions: no state, no locks, any context.
#include <vorex/errno.h>
#include <vorex/rtc.h>
#include <vorex/time.h>

static const unsigned char rtc_days_in_month[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };

static const unsigned short rtc_ydays[2][13] = {
	{ 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365 },
	{ 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366 },
};

int rtc_month_days(unsigned int month, unsigned int year)
{
	return rtc_days_in_month[month] + (is_leap_year(year) && month == 1);
}

int rtc_year_days(unsigned int day, unsigned int month, unsigned int year)
{
	return rtc_ydays[is_leap_year(year)][month] + day - 1;
}

// The kernel's calendar conversion (Neri and Schneider's Euclidean affine
// functions on a March-based year); the RTC record counts days of the
// year from 1.
void rtc_time64_to_tm(time64_t time, struct rtc_time *tm)
{
	struct tm t;

	time64_to_tm(time, 0, &t);
	tm->tm_sec = t.tm_sec;
	tm->tm_min = t.tm_min;
	tm->tm_hour = t.tm_hour;
	tm->tm_mday = t.tm_mday;
	tm->tm_mon = t.tm_mon;
	tm->tm_year = (int)t.tm_year;
	tm->tm_wday = t.tm_wday;
	tm->tm_yday = t.tm_yday + 1;
	tm->tm_isdst = 0;
}

time64_t rtc_tm_to_time64(const struct rtc_time *tm)
{
	return mktime64(((unsigned int)tm->tm_year + 1900), tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min,
			tm->tm_sec);
}

// A time that is not a whole second rounds up to the next one.
struct rtc_time rtc_ktime_to_tm(ktime_t kt)
{
	struct timespec64 ts = ns_to_timespec64(kt);
	struct rtc_time ret;

	if (ts.tv_nsec)
		ts.tv_sec++;
	rtc_time64_to_tm(ts.tv_sec, &ret);
	return ret;
}

ktime_t rtc_tm_to_ktime(struct rtc_time tm)
{
	time64_t secs = rtc_tm_to_time64(&tm);

	if (secs > KTIME_SEC_MAX)
		return KTIME_MAX;
	return secs * NSEC_PER_SEC;
}

int rtc_valid_tm(const struct rtc_time *tm)
{
	if (tm->tm_year < 70 || tm->tm_year > (0x7fffffff - 1900))
		return -EINVAL;
	if ((unsigned int)tm->tm_mon >= 12)
		return -EINVAL;
	if (tm->tm_mday < 1 || tm->tm_mday > rtc_month_days(tm->tm_mon, ((unsigned int)tm->tm_year + 1900)))
		return -EINVAL;
	if ((unsigned int)tm->tm_hour >= 24 || (unsigned int)tm->tm_min >= 60 || (unsigned int)tm->tm_sec >= 60)
		return -EINVAL;
	return 0;
}
