// Conversions checked against plain arithmetic and the C library's own
// calendar (an independent implementation), over tables and random values.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <random>

#include "host_gmtime.h"
#include "host_shim.h"

#include <vorex/errno.h>
#include <vorex/jiffies.h>
#include <vorex/time.h>
#include <vorex/timecounter.h>

// User copies: the first page faults, anything else is host memory.
static bool faults(const void *p) { return reinterpret_cast<uintptr_t>(p) < 4096; }
static void *const bad_user = reinterpret_cast<void *>(64);

unsigned long copy_from_user(void *to, const void *from, unsigned long n)
{
	if (faults(from))
		return n;
	memcpy(to, from, n);
	return 0;
}

unsigned long copy_to_user(void *to, const void *from, unsigned long n)
{
	if (faults(to))
		return n;
	memcpy(to, from, n);
	return 0;
}

namespace {

TEST(TimeConv, TickConversions)
{
	EXPECT_EQ(jiffies_to_msecs(7), 70u);
	EXPECT_EQ(jiffies_to_usecs(7), 70000u);
	EXPECT_EQ(jiffies64_to_nsecs(7), 70000000u);
	EXPECT_EQ(jiffies64_to_msecs(1ULL << 40), 10ULL << 40);
	struct {
		unsigned int ms;
		unsigned long j;
	} ms[] = { { 0, 0 }, { 1, 1 }, { 10, 1 }, { 11, 2 }, { 0x7fffffff, 214748365 },
		   { 0x80000000u, MAX_JIFFY_OFFSET }, { 0xffffffffu, MAX_JIFFY_OFFSET } };
	for (auto &c : ms)
		EXPECT_EQ(msecs_to_jiffies(c.ms), c.j) << c.ms;
	EXPECT_EQ(usecs_to_jiffies(1), 1u);
	EXPECT_EQ(usecs_to_jiffies(10000), 1u);
	EXPECT_EQ(usecs_to_jiffies(10001), 2u);
	EXPECT_EQ(usecs_to_jiffies(4294947296u), 429495u);
	EXPECT_EQ(usecs_to_jiffies(4294947297u), (unsigned long)MAX_JIFFY_OFFSET);
	EXPECT_EQ(nsecs_to_jiffies(19999999), 1u);
	EXPECT_EQ(nsec_to_clock_t(20000000), 2u);
	EXPECT_EQ(jiffies_to_clock_t(12345), 12345);
	EXPECT_EQ(clock_t_to_jiffies(12345), 12345u);

	struct timespec64 ts;
	jiffies_to_timespec64(250, &ts);
	EXPECT_EQ(ts.tv_sec, 2);
	EXPECT_EQ(ts.tv_nsec, 500000000);
}

// Rounds up to whole ticks; huge seconds saturate at their cap.
TEST(TimeConv, TimespecToJiffiesRoundsUp)
{
	std::mt19937_64 rng(7);
	for (int i = 0; i < 100000; i++) {
		struct timespec64 ts = { (time64_t)(rng() % 3000000000ULL), (long)(rng() % 1000000000) };
		unsigned __int128 ns = (unsigned __int128)ts.tv_sec * 1000000000 + ts.tv_nsec;
		unsigned long want = ts.tv_sec >= 2748779068LL ? 0x3fffffff70UL : (unsigned long)((ns + 9999999) / 10000000);
		ASSERT_EQ(timespec64_to_jiffies(&ts), want) << ts.tv_sec << "." << ts.tv_nsec;
	}
	struct timespec64 tick = { 0, 10000000 }, over = { 0, 10000001 }, zero = { 0, 0 };
	EXPECT_EQ(timespec64_to_jiffies(&tick), 1u);
	EXPECT_EQ(timespec64_to_jiffies(&over), 2u);
	EXPECT_EQ(timespec64_to_jiffies(&zero), 0u);
}

TEST(TimeConv, TimespecRecords)
{
	struct {
		s64 ns;
		time64_t sec;
		long nsec;
	} cases[] = { { 0, 0, 0 }, { -1, -1, 999999999 }, { 1, 0, 1 }, { -1000000000, -1, 0 },
		      { -1000000001, -2, 999999999 }, { INT64_MAX, 9223372036, 854775807 },
		      { INT64_MIN, -9223372037, 145224192 } };
	for (auto &c : cases) {
		struct timespec64 ts = ns_to_timespec64(c.ns);
		EXPECT_EQ(ts.tv_sec, c.sec) << c.ns;
		EXPECT_EQ(ts.tv_nsec, c.nsec) << c.ns;
	}
	EXPECT_EQ(ns_to_kernel_old_timeval(-1).tv_usec, 999999);

	struct timespec64 ts;
	set_normalized_timespec64(&ts, 5, 2999999999LL);
	EXPECT_EQ(ts.tv_sec, 7);
	EXPECT_EQ(ts.tv_nsec, 999999999);
	set_normalized_timespec64(&ts, 5, -1);
	EXPECT_EQ(ts.tv_sec, 4);
	EXPECT_EQ(ts.tv_nsec, 999999999);

	struct timespec64 a = { TIME64_MAX - 1, 600000000 }, b = { 1, 500000000 };
	ts = timespec64_add_safe(a, b);
	EXPECT_EQ(ts.tv_sec, TIME64_MAX);
	EXPECT_EQ(ts.tv_nsec, 0);
	ts = timespec64_add_safe({ 1, 600000000 }, { 2, 500000000 });
	EXPECT_EQ(ts.tv_sec, 4);
	EXPECT_EQ(ts.tv_nsec, 100000000);
}

// Against the C library's calendar, from far before 1970 to far after.
TEST(TimeConv, BrokenDownTimeMatchesLibc)
{
	std::mt19937_64 rng(11);
	auto check = [](time64_t t, int offset) {
		struct vx_tm got;
		time64_to_tm(t, offset, &got);
		long want[8];
		ASSERT_TRUE(host_gmtime(t + offset, want));
		long have[8] = { got.tm_sec, got.tm_min, got.tm_hour, got.tm_mday, got.tm_mon, got.tm_year,
				 got.tm_wday, got.tm_yday };
		for (int k = 0; k < 8; k++)
			ASSERT_EQ(have[k], want[k]) << "field " << k << " of " << t << "+" << offset;
	};
	for (time64_t t : { 0LL, -86400LL, 951782400LL, 951868799LL, 4107542400LL, -2208988800LL, -62135596800LL })
		check(t, 0);
	for (int i = 0; i < 200000; i++) {
		// The C library's years fit in an int: stay within +-2^55 s.
		time64_t t = (time64_t)(rng() >> 8) - (1LL << 55);
		int offset = (int)(rng() % 200000) - 100000;
		check(t, offset);
	}
}

TEST(TimeConv, BrokenDownTimeEdges)
{
	struct vx_tm tm;
	time64_to_tm(0, 0, &tm);
	EXPECT_EQ(tm.tm_year, 70);
	EXPECT_EQ(tm.tm_mon, 0);
	EXPECT_EQ(tm.tm_mday, 1);
	EXPECT_EQ(tm.tm_wday, 4);
	EXPECT_EQ(tm.tm_yday, 0);
	time64_to_tm(951782400, 0, &tm);	// 2000-02-29
	EXPECT_EQ(tm.tm_mon, 1);
	EXPECT_EQ(tm.tm_mday, 29);
	time64_to_tm(-86400, 0, &tm);		// 1969-12-31, a Wednesday
	EXPECT_EQ(tm.tm_year, 69);
	EXPECT_EQ(tm.tm_mday, 31);
	EXPECT_EQ(tm.tm_wday, 3);
	EXPECT_EQ(tm.tm_yday, 364);
	// The ends of the 64-bit range do not overflow.
	time64_to_tm(TIME64_MAX, 0, &tm);
	EXPECT_EQ(tm.tm_year, 292277026596L - 1900);
	time64_to_tm(TIME64_MIN, 0, &tm);
	EXPECT_EQ(tm.tm_year, -292277022657L - 1900);
}

TEST(TimeConv, MktimeInvertsBrokenDownTime)
{
	EXPECT_EQ(mktime64(2000, 3, 1, 0, 0, 0), 951868800);
	EXPECT_EQ(mktime64(1970, 1, 1, 0, 0, 0), 0);
	EXPECT_EQ(mktime64(1999, 12, 31, 24, 0, 0), 946684800);	// hour 24 adds up
	EXPECT_EQ(mktime64(2016, 12, 31, 23, 59, 60), 1483228800);	// so does second 60
	std::mt19937_64 rng(3);
	for (int i = 0; i < 100000; i++) {
		time64_t t = (time64_t)(rng() % 253402300800ULL);	// up to 9999-12-31
		struct vx_tm tm;
		time64_to_tm(t, 0, &tm);
		ASSERT_EQ(mktime64(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec), t);
	}
}

TEST(TimeConv, UserCopies)
{
	struct timespec64 ts = { -3, 7 };
	s64 user[4] = {};
	ASSERT_EQ(put_timespec64(&ts, user), 0);
	EXPECT_EQ(user[0], -3);
	EXPECT_EQ(user[1], 7);
	EXPECT_EQ(put_timespec64(&ts, bad_user), -EFAULT);
	EXPECT_EQ(get_timespec64(&ts, bad_user), -EFAULT);

	struct itimerspec64 it = { { 1, 2 }, { 3, 4 } }, back;
	ASSERT_EQ(put_itimerspec64(&it, user), 0);
	EXPECT_EQ(user[2], 3);
	ASSERT_EQ(get_itimerspec64(&back, user), 0);
	EXPECT_EQ(back.it_value.tv_nsec, 4);

	struct old_itimerspec32 old = { { -5, 6 }, { 7, 8 } };
	ASSERT_EQ(get_old_itimerspec32(&back, &old), 0);
	EXPECT_EQ(back.it_interval.tv_sec, -5);	// sign-extended
	EXPECT_EQ(back.it_value.tv_sec, 7);
	EXPECT_EQ(get_old_itimerspec32(&back, static_cast<struct old_itimerspec32 *>(bad_user)), -EFAULT);
	struct old_itimerspec32 out;
	ASSERT_EQ(put_old_itimerspec32(&back, &out), 0);
	EXPECT_EQ(out.it_interval.tv_sec, -5);
	EXPECT_EQ(out.it_value.tv_nsec, 8);
}

// A 16-bit counter at 3 ns per cycle with a fractional multiplier: reads
// across wraps keep every fraction; stamps before and after the last read
// convert both ways.
struct fake_counter {
	struct cyclecounter cc;
	u64 now;
};

u64 fake_read(const struct cyclecounter *cc)
{
	return reinterpret_cast<const fake_counter *>(cc)->now & cc->mask;
}

TEST(TimeConv, TimecounterAcrossWraps)
{
	fake_counter f = { { fake_read, 0xffff, 3 * 256 + 128, 8 }, 0xff00 };	// 3.5 ns per cycle
	struct timecounter tc;
	timecounter_init(&tc, &f.cc, 1000);
	EXPECT_EQ(timecounter_read(&tc), 1000u);
	u64 cycles = 0;
	std::mt19937 rng(5);
	for (int i = 0; i < 1000; i++) {
		u64 step = rng() % 0x8000;
		f.now += step;
		cycles += step;
		ASSERT_EQ(timecounter_read(&tc), 1000 + cycles * 7 / 2);
	}
	// Within the nanosecond the carried fraction can round either way.
	EXPECT_NEAR((double)timecounter_cyc2time(&tc, (f.now + 100) & 0xffff), (double)tc.nsec + 350, 1);
	EXPECT_NEAR((double)timecounter_cyc2time(&tc, (f.now - 100) & 0xffff), (double)tc.nsec - 350, 1);
	EXPECT_NEAR((double)timecounter_cyc2time(&tc, (f.now - 0x7000) & 0xffff), (double)tc.nsec - 0x7000 * 3.5, 1);
}

} // namespace
