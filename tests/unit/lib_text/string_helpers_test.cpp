// String helpers: human-readable sizes, escaping and unescaping tables,
// keyword matching, trimming, quotable copies, padded copies, name arrays
// and the bounds-check reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_shim.h"

#include <vorex/errno.h>
#include <vorex/slab.h>
#include <vorex/string_helpers.h>

namespace {

TEST(StringGetSize, Table)
{
	struct { u64 size, blk; string_size_units units; const char *want; } cases[] = {
		{8192, 512, STRING_UNITS_2, "4.00 MiB"},
		{1500, 1, STRING_UNITS_10, "1.50 kB"},
		{999, 1, STRING_UNITS_10, "999 B"},
		{0, 512, STRING_UNITS_2, "0 B"},
		{512, 0, STRING_UNITS_10, "0 B"},
		{1, 1, STRING_UNITS_10, "1.00 B"},          // decimals follow the integer part alone
		{1023, 1, STRING_UNITS_2, "1023 B"},
		{1024, 1, STRING_UNITS_2, "1.00 KiB"},
		{1536, 1, STRING_UNITS_2, "1.50 KiB"},
		{123456789, 1, STRING_UNITS_10, "123 MB"},
		{12345678, 1, STRING_UNITS_10, "12.3 MB"},
		{9999, 1, STRING_UNITS_10, "10.00 kB"},     // the carry comes after the decimals are chosen
		{1999, 1, STRING_UNITS_10, "2.00 kB"},
		{~0ULL, ~0ULL, STRING_UNITS_10, "340 UNKB"}, // beyond yotta
		{~0ULL, 1, STRING_UNITS_2, "16.0 EiB"},
		{1500, 1, STRING_UNITS_10 | STRING_UNITS_NO_SPACE, "1.50kB"},
		{1500, 1, STRING_UNITS_10 | STRING_UNITS_NO_BYTES, "1.50 k"},
		{5, 1, STRING_UNITS_2 | STRING_UNITS_NO_SPACE | STRING_UNITS_NO_BYTES, "5.00"},
	};
	for (auto &c : cases) {
		char buf[32];
		int n = string_get_size(c.size, c.blk, c.units, buf, sizeof(buf));
		EXPECT_EQ(std::string(buf), c.want) << c.size << "x" << c.blk;
		EXPECT_EQ(n, (int)strlen(c.want));
	}
	char small[4];
	EXPECT_EQ(string_get_size(8192, 512, STRING_UNITS_2, small, sizeof(small)), 8);
	EXPECT_EQ(std::string(small), "4.0");
}

std::string esc(const std::string &in, unsigned flags, const char *only = nullptr)
{
	int need = string_escape_mem(in.data(), in.size(), nullptr, 0, flags, only);
	std::string out(need + 4, '#');
	EXPECT_EQ(string_escape_mem(in.data(), in.size(), out.data(), need, flags, only), need);
	EXPECT_EQ(out.substr(need), "####") << "wrote past osz";
	return out.substr(0, need);
}

TEST(StringEscape, Table)
{
	using namespace std::string_literals;
	struct { std::string in; unsigned flags; const char *only; std::string want; } cases[] = {
		{"a\tb", ESCF_SPACE, nullptr, "a\\tb"},
		{"a\tb", 0, "a", "a\tb"},                         // only "a" may be escaped, no class selected
		{"\n\r\t\v\f", ESCF_SPACE, nullptr, "\\n\\r\\t\\v\\f"},
		{"\\\"\a\x1b", ESCF_SPECIAL, nullptr, "\\\\\\\"\\a\\e"},
		{"x\0y"s, ESCF_NUL, nullptr, "x\\0y"},
		{"A\xff", ESCF_OCTAL, nullptr, "\\101\\377"},
		{"A\xff", ESCF_HEX, nullptr, "\\x41\\xff"},
		{"A\t\xff\x7f", ESCF_OCTAL | ESCF_NONPRINT, nullptr, "A\\011\xff\\177"}, // 0xff counts as printable
		{"A\t\xff", ESCF_HEX | ESCF_NONASCII, nullptr, "A\t\\xff"},
		{"A\t\xff", ESCF_HEX | ESCF_NONASCII_NONPRINT, nullptr, "A\\x09\\xff"},
		{"a\tb\n", ESCF_ANY_NP, nullptr, "a\\tb\\n"},
		{"ab", ESCF_ANY, nullptr, "\\141\\142"},          // octal covers every byte
		{"\t\x01", ESCF_ANY, nullptr, "\\t\\001"},        // octal catches what the others leave
		{"ab\tc", ESCF_HEX, "b", "a\\x62\tc"},            // dictionary: only its members
		{"ab\tc", ESCF_HEX | ESCF_NONPRINT | ESCF_APPEND, "b", "a\\x62\\x09c"}, // append: members as well
		{"a\0b"s, ESCF_HEX, "z", "a\\x00b"},              // NUL is always in the dictionary
		{"", ESCF_ANY, nullptr, ""},
	};
	for (auto &c : cases)
		EXPECT_EQ(esc(c.in, c.flags, c.only), c.want) << c.in;

	// Cut output: the length is still the full one.
	char out[3];
	EXPECT_EQ(string_escape_mem("\t\t", 2, out, 3, ESCF_SPACE, nullptr), 4);
	EXPECT_EQ(std::string(out, 3), "\\t\\");
}

std::string unesc(const char *in, unsigned flags, size_t size = 0, int *n = nullptr)
{
	std::vector<char> src(in, in + strlen(in) + 1), dst(strlen(in) + 8, '#');
	int r = string_unescape(src.data(), dst.data(), size, flags);
	if (n)
		*n = r;
	EXPECT_EQ((size_t)r, strlen(dst.data()));
	return dst.data();
}

TEST(StringUnescape, Table)
{
	struct { const char *in; unsigned flags; const char *want; } cases[] = {
		{"\\101\\x41\\z", UNESCF_ANY, "AA\\z"},
		{"\\n\\t\\r\\v\\f", UNESCF_SPACE, "\n\t\r\v\f"},
		{"\\n", UNESCF_OCTAL, "\\n"},
		{"\\07\\0101", UNESCF_OCTAL, "\a\b" "1"},
		{"\\400", UNESCF_OCTAL, "\x20" "0"},    // stops before a digit that would pass 255
		{"\\377", UNESCF_OCTAL, "\xff"},
		{"\\x4g", UNESCF_HEX, "\x04g"},
		{"\\xg", UNESCF_HEX, "\\xg"},            // no digit: not an escape
		{"\\\"\\\\\\a\\e", UNESCF_SPECIAL, "\"\\\a\x1b"},
		{"trail\\", UNESCF_ANY, "trail\\"},
		{"\\q", UNESCF_ANY, "\\q"},
	};
	for (auto &c : cases)
		EXPECT_EQ(unesc(c.in, c.flags), std::string(c.want)) << c.in;

	// Size limit: at most size - 1 characters and the NUL.
	int n;
	EXPECT_EQ(unesc("abcdef", UNESCF_ANY, 4, &n), "abc");
	EXPECT_EQ(n, 3);

	// In place.
	char buf[] = "x\\x41y";
	EXPECT_EQ(string_unescape(buf, buf, 0, UNESCF_ANY), 3);
	EXPECT_STREQ(buf, "xAy");
}

TEST(StringHelpers, SysfsMatching)
{
	EXPECT_TRUE(sysfs_streq("on", "on\n"));
	EXPECT_TRUE(sysfs_streq("on\n", "on"));
	EXPECT_FALSE(sysfs_streq("on\n\n", "on"));
	EXPECT_FALSE(sysfs_streq("on", "on\n\n"));
	EXPECT_TRUE(sysfs_streq("", "\n"));
	EXPECT_FALSE(sysfs_streq("on", "off"));
	EXPECT_FALSE(sysfs_streq("o", "on"));

	const char *const arr[] = {"a", "b", nullptr, "c"};
	EXPECT_EQ(__sysfs_match_string(arr, (size_t)-1, "b\n"), 1);
	EXPECT_EQ(__sysfs_match_string(arr, (size_t)-1, "c"), -EINVAL); // the NULL ends the search
	EXPECT_EQ(__sysfs_match_string(arr, 1, "b"), -EINVAL);
	EXPECT_EQ(match_string(arr, 4, "b"), 1);
	EXPECT_EQ(match_string(arr, 4, "b\n"), -EINVAL);
}

TEST(StringHelpers, TrimReplaceSkip)
{
	char s1[] = "  ab  ";
	char *r = strim(s1);
	EXPECT_STREQ(r, "ab");
	EXPECT_EQ(r, s1 + 2);
	EXPECT_STREQ(s1, "  ab");
	char s2[] = "";
	EXPECT_EQ(strim(s2), s2);
	char s3[] = " \t\n";
	EXPECT_STREQ(strim(s3), "");
	EXPECT_EQ(s3[0], '\0'); // all of it was trailing space

	EXPECT_STREQ(skip_spaces(" \t x "), "x ");
	char s4[] = "a/b/c";
	EXPECT_EQ(strreplace(s4, '/', '!'), s4);
	EXPECT_STREQ(s4, "a!b!c");

	char *d = kstrdup_and_replace("x-y-z", '-', '_', GFP_KERNEL);
	EXPECT_STREQ(d, "x_y_z");
	kfree(d);
}

TEST(StringHelpers, Quotable)
{
	char *q = kstrdup_quotable("a\nb\"c\x1b\xff d", GFP_KERNEL);
	EXPECT_STREQ(q, "a\\x0ab\\x22c\\x1b\xff d");
	kfree(q);
	EXPECT_EQ(kstrdup_quotable(nullptr, GFP_KERNEL), nullptr);
	host_fail_alloc_after(0);
	EXPECT_EQ(kstrdup_quotable("x", GFP_KERNEL), nullptr);
	host_fail_alloc_after(-1);

	q = kstrdup_quotable_file(nullptr, GFP_KERNEL);
	EXPECT_STREQ(q, "<unknown>");
	kfree(q);
}

TEST(StringHelpers, MemcpyAndPad)
{
	struct {
		char d[8];
		char guard[4];
	} b;
	memset(&b, '#', sizeof(b));
	memcpy_and_pad(b.d, 8, "abc", 3, 0);
	EXPECT_EQ(std::string(b.d, 8), std::string("abc\0\0\0\0\0", 8));
	memcpy_and_pad(b.d, 8, "0123456789", 10, 'x');
	EXPECT_EQ(std::string(b.d, 8), "01234567");
	EXPECT_EQ(std::string(b.guard, 4), "####");
}

TEST(StringHelpers, NameArrays)
{
	char **a = kasprintf_strarray(GFP_KERNEL, "gpio", 2);
	ASSERT_NE(a, nullptr);
	EXPECT_STREQ(a[0], "gpio-0");
	EXPECT_STREQ(a[1], "gpio-1");
	EXPECT_EQ(a[2], nullptr);
	kfree_strarray(a, 2);
	kfree_strarray(nullptr, 5);

	long live = host_kmalloc_live();
	for (long n = 0; n < 4; n++) {
		host_fail_alloc_after(n);
		EXPECT_EQ(kasprintf_strarray(GFP_KERNEL, "p", 3), nullptr);
		host_fail_alloc_after(-1);
		EXPECT_EQ(host_kmalloc_live(), live) << "leak after " << n;
	}
}

TEST(StringHelpers, FortifyReport)
{
	int w = host_warn_count();
	testing::internal::CaptureStderr();
	__fortify_report(FORTIFY_REASON(FORTIFY_FUNC_memcpy, 1), 8, 16);
	__fortify_report(FORTIFY_REASON(FORTIFY_FUNC_strlen, 0), 4, 5);
	__fortify_report(FORTIFY_REASON(40, 0), 1, 2);
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_EQ(host_warn_count(), w + 3);
	EXPECT_NE(log.find("memcpy: detected buffer overflow: 16 byte write of buffer size 8\n"), std::string::npos) << log;
	EXPECT_NE(log.find("strlen: detected buffer overflow: 5 byte read of buffer size 4\n"), std::string::npos) << log;
	EXPECT_NE(log.find("UNKNOWN: detected buffer overflow: 2 byte read of buffer size 1\n"), std::string::npos) << log;
	EXPECT_DEATH(__fortify_panic(FORTIFY_REASON(FORTIFY_FUNC_strcpy, 1), 1, 2), "strcpy: detected buffer overflow");
}

} // namespace
