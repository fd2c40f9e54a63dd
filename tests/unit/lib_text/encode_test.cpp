// Error names, UUID/GUID text, Base64 (RFC 4648 vectors), MAC addresses,
// UCS-2 strings and BCD.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_shim.h"

#include <vorex/base64.h>
#include <vorex/bcd.h>
#include <vorex/errname.h>
#include <vorex/errno.h>
#include <vorex/net_utils.h>
#include <vorex/ucs2_string.h>
#include <vorex/uuid.h>

namespace {

std::string str_or_null(const char *s) { return s ? s : "(null)"; }

TEST(ErrName, TableEdges)
{
	struct { int err; const char *name; } cases[] = {
		{-ENOENT, "-ENOENT"}, {ENOENT, "ENOENT"}, {-EPERM, "-EPERM"}, {-EHWPOISON, "-EHWPOISON"},
		{133, "EHWPOISON"}, {-ERESTARTSYS, "-ERESTARTSYS"}, {530, "ERECALLCONFLICT"},
		{-EAGAIN, "-EAGAIN"}, {-EDEADLK, "-EDEADLK"}, {-EPROBE_DEFER, "-EPROBE_DEFER"},
		{0, nullptr}, {41, nullptr}, {-58, nullptr}, {520, nullptr}, {134, nullptr}, {511, nullptr},
		{531, nullptr}, {600, nullptr}, {-600, nullptr}, {INT32_MIN, nullptr}, {INT32_MAX, nullptr},
	};
	for (auto &c : cases)
		EXPECT_EQ(str_or_null(errname(c.err)), str_or_null(c.name)) << c.err;
}

TEST(Uuid, ParseValidateAndGuidByteOrder)
{
	const char *text = "00112233-4455-6677-8899-aAbBcCdDeEfF";
	uuid_t u;
	guid_t g;
	ASSERT_EQ(uuid_parse(text, &u), 0);
	ASSERT_EQ(guid_parse(text, &g), 0);
	const u8 ub[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
	const u8 gb[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
	EXPECT_EQ(memcmp(u.b, ub, 16), 0);
	EXPECT_EQ(memcmp(g.b, gb, 16), 0);

	// Only the first 36 characters are examined.
	EXPECT_TRUE(uuid_is_valid("00112233-4455-6677-8899-aabbccddeeffTRAILING"));
	const char *bad[] = {
		"00112233-4455-6677-8899-aabbccddeef",  // short: NUL where a digit belongs
		"00112233-4455-6677-8899_aabbccddeeff", // wrong separator
		"0011223-34455-6677-8899-aabbccddeeff", // hyphen misplaced
		"00112233-4455-6677-8899-aabbccddeefg", // not hex
		"",
	};
	for (const char *b : bad) {
		EXPECT_FALSE(uuid_is_valid(b)) << b;
		memset(&u, 0x5a, sizeof(u));
		EXPECT_EQ(uuid_parse(b, &u), -EINVAL) << b;
		EXPECT_EQ(u.b[0], 0x5a) << "output written for " << b;
	}
}

TEST(Uuid, RandomHaveVersionAndVariant)
{
	for (int i = 0; i < 64; i++) {
		uuid_t u;
		guid_t g;
		uuid_gen(&u);
		guid_gen(&g);
		EXPECT_EQ(u.b[6] & 0xf0, 0x40);
		EXPECT_EQ(u.b[8] & 0xc0, 0x80);
		EXPECT_EQ(g.b[7] & 0xf0, 0x40);
		EXPECT_EQ(g.b[8] & 0xc0, 0x80);
	}
}

TEST(Base64, Rfc4648Vectors)
{
	struct { const char *plain, *coded; } v[] = {
		{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
		{"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
	};
	for (auto &c : v) {
		char out[16] = {};
		int n = base64_encode((const u8 *)c.plain, (int)strlen(c.plain), out);
		EXPECT_EQ(std::string(out, n), c.coded);
		u8 dec[16] = {};
		n = base64_decode(c.coded, (int)strlen(c.coded), dec);
		EXPECT_EQ(std::string((char *)dec, n), c.plain);
	}
	// All 256 byte values and every alphabet character survive a round trip.
	u8 all[256], back[256];
	char coded[BASE64_CHARS(256) + 1];
	for (int i = 0; i < 256; i++)
		all[i] = (u8)i;
	int n = base64_encode(all, 256, coded);
	EXPECT_EQ(n, (int)BASE64_CHARS(256));
	EXPECT_EQ(base64_decode(coded, n, back), 256);
	EXPECT_EQ(memcmp(all, back, 256), 0);
	EXPECT_EQ(base64_encode(all, 0, coded), 0);
}

TEST(Base64, DecodeErrors)
{
	u8 dec[16];
	EXPECT_EQ(base64_decode("Zm9v!mFy", 8, dec), -1);   // outside the alphabet
	EXPECT_EQ(base64_decode("Zm\0v", 4, dec), -1);      // NUL
	EXPECT_EQ(base64_decode("Zh", 2, dec), -1);         // non-zero leftover bits
	EXPECT_EQ(base64_decode("Zm9", 3, dec), -1);        // leftover bits of 'o' ... 9 = 111101
	EXPECT_EQ(base64_decode("Zg", 2, dec), 1);          // unpadded but clean
	EXPECT_EQ(dec[0], 'f');
	EXPECT_EQ(base64_decode("Zg==Zg==", 8, dec), 2);    // padding accepted anywhere
}

TEST(MacPton, FormatAndUntouchedOnError)
{
	u8 mac[6];
	EXPECT_TRUE(mac_pton("00:1A:2b:3C:4d:5E", mac));
	const u8 want[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
	EXPECT_EQ(memcmp(mac, want, 6), 0);
	EXPECT_TRUE(mac_pton("00:1a:2b:3c:4d:5e and more", mac));

	const char *bad[] = {"00-1a-2b-3c-4d-5e", "00.1a.2b.3c.4d.5e", "00:1a:2b:3c:4d:5", "00:1a:2b:3c:4d", "0g:1a:2b:3c:4d:5e",
			     "001a:2b:3c:4d:5e:", ""};
	for (const char *b : bad) {
		memset(mac, 0xee, sizeof(mac));
		EXPECT_FALSE(mac_pton(b, mac)) << b;
		for (u8 m : mac)
			EXPECT_EQ(m, 0xee) << b;
	}
}

TEST(Ucs2, LengthsCompareCopyAndUtf8)
{
	const ucs2_char_t s[] = {'a', 0x00e9, 0x20ac, 'z', 0x07ff, 0};
	EXPECT_EQ(ucs2_strlen(s), 5UL);
	EXPECT_EQ(ucs2_strnlen(s, 3), 3UL);
	EXPECT_EQ(ucs2_strsize(s, 7), 6UL); // 3 units fit in 7 bytes
	// An unterminated string is read no further than the bound.
	std::vector<ucs2_char_t> unterminated = {'x', 'y'};
	EXPECT_EQ(ucs2_strnlen(unterminated.data(), 2), 2UL);
	EXPECT_EQ(ucs2_strsize(unterminated.data(), 4), 4UL);
	EXPECT_EQ(ucs2_utf8size(s), 1UL + 2 + 3 + 1 + 2);

	const ucs2_char_t a[] = {'a', 'b', 0}, b[] = {'a', 0xff00, 0}, c[] = {'a', 'b', 'c', 0};
	EXPECT_EQ(ucs2_strncmp(a, a, 10), 0);
	EXPECT_EQ(ucs2_strncmp(a, b, 10), -1); // unsigned units
	EXPECT_EQ(ucs2_strncmp(b, a, 10), 1);
	EXPECT_EQ(ucs2_strncmp(a, c, 2), 0);
	EXPECT_EQ(ucs2_strncmp(a, c, 3), -1);

	ucs2_char_t dst[8];
	EXPECT_EQ(ucs2_strscpy(dst, s, 8), 5);
	EXPECT_EQ(ucs2_strncmp(dst, s, 8), 0);
	std::fill(std::begin(dst), std::end(dst), 0x7777);
	EXPECT_EQ(ucs2_strscpy(dst, s, 3), -E2BIG);
	EXPECT_EQ(dst[0], 'a');
	EXPECT_EQ(dst[1], 0x00e9);
	EXPECT_EQ(dst[2], 0);
	EXPECT_EQ(dst[3], 0x7777);
	EXPECT_EQ(ucs2_strscpy(dst, s, 0), -E2BIG);
	int w = host_warn_count();
	EXPECT_EQ(ucs2_strscpy(dst, s, 1UL << 30), -E2BIG);
	EXPECT_EQ(host_warn_count(), w + 1);

	u8 out[16];
	memset(out, 0xcc, sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, s, 16), 9UL);
	const u8 want[] = {'a', 0xc3, 0xa9, 0xe2, 0x82, 0xac, 'z', 0xdf, 0xbf, 0};
	EXPECT_EQ(memcmp(out, want, sizeof(want)), 0);

	// A 3-byte character does not fit 2 bytes: only the terminator is written.
	const ucs2_char_t euro[] = {0x20ac, 0};
	memset(out, 0xcc, sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, euro, 2), 0UL);
	EXPECT_EQ(out[0], 0);
	EXPECT_EQ(out[1], 0xcc);
	// Exactly full: no room for the terminator, none written.
	memset(out, 0xcc, sizeof(out));
	EXPECT_EQ(ucs2_as_utf8(out, s, 3), 3UL);
	EXPECT_EQ(out[3], 0xcc);
}

TEST(Bcd, RoundTrip)
{
	for (unsigned v = 0; v < 100; v++) {
		EXPECT_EQ(_bin2bcd((u8)v), ((v / 10) << 4) | (v % 10));
		EXPECT_EQ(_bcd2bin(_bin2bcd((u8)v)), v);
	}
	EXPECT_EQ(bcd2bin(0x59), 59);
}

} // namespace
