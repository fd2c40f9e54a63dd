// The printf engine: conversions, flags, width and precision, truncation
// and the return values of the bounded variants.
#include <gtest/gtest.h>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include <vorex/sprintf.h>
#include "host_shim.h"

namespace {

// Formats into a large buffer; checks that the return value is the length.
std::string F(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	EXPECT_EQ(n, (int)strlen(buf)) << fmt;
	return buf;
}

TEST(Vsprintf, Integers)
{
	EXPECT_EQ(F("%d %i %u", -5, 42, 3000000000u), "-5 42 3000000000");
	EXPECT_EQ(F("%#x", 0), "0x0");
	EXPECT_EQ(F("%#o", 0), "0");
	EXPECT_EQ(F("%#o", 8), "010");
	EXPECT_EQ(F("%#X", 255), "0XFF");
	EXPECT_EQ(F("%#10x", 255), "      0xff");
	EXPECT_EQ(F("%#010x", 255), "0x000000ff");
	EXPECT_EQ(F("%08.3d", 5), "00000005");
	EXPECT_EQ(F("%.0d", 0), "0");
	EXPECT_EQ(F("%.5d", -42), "-00042");
	EXPECT_EQ(F("%+d", 0), "+0");
	EXPECT_EQ(F("% d", 5), " 5");
	EXPECT_EQ(F("%+ d", 5), "+5");
	EXPECT_EQ(F("%-5d|", 3), "3    |");
	EXPECT_EQ(F("%-05d|", 3), "3    |"); // left cancels zero fill
	EXPECT_EQ(F("%05d", -3), "-0003");
	EXPECT_EQ(F("%hhd", 255), "-1");
	EXPECT_EQ(F("%hhu", 0x1ff), "255");
	EXPECT_EQ(F("%hu", 65537), "1");
	EXPECT_EQ(F("%hd", 0x8000), "-32768");
	EXPECT_EQ(F("%Hd", 0x180), "-128");
	EXPECT_EQ(F("%ld %lld", -1L, -1LL), "-1 -1");
	EXPECT_EQ(F("%zu", SIZE_MAX), "18446744073709551615");
	EXPECT_EQ(F("%lld", LLONG_MIN), "-9223372036854775808");
	EXPECT_EQ(F("%llu", 10000000000000000ULL), "10000000000000000");
	EXPECT_EQ(F("%llu", 12345678901234567890ULL), "12345678901234567890");
	EXPECT_EQ(F("%llx %llX %llo", 0xabcdefULL, 0xabcdefULL, 0777ULL), "abcdef ABCDEF 777");
	EXPECT_EQ(F("%x", -1), "ffffffff");
	EXPECT_EQ(F("%tx", (ptrdiff_t)-1), "ffffffffffffffff");
}

// put_dec against the host's decimal conversion over digit-count boundaries.
TEST(Vsprintf, DecimalBoundaries)
{
	unsigned long long v = 1;
	for (int i = 0; i < 20; i++, v *= 10)
		for (unsigned long long d : {v - 1, v, v + 1, v * 9 / 2}) {
			ASSERT_EQ(F("%llu", d), std::to_string(d));
		}
	for (unsigned int r = 0; r < 100000; r += 7) {
		ASSERT_EQ(F("%u", r * 997), std::to_string(r * 997));
	}
}

TEST(Vsprintf, CharsStringsPercent)
{
	EXPECT_EQ(F("%5%"), "%");
	EXPECT_EQ(F("%3c|", 'x'), "  x|");
	EXPECT_EQ(F("%-3c|", 'x'), "x  |");
	EXPECT_EQ(F("%.3s|%5s|%-5s|", "abcdef", "ab", "ab"), "abc|   ab|ab   |");
	EXPECT_EQ(F("%.*s|", -1, "abc"), "|"); // negative "*" precision means 0
	EXPECT_EQ(F("%*d|", -5, 7), "7    |");
	EXPECT_EQ(F("%*d|", 5, 7), "    7|");
	EXPECT_EQ(F("%-*.*d|", 6, 3, 7), "007   |");
	EXPECT_EQ(F("%s", (char *)nullptr), "(null)");
	EXPECT_EQ(F("%.3s", (char *)nullptr), "(nu");
	EXPECT_EQ(F("%s", (char *)16), "(efault)");
	EXPECT_EQ(F("%s", (char *)-5L), "(efault)");
	EXPECT_EQ(F("%8s|", (char *)nullptr), "  (null)|");
}

int vsn(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}

int vscn(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vscnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}

TEST(Vsprintf, TruncationAndReturnValues)
{
	EXPECT_EQ(vsn(nullptr, 0, "abc"), 3);
	char buf[16];
	memset(buf, '#', sizeof(buf));
	EXPECT_EQ(vsn(buf, 1, "abc"), 3);
	EXPECT_EQ(buf[0], 0);
	EXPECT_EQ(buf[1], '#');

	memset(buf, '#', sizeof(buf));
	EXPECT_EQ(vsn(buf, 5, "%d-%s", 1234, "xyz"), 8);
	EXPECT_STREQ(buf, "1234");
	EXPECT_EQ(buf[5], '#');

	// Right-aligned text whose start lies inside and end outside the buffer.
	memset(buf, '#', sizeof(buf));
	EXPECT_EQ(vsn(buf, 6, "ab%6s", "xyz"), 8);
	EXPECT_STREQ(buf, "ab   ");
	memset(buf, '#', sizeof(buf));
	EXPECT_EQ(vsn(buf, 8, "%6s", "xyzw"), 6);
	EXPECT_STREQ(buf, "  xyzw");

	memset(buf, '#', sizeof(buf));
	EXPECT_EQ(vscn(buf, 4, "hello"), 3);
	EXPECT_STREQ(buf, "hel");
	EXPECT_EQ(vscn(buf, 0, "hello"), 0);
	EXPECT_EQ(vscn(buf, 16, "hello"), 5);
	EXPECT_EQ(scnprintf(buf, 3, "%d", 12345), 2);
	EXPECT_EQ(snprintf(buf, 3, "%d", 12345), 5);
	EXPECT_STREQ(buf, "12");
	EXPECT_EQ(sprintf(buf, "%x", 0xbeef), 4);
	EXPECT_STREQ(buf, "beef");

	// A size above INT_MAX is refused with one warning; nothing is written.
	memset(buf, '#', sizeof(buf));
	int before = host_warn_count();
	EXPECT_EQ(vsn(buf, (size_t)INT_MAX + 1, "abc"), 0);
	EXPECT_EQ(vsn(buf, (size_t)INT_MAX + 1, "abc"), 0);
	EXPECT_EQ(host_warn_count(), before + 1);
	EXPECT_EQ(buf[0], '#');
}

TEST(Vsprintf, UnsupportedConversionsStopOutput)
{
	int before = host_warn_count();
	testing::internal::CaptureStderr();
	EXPECT_EQ(F("abc%n", (int *)nullptr), "abc");
	EXPECT_EQ(F("abc%jd def", 1), "abc");
	EXPECT_EQ(F("x%f", 1.0), "x");
	EXPECT_EQ(F("tail%"), "tail");
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_EQ(host_warn_count(), before + 1); // warned once for all of them
	EXPECT_NE(log.find("Please remove unsupported %n in format string\n"), std::string::npos) << log;
}

TEST(Vsprintf, WidthAndPrecisionClamp)
{
	char *big = new char[8388607 + 64];
	int before = host_warn_count();
	testing::internal::CaptureStderr();
	EXPECT_EQ(vsn(big, 8388607 + 64, "%99999999d", 1), 8388607);
	EXPECT_EQ(vsn(big, 8388607 + 64, "%99999999d", 1), 8388607);
	EXPECT_EQ(vsn(big, 8388607 + 64, "%*d", 99999999, 1), 8388607); // same one-time warning
	EXPECT_EQ(host_warn_count(), before + 1);
	EXPECT_EQ(vsn(big, 64, "%.40000d", 1), 32767);
	EXPECT_EQ(vsn(big, 64, "%.*d", 40000, 1), 32767);
	EXPECT_EQ(host_warn_count(), before + 2);
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_NE(log.find("field width 99999999 out of range"), std::string::npos) << log;
	EXPECT_NE(log.find("precision 40000 too large"), std::string::npos) << log;
	delete[] big;
}

TEST(Vsprintf, NumToStr)
{
	char buf[16];
	memset(buf, '#', sizeof(buf));
	EXPECT_EQ(num_to_str(buf, 4, 12345, 0), 0);
	EXPECT_EQ(num_to_str(buf, 8, 12345, 7), 7);
	EXPECT_EQ(std::string(buf, 8), "  12345#");
	EXPECT_EQ(num_to_str(buf, 8, 7, 0), 1);
	EXPECT_EQ(buf[0], '7');
	EXPECT_EQ(num_to_str(buf, 5, 1, 6), 0);
}

} // namespace
