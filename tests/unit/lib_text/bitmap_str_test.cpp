// Bitmap text formats: hex masks and range lists, parsing with every error
// path, printing into a page buffer and into a window of the text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_shim.h"
#include "text_fakes.h"

#include <vorex/bitmap.h>
#include <vorex/bitmap_str.h>
#include <vorex/errno.h>

namespace {

std::vector<int> bits(const unsigned long *m, int n)
{
	std::vector<int> v;
	for (int i = 0; i < n; i++)
		if ((m[i / 64] >> (i % 64)) & 1)
			v.push_back(i);
	return v;
}

TEST(BitmapParse, HexMasks)
{
	unsigned long m[4];
	struct { const char *in; int nbits; int ret; std::vector<int> set; } cases[] = {
		{"1,00000001", 64, 0, {0, 32}},
		{"1 00000001", 64, 0, {0, 32}},
		{"f", 4, 0, {0, 1, 2, 3}},
		{"ff", 4, -EOVERFLOW, {}},
		{"100000000", 64, -EOVERFLOW, {}},   // nine digits in a group
		{"", 64, 0, {}},
		{"g", 64, -EINVAL, {}},
		{"g12345678", 64, -EINVAL, {}},
		{"g12345678", 32, -EINVAL, {}},       // bad digit, even with no chunk left
		{"112345678", 32, -EOVERFLOW, {}},
		{"ff\nzz", 64, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
		{"1,0,0", 64, -EOVERFLOW, {}},        // three groups for two chunks
		{"80000000,00000000,00000001", 96, 0, {0, 95}},
		{"3,00000000,00000001", 65, -EOVERFLOW, {}}, // bit 65 is beyond 65 bits
		{"1,00000000,00000001", 65, 0, {0, 64}},
		{",,1,,", 8, 0, {0}},
		{"A", 8, 0, {1, 3}},
	};
	for (auto &c : cases) {
		memset(m, 0xff, sizeof(m));
		EXPECT_EQ(bitmap_parse(c.in, strlen(c.in), m, c.nbits), c.ret) << c.in;
		if (!c.ret)
			EXPECT_EQ(bits(m, c.nbits), c.set) << c.in;
	}
	// buflen ends the text too.
	EXPECT_EQ(bitmap_parse("12zz", 2, m, 64), 0);
	EXPECT_EQ(bits(m, 64), (std::vector<int>{1, 4}));
}

TEST(BitmapParse, RangeLists)
{
	unsigned long m[2];
	struct { const char *in; int nbits; int ret; std::vector<int> set; } cases[] = {
		{"0-3,,8\n", 16, 0, {0, 1, 2, 3, 8}},
		{"0-15:2/4", 16, 0, {0, 1, 4, 5, 8, 9, 12, 13}},
		{"N", 16, 0, {15}},
		{"all:1/2", 8, 0, {0, 2, 4, 6}},
		{"ALL", 4, 0, {0, 1, 2, 3}},
		{"1-5:0/2", 16, 0, {}},
		{" \n 3 , 5-6 ", 16, 0, {3, 5, 6}},
		{"2-N", 5, 0, {2, 3, 4}},
		{"1\n2", 8, 0, {1}},            // a newline right after a plain region ends the text
		{"0-3:1/2\n5", 8, 0, {0, 2, 5}}, // after a pattern it is only a separator
		{"", 8, 0, {}},
		{"4-2", 16, -EINVAL, {}},
		{"0-16", 16, -ERANGE, {}},
		{"16", 16, -ERANGE, {}},
		{"0-15:3/2", 16, -EINVAL, {}},
		{"0-15:1/0", 16, -EINVAL, {}},
		{"0-3x", 16, -EINVAL, {}},
		{"3:1/2", 16, -EINVAL, {}},
		{"0-3:1", 16, -EINVAL, {}},
		{"0-3:1/2x", 16, -EINVAL, {}},
		{"-1", 16, -EINVAL, {}},
		{"x", 16, -EINVAL, {}},
		{"4294967296", 16, -EOVERFLOW, {}},
		{"99999999999999999999999", 16, -EOVERFLOW, {}},
		{"5-10:1/4294967295", 16, 0, {5}},  // a huge group never wraps back into the range
	};
	for (auto &c : cases) {
		memset(m, 0xff, sizeof(m));
		EXPECT_EQ(bitmap_parselist(c.in, m, c.nbits), c.ret) << c.in;
		if (!c.ret)
			EXPECT_EQ(bits(m, c.nbits), c.set) << c.in;
	}
	// Earlier regions stay set when a later one fails.
	EXPECT_EQ(bitmap_parselist("1,3,99", m, 16), -ERANGE);
	EXPECT_EQ(bits(m, 16), (std::vector<int>{1, 3}));
}

TEST(BitmapParse, FromUser)
{
	unsigned long m[1];
	const char txt[] = "0-2,7zzz";
	EXPECT_EQ(bitmap_parselist_user(txt, 5, m, 16), 0); // "0-2,7" only
	EXPECT_EQ(bits(m, 16), (std::vector<int>{0, 1, 2, 7}));
	EXPECT_EQ(bitmap_parse_user("ff", 2, m, 16), 0);
	EXPECT_EQ(bits(m, 16), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));

	host_user_fault_at = txt + 1;
	EXPECT_EQ(bitmap_parselist_user(txt, 5, m, 16), -EFAULT);
	EXPECT_EQ(bitmap_parse_user(txt, 5, m, 16), -EFAULT);
	host_user_fault_at = nullptr;
	host_fail_alloc_after(0);
	EXPECT_EQ(bitmap_parse_user(txt, 5, m, 16), -ENOMEM);
	host_fail_alloc_after(-1);
}

TEST(BitmapPrint, PageBufferAndWindow)
{
	alignas(4096) static char page[4096];
	unsigned long m[1] = {0x10f};
	EXPECT_EQ(bitmap_print_to_pagebuf(true, page, m, 16), 6);
	EXPECT_STREQ(page, "0-3,8\n");

	unsigned long one[1] = {1};
	EXPECT_EQ(bitmap_print_to_pagebuf(false, page, one, 40), 12);
	EXPECT_STREQ(page, "00,00000001\n");

	// Only the rest of the page is used.
	EXPECT_EQ(bitmap_print_to_pagebuf(true, page + 4093, m, 16), 2);
	EXPECT_STREQ(page + 4093, "0-");

	char buf[16];
	memset(buf, '#', sizeof(buf));
	EXPECT_EQ(bitmap_print_list_to_buf(buf, m, 16, 0, sizeof(buf)), 7); // text, newline and NUL
	EXPECT_STREQ(buf, "0-3,8\n");
	EXPECT_EQ(bitmap_print_list_to_buf(buf, m, 16, 2, 3), 3);
	EXPECT_EQ(std::string(buf, 3), "3,8");
	EXPECT_EQ(bitmap_print_list_to_buf(buf, m, 16, 7, 4), 0);
	EXPECT_EQ(bitmap_print_list_to_buf(buf, m, 16, 100, 4), 0);
	EXPECT_EQ(bitmap_print_bitmask_to_buf(buf, one, 40, 0, sizeof(buf)), 13);
	EXPECT_STREQ(buf, "00,00000001\n");

	host_fail_alloc_after(0);
	EXPECT_EQ(bitmap_print_list_to_buf(buf, m, 16, 0, 4), -ENOMEM);
	host_fail_alloc_after(-1);
}

} // namespace
