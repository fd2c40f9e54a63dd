// Binary printf round trips and formatted input.
#include <gtest/gtest.h>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include <vorex/sprintf.h>

namespace {

int vbin(uint32_t *bin, size_t words, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vbin_printf(bin, words, fmt, ap);
	va_end(ap);
	return n;
}

std::string direct(const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return buf;
}

TEST(BinPrintf, Layout)
{
	uint32_t bin[16];
	memset(bin, 0xee, sizeof(bin));
	ASSERT_EQ(vbin(bin, 16, "%d %s %llx", 5, "ab", 0x1122334455667788ULL), 4);
	EXPECT_EQ(bin[0], 5u);
	EXPECT_EQ(memcmp(&bin[1], "ab", 3), 0);
	EXPECT_EQ(bin[2], 0x55667788u);
	EXPECT_EQ(bin[3], 0x11223344u);

	char out[64];
	EXPECT_EQ(bstr_printf(out, sizeof(out), "%d %s %llx", bin), 21);
	EXPECT_STREQ(out, "5 ab 1122334455667788");

	// No room: nothing stored, the needed size still comes back.
	uint32_t none[1] = {0xabcdabcd};
	EXPECT_EQ(vbin(none, 0, "%d %s %llx", 5, "ab", 0x1122334455667788ULL), 4);
	EXPECT_EQ(none[0], 0xabcdabcdu);
}

// Every kind of field renders through the pair exactly as vsnprintf renders it.
TEST(BinPrintf, RoundTripMatchesVsnprintf)
{
	unsigned char ip[4] = {10, 1, 2, 3};
	unsigned char mac[6] = {1, 2, 3, 4, 5, 6};
	const char *fmt = "%c|%5c|%-3c|%hhd|%hu|%d|%ld|%#llx|%*d|%-*.*s|%.*s|%s|%s|%pI4|%*ph|%px|%%|%zu|%pM";
	uint32_t bin[64];
	int words = vbin(bin, 64, fmt, 'a', 'b', 'c', 300, 70000, -42, -5L, 0xdeadULL, 6, 9, 8, 2,
			 "hello", 3, "abcdef", (char *)nullptr, "str", ip, 3, mac, (void *)0x1234,
			 (size_t)77, mac);
	ASSERT_LE(words, 64);
	ASSERT_GT(words, 0);
	char out[256];
	int n = bstr_printf(out, sizeof(out), fmt, bin);
	std::string want = direct(fmt, 'a', 'b', 'c', 300, 70000, -42, -5L, 0xdeadULL, 6, 9, 8, 2,
				  "hello", 3, "abcdef", (char *)nullptr, "str", ip, 3, mac,
				  (void *)0x1234, (size_t)77, mac);
	EXPECT_EQ(out, want);
	EXPECT_EQ(n, (int)want.size());

	// The dotted quad was rendered into the buffer when packing.
	ip[0] = 99;
	bstr_printf(out, sizeof(out), fmt, bin);
	EXPECT_EQ(out, want);

	// A short output buffer keeps the fields in step and the length whole.
	char small[10];
	EXPECT_EQ(bstr_printf(small, sizeof(small), fmt, bin), (int)want.size());
	EXPECT_EQ(std::string(small), want.substr(0, 9));
}

// The size vbin_printf asks for is enough to hold every field, NUL included.
TEST(BinPrintf, ReturnedSizeSuffices)
{
	unsigned char ip[4] = {192, 168, 100, 200};
	for (int words = 0; words < 8; words++) {
		uint32_t bin[8];
		int need = vbin(bin, words, "%pI4", ip);
		ASSERT_GE(need, 1);
		uint32_t again[8];
		ASSERT_EQ(vbin(again, need, "%pI4", ip), need);
		char out[32];
		bstr_printf(out, sizeof(out), "%pI4", again);
		EXPECT_STREQ(out, "192.168.100.200");
	}
}

TEST(Sscanf, Conversions)
{
	int a = 0, b = 0;
	char s[40];
	EXPECT_EQ(sscanf("12 abc", "%d %s", &a, s), 2);
	EXPECT_EQ(a, 12);
	EXPECT_STREQ(s, "abc");
	EXPECT_EQ(sscanf("x", "%d", &a), 0);

	int n = -1;
	EXPECT_EQ(sscanf("", "%n", &n), 0);
	EXPECT_EQ(n, 0);
	EXPECT_EQ(sscanf("ab cd", "ab %n", &n), 0);
	EXPECT_EQ(n, 3);

	unsigned int x;
	EXPECT_EQ(sscanf("0x1f", "%x", &x), 1);
	EXPECT_EQ(x, 31u);
	EXPECT_EQ(sscanf("0x1f", "%i", &a), 1);
	EXPECT_EQ(a, 31);
	EXPECT_EQ(sscanf("017", "%i", &a), 1);
	EXPECT_EQ(a, 15);
	EXPECT_EQ(sscanf("-5", "%u", &x), 0);
	EXPECT_EQ(sscanf("-5", "%d", &a), 1);
	EXPECT_EQ(a, -5);
	EXPECT_EQ(sscanf("-5", "%1d", &a), 0);
	EXPECT_EQ(sscanf("12345", "%2d%3d", &a, &b), 2);
	EXPECT_EQ(a, 12);
	EXPECT_EQ(b, 345);
	EXPECT_EQ(sscanf("777", "%o", &x), 1);
	EXPECT_EQ(x, 0777u);

	signed char hh;
	short h;
	long l;
	long long ll;
	size_t z;
	unsigned char uhh;
	EXPECT_EQ(sscanf("-1 -2 -3 -4 5 300", "%hhd %hd %ld %lld %zu %hhu", &hh, &h, &l, &ll, &z, &uhh), 6);
	EXPECT_EQ(hh, -1);
	EXPECT_EQ(h, -2);
	EXPECT_EQ(l, -3);
	EXPECT_EQ(ll, -4);
	EXPECT_EQ(z, 5u);
	EXPECT_EQ(uhh, 300 & 0xff);

	char c[4] = {'#', '#', '#', '#'};
	EXPECT_EQ(sscanf("xyz", "%2c", c), 1);
	EXPECT_EQ(memcmp(c, "xy##", 4), 0);
	EXPECT_EQ(sscanf("z", "%3c", c), 1); // stops at the end of the input
	EXPECT_EQ(memcmp(c, "zy##", 4), 0);
	EXPECT_EQ(sscanf("abcdef", "%3s", s), 1);
	EXPECT_STREQ(s, "abc");

	EXPECT_EQ(sscanf("5%6", "%d%%%d", &a, &b), 2);
	EXPECT_EQ(b, 6);
	EXPECT_EQ(sscanf("5x6", "%d%%%d", &a, &b), 1);
	EXPECT_EQ(sscanf("skip 9", "%*s %d", &a), 1);
	EXPECT_EQ(a, 9);
	EXPECT_EQ(sscanf("1,2", "%d,%d", &a, &b), 2);
	EXPECT_EQ(sscanf("1;2", "%d,%d", &a, &b), 1);
	// The width counts modulo 65536: 65538 is 2, 65536 is 0 and stops the scan.
	EXPECT_EQ(sscanf("12345", "%65538d", &a), 1);
	EXPECT_EQ(a, 12);
	EXPECT_EQ(sscanf("12345", "%65536d", &a), 0);
	EXPECT_EQ(sscanf("1", "%99999999999d", &a), 0); // wraps to a negative width
}

TEST(Sscanf, ScanSets)
{
	char s1[8], s2[8];
	EXPECT_EQ(sscanf("00:0a", "%2[^:]:%2[^:]", s1, s2), 2);
	EXPECT_STREQ(s1, "00");
	EXPECT_STREQ(s2, "0a");
	EXPECT_EQ(sscanf("00:0a", "%[^:]", s1), 0); // a width is required
	EXPECT_EQ(sscanf("abcx", "%7[abc]", s1), 1);
	EXPECT_STREQ(s1, "abc");
	EXPECT_EQ(sscanf("xabc", "%7[abc]", s1), 0);
	EXPECT_EQ(sscanf("abc", "%7[]", s1), 0);
	EXPECT_EQ(sscanf("abc", "%7[abc", s1), 0);
	int a = -1;
	EXPECT_EQ(sscanf("abc 5", "%*[a] %d", &a), 0); // "%*" meeting "[" returns at once
	EXPECT_EQ(a, -1);
}

} // namespace
