// Seconds since 1970 to a broken-down UTC date, for the whole range of
// 64-bit seconds (negative ones included), by Neri and Schneider's
// Euclidean affine functions on a calendar whose years begin on 1 March.
#include <vorex/time.h>

// Days from 0000-03-01 of the computational calendar to 1970-01-01, and a
// shift of whole 400-year eras (146097 days) that keeps every day number of
// a 64-bit second count non-negative.
static constexpr u64 days_0000_03_01_to_1970 = 719468;
static constexpr u64 era_shift = 146097ULL << 30;	/* 2^30 eras: more than 2^63 s */
static_assert(era_shift > (1ULL << 63) / 86400 + days_0000_03_01_to_1970);

void time64_to_tm(time64_t totalsecs, int offset, struct tm *result)
{
	s64 days = totalsecs / 86400;
	s64 rem = totalsecs % 86400 + offset;

	while (rem < 0) {
		rem += 86400;
		--days;
	}
	while (rem >= 86400) {
		rem -= 86400;
		++days;
	}

	result->tm_hour = rem / 3600;
	rem %= 3600;
	result->tm_min = rem / 60;
	result->tm_sec = rem % 60;

	// 1970-01-01 was a Thursday.
	int wday = (int)((days + 4) % 7);
	result->tm_wday = wday < 0 ? wday + 7 : wday;

	// Day number from 0000-03-01, shifted by whole eras to be non-negative.
	u64 udays = (u64)days + days_0000_03_01_to_1970 + era_shift;
	u64 u64tmp = 4 * udays + 3;
	u64 century = u64tmp / 146097;
	u32 day_of_century = (u32)((u64tmp % 146097) / 4);

	// Year of the century (upper half) and day of that year (lower half).
	u32 u32tmp = 4 * day_of_century + 3;
	u64tmp = 2939745ULL * u32tmp;
	u32 year_of_century = (u32)(u64tmp >> 32);
	u32 day_of_year = (u32)u64tmp / 11758980;

	s64 year = (s64)(100 * century + year_of_century) - (s64)((era_shift / 146097) * 400);
	bool is_leap = year_of_century ? !(year_of_century % 4) : !(century % 4);

	// Month and day of the month.
	u32tmp = 2141 * day_of_year + 132377;
	u32 month = u32tmp >> 16;
	u32 day = (u32tmp & 0xffff) / 2141;

	// January and February belong to the next Gregorian year.
	if (day_of_year >= 306) {
		year++;
		month -= 12;
		day_of_year -= 306;
	} else {
		day_of_year += 59 + is_leap;
	}

	result->tm_year = (long)(year - 1900);
	result->tm_mon = (int)month;
	result->tm_mday = (int)day + 1;
	result->tm_yday = (int)day_of_year;
}
