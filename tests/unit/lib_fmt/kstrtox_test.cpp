// Strict and lenient integer parsing.
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <vorex/kstrtox.h>
#include <vorex/errno.h>
#include <vorex/uaccess.h>
#include <vorex/slab.h>

// User memory is ordinary memory here; the copy records how much was asked.
static unsigned long last_user_copy;
static bool fail_user_copy;

unsigned long copy_from_user(void *to, const void *from, unsigned long n)
{
	last_user_copy = n;
	if (fail_user_copy)
		return n;
	std::memcpy(to, from, n);
	return 0;
}

namespace {

TEST(Kstrtox, Unsigned64)
{
	struct Case {
		const char *s;
		unsigned int base;
		int ret;
		unsigned long long val;
	} cases[] = {
		{"0x1A", 0, 0, 26},
		{"0x", 0, -EINVAL, 0},
		{"010", 0, 0, 8},
		{"0", 0, 0, 0},
		{"0x1A", 16, 0, 26},
		{"0X1a", 16, 0, 26},
		{"1A", 16, 0, 26},
		{"1A", 10, -EINVAL, 0},
		{"19", 8, -EINVAL, 0},
		{"18446744073709551615", 10, 0, UINT64_MAX},
		{"18446744073709551616", 10, -ERANGE, 0},
		{"ffffffffffffffff", 16, 0, UINT64_MAX},
		{"10000000000000000", 16, -ERANGE, 0},
		{"1777777777777777777777", 8, 0, UINT64_MAX},
		{"42\n", 10, 0, 42},
		{"42\n\n", 10, -EINVAL, 0},
		{" 42", 10, -EINVAL, 0},
		{"42 ", 10, -EINVAL, 0},
		{"", 10, -EINVAL, 0},
		{"\n", 10, -EINVAL, 0},
		{"+42", 10, 0, 42},
		{"++42", 10, -EINVAL, 0},
		{"-1", 10, -EINVAL, 0},
		{"+-42", 10, -EINVAL, 0},
	};
	for (const auto &c : cases) {
		unsigned long long v = 0xdead;
		EXPECT_EQ(kstrtoull(c.s, c.base, &v), c.ret) << c.s;
		EXPECT_EQ(v, c.ret ? 0xdeadULL : c.val) << c.s; // untouched on failure
	}
}

TEST(Kstrtox, Signed64)
{
	struct Case {
		const char *s;
		int ret;
		long long val;
	} cases[] = {
		{"-0", 0, 0},
		{"-9223372036854775808", 0, INT64_MIN},
		{"-9223372036854775809", -ERANGE, 0},
		{"9223372036854775807", 0, INT64_MAX},
		{"9223372036854775808", -ERANGE, 0},
		{"-18446744073709551615", -ERANGE, 0},
		{"-18446744073709551616", -ERANGE, 0},
		{"-+42", -EINVAL, 0},
		{"--1", -EINVAL, 0},
		{"+42", 0, 42},
		{"-0x10", 0, -16},
	};
	for (const auto &c : cases) {
		long long v = 0x5a;
		EXPECT_EQ(kstrtoll(c.s, 0, &v), c.ret) << c.s;
		EXPECT_EQ(v, c.ret ? 0x5a : c.val) << c.s;
	}
	long lv;
	EXPECT_EQ(kstrtol("-5", 10, &lv), 0);
	EXPECT_EQ(lv, -5);
	unsigned long ulv;
	EXPECT_EQ(kstrtoul("0x10", 0, &ulv), 0);
	EXPECT_EQ(ulv, 16u);
}

TEST(Kstrtox, NarrowTypes)
{
	unsigned int ui;
	int i;
	u16 u16v;
	s16 s16v;
	u8 u8v = 7;
	s8 s8v;

	EXPECT_EQ(kstrtouint("4294967295", 10, &ui), 0);
	EXPECT_EQ(ui, 4294967295u);
	EXPECT_EQ(kstrtouint("4294967296", 10, &ui), -ERANGE);
	EXPECT_EQ(kstrtoint("-2147483648", 10, &i), 0);
	EXPECT_EQ(i, INT32_MIN);
	EXPECT_EQ(kstrtoint("2147483648", 10, &i), -ERANGE);
	EXPECT_EQ(kstrtoint("-0", 10, &i), 0);
	EXPECT_EQ(i, 0);
	EXPECT_EQ(kstrtou16("65535", 10, &u16v), 0);
	EXPECT_EQ(u16v, 65535);
	EXPECT_EQ(kstrtou16("65536", 10, &u16v), -ERANGE);
	EXPECT_EQ(kstrtos16("-32769", 10, &s16v), -ERANGE);
	EXPECT_EQ(kstrtou8("256", 10, &u8v), -ERANGE);
	EXPECT_EQ(u8v, 7);
	EXPECT_EQ(kstrtos8("-128", 10, &s8v), 0);
	EXPECT_EQ(s8v, -128);
	EXPECT_EQ(kstrtos8("-129", 10, &s8v), -ERANGE);
	EXPECT_EQ(kstrtos8("127", 10, &s8v), 0);
	EXPECT_EQ(kstrtos8("128", 10, &s8v), -ERANGE);
}

TEST(Kstrtox, Bool)
{
	struct Case {
		const char *s;
		int ret;
		bool val;
	} cases[] = {
		{"y", 0, true},      {"Yes", 0, true},   {"true", 0, true},  {"enable", 0, true},
		{"1", 0, true},      {"on", 0, true},    {"oN", 0, true},    {"n", 0, false},
		{"false", 0, false}, {"disable", 0, false}, {"0", 0, false}, {"Off", 0, false},
		{"o", -EINVAL, false}, {"2", -EINVAL, false}, {"", -EINVAL, false},
		{"ox", -EINVAL, false},
	};
	for (const auto &c : cases) {
		bool b = !c.val;
		EXPECT_EQ(kstrtobool(c.s, &b), c.ret) << c.s;
		if (!c.ret)
			EXPECT_EQ(b, c.val) << c.s;
	}
	bool b;
	EXPECT_EQ(kstrtobool(nullptr, &b), -EINVAL);
}

TEST(Kstrtox, FromUserIsBounded)
{
	bool b = false;
	char text[100];
	std::memset(text, 'x', sizeof(text));
	text[0] = 'y';
	EXPECT_EQ(kstrtobool_from_user(text, 100, &b), 0);
	EXPECT_TRUE(b);
	EXPECT_EQ(last_user_copy, 3u);

	// Longer input is cut at the limit, which makes it fail, never overrun.
	char digits[80];
	std::memset(digits, '1', sizeof(digits));
	unsigned long long v;
	EXPECT_EQ(kstrtoull_from_user(digits, sizeof(digits), 10, &v), -ERANGE);
	EXPECT_EQ(last_user_copy, 66u);
	u8 small;
	EXPECT_EQ(kstrtou8_from_user("200\n", 4, 10, &small), 0);
	EXPECT_EQ(small, 200);
	int iv;
	EXPECT_EQ(kstrtoint_from_user("-17", 3, 10, &iv), 0);
	EXPECT_EQ(iv, -17);
	EXPECT_EQ(kstrtoint_from_user("123456789012345678901234567890123456789", 39, 10, &iv), -ERANGE);
	EXPECT_EQ(last_user_copy, 34u);

	fail_user_copy = true;
	EXPECT_EQ(kstrtoint_from_user("1", 1, 10, &iv), -EFAULT);
	fail_user_copy = false;
}

TEST(Kstrtox, ParseIntArray)
{
	int *array = nullptr;
	ASSERT_EQ(parse_int_array("1,3-5", 0, &array), 0);
	ASSERT_NE(array, nullptr);
	EXPECT_EQ(array[0], 4);
	EXPECT_EQ(array[1], 1);
	EXPECT_EQ(array[2], 3);
	EXPECT_EQ(array[3], 4);
	EXPECT_EQ(array[4], 5);
	kfree(array);

	EXPECT_EQ(parse_int_array("", 0, &array), -ENOENT);
	const char user[] = "7,8";
	ASSERT_EQ(parse_int_array_user(user, 3, &array), 0);
	EXPECT_EQ(array[0], 2);
	EXPECT_EQ(array[2], 8);
	kfree(array);
	fail_user_copy = true;
	EXPECT_EQ(parse_int_array_user(user, 3, &array), -EFAULT);
	fail_user_copy = false;
}

TEST(Kstrtox, DigitEngine)
{
	u64 v;
	EXPECT_EQ(_parse_integer_limit("12345", 10, &v, 3), 3u);
	EXPECT_EQ(v, 123u);
	EXPECT_EQ(_parse_integer_limit("12345", 10, &v, 0), 0u);
	EXPECT_EQ(v, 0u);
	unsigned int r = _parse_integer("99999999999999999999", 10, &v);
	EXPECT_TRUE(r & KSTRTOX_OVERFLOW);
	EXPECT_EQ(r & ~KSTRTOX_OVERFLOW, 20u);
	unsigned int base = 0;
	const char *p = _parse_integer_fixup_radix("0xz", &base);
	EXPECT_EQ(base, 8u); // "0x" without a hex digit is octal zero
	EXPECT_EQ(*p, '0');
	base = 16;
	EXPECT_STREQ(_parse_integer_fixup_radix("0xz", &base), "z");
}

TEST(Kstrtox, SimpleStrto)
{
	struct Case {
		const char *s;
		unsigned int base;
		unsigned long long val;
		size_t end;
	} cases[] = {
		{"0x", 16, 0, 2},
		{"0xz", 0, 0, 1},
		{"18446744073709551616", 10, 0, 20}, // wraps silently
		{"123abc", 10, 123, 3},
		{"abc", 10, 0, 0},
		{"0x1fg", 0, 31, 4},
		{"017", 0, 15, 3},
		{"+5", 10, 0, 0},
		{" 5", 10, 0, 0},
	};
	for (const auto &c : cases) {
		char *end;
		EXPECT_EQ(simple_strtoull(c.s, &end, c.base), c.val) << c.s;
		EXPECT_EQ(size_t(end - c.s), c.end) << c.s;
	}
	char *end;
	EXPECT_EQ(simple_strtol("-42x", &end, 10), -42);
	EXPECT_EQ(*end, 'x');
	EXPECT_EQ(simple_strntoll("-123", &end, 10, 3), -12);
	EXPECT_EQ(simple_strntoull("0x1234", &end, 16, 2), 0u);
	const char *s = "0x1234";
	simple_strntoull(s, &end, 16, 2);
	EXPECT_EQ(end, s + 2);
	EXPECT_EQ(simple_strntoull(s, &end, 16, 4), 0x12u);
	EXPECT_EQ(simple_strtoul("77", nullptr, 8), 63u);
}

} // namespace
