// The kernel's stand-ins for services the printers use before their
// subsystems exist: what they print must stay sane.
#include <gtest/gtest.h>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>

// Host reference, taken before the kernel's struct tm is in scope.
static void host_gmtime(long t, int f[6])
{
	time_t tt = t;
	struct tm g;
	gmtime_r(&tt, &g);
	int v[6] = {g.tm_sec, g.tm_min, g.tm_hour, g.tm_mday, g.tm_mon, g.tm_year};
	for (int i = 0; i < 6; i++)
		f[i] = v[i];
}

static void host_wday_yday(long t, int *wday, int *yday)
{
	time_t tt = t;
	struct tm g;
	gmtime_r(&tt, &g);
	*wday = g.tm_wday;
	*yday = g.tm_yday;
}

#include <vorex/sprintf.h>
#include <vorex/time.h>

namespace {

TEST(Seams, CalendarMatchesTheHost)
{
	for (long t = -4000000000L; t < 8000000000L; t += 86399 * 7 + 12345) {
		struct tm k;
		int f[6], wday, yday;
		time64_to_tm(t, 0, &k);
		host_gmtime(t, f);
		host_wday_yday(t, &wday, &yday);
		ASSERT_EQ(k.tm_sec, f[0]) << t;
		ASSERT_EQ(k.tm_min, f[1]) << t;
		ASSERT_EQ(k.tm_hour, f[2]) << t;
		ASSERT_EQ(k.tm_mday, f[3]) << t;
		ASSERT_EQ(k.tm_mon, f[4]) << t;
		ASSERT_EQ(k.tm_year, f[5]) << t;
		ASSERT_EQ(k.tm_wday, wday) << t;
		ASSERT_EQ(k.tm_yday, yday) << t;
	}
}

std::string F(const char *fmt, ...)
{
	char buf[128];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return buf;
}

TEST(Seams, NoSymbolsNoCredentials)
{
	EXPECT_EQ(F("%pS|%ps|%pB", (void *)0xffffffff81000010UL, (void *)0x1234, (void *)0x10),
		  "0xffffffff81000010|0x1234|0x10");
	kptr_restrict = 1;
	EXPECT_EQ(F("%pK", (void *)0xffff888000001000UL), "0000000000000000");
	kptr_restrict = 0;
	time64_t t = 0;
	EXPECT_EQ(F("%ptT", &t), "1970-01-01T00:00:00");
}

} // namespace
