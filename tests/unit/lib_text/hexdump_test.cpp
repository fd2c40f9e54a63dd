// Hex digits, hex2bin/bin2hex, the dump line format and the dump printers.
#include <gtest/gtest.h>

#include <string>

#include <vorex/errno.h>
#include <vorex/hex.h>
#include <vorex/printk.h>

namespace {

TEST(Hex, DigitsAndConversions)
{
	for (int c = 0; c < 256; c++) {
		int want = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
		ASSERT_EQ(hex_to_bin((unsigned char)c), want) << c;
	}

	u8 out[4] = {0xee, 0xee, 0xee, 0xee};
	EXPECT_EQ(hex2bin(out, "0aZZ", 2), -EINVAL);
	EXPECT_EQ(out[0], 0x0a); // stored before the error
	EXPECT_EQ(out[1], 0xee);
	EXPECT_EQ(hex2bin(out, "a", 1), -EINVAL); // odd length: the NUL is not a digit
	EXPECT_EQ(hex2bin(out, "DeadBEEF", 4), 0);
	EXPECT_EQ(out[0], 0xde);
	EXPECT_EQ(out[3], 0xef);
	EXPECT_EQ(hex2bin(out, "zz", 0), 0);

	char txt[9] = "########";
	const u8 in[3] = {0x00, 0xab, 0xf1};
	EXPECT_EQ(bin2hex(txt, in, 3), txt + 6);
	EXPECT_EQ(std::string(txt), "00abf1##");
}

std::string dump_line(const void *buf, size_t len, int rowsize, int groupsize, bool ascii, size_t linebuflen = 200,
		      int *ret = nullptr)
{
	char line[200];
	memset(line, '@', sizeof(line));
	int r = hex_dump_to_buffer(buf, len, rowsize, groupsize, line, linebuflen, ascii);
	if (ret)
		*ret = r;
	EXPECT_NE(memchr(line, '\0', linebuflen ? linebuflen : 1), nullptr) << "not terminated";
	if (!linebuflen)
		return "";
	EXPECT_EQ((size_t)r, strlen(line)) << "return does not match the line";
	return line;
}

TEST(HexDump, LineFormats)
{
	u8 b[32];
	for (int i = 0; i < 32; i++)
		b[i] = (u8)i;
	b[17] = 'A';

	struct {
		size_t len;
		int rowsize, groupsize;
		bool ascii;
		const char *want;
	} cases[] = {
		{16, 16, 1, true, "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f  ................"},
		{16, 16, 1, false, "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"},
		{16, 16, 2, false, "0100 0302 0504 0706 0908 0b0a 0d0c 0f0e"},
		{16, 16, 4, false, "03020100 07060504 0b0a0908 0f0e0d0c"},
		{16, 16, 8, true, "0706050403020100 0f0e0d0c0b0a0908  ................"},
		{6, 16, 4, false, "00 01 02 03 04 05"},      // 4 does not divide 6
		{6, 16, 3, false, "00 01 02 03 04 05"},      // not a power of two
		{4, 16, 16, false, "00 01 02 03"},           // above 8
		{20, 20, 1, false, "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"}, // rowsize 20 -> 16, len cut
		{4, 16, 4, true, "03020100                             ...."},
		{0, 16, 1, true, ""},
		{32, 32, 1, true,
		 "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 41 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f  "
		 ".................A.............."},
	};
	for (auto &c : cases)
		EXPECT_EQ(dump_line(b, c.len, c.rowsize, c.groupsize, c.ascii), c.want)
			<< c.len << "/" << c.rowsize << "/" << c.groupsize;

	const u8 abcd[4] = {0x41, 0x42, 0x43, 0x44};
	EXPECT_EQ(dump_line(abcd, 4, 16, 4, false), "44434241");
	// Only printable ASCII shows; 0xe9 is printable in the class table but not ASCII.
	const u8 mixed[4] = {0x41, 0xe9, 0x7f, 0x20};
	EXPECT_EQ(dump_line(mixed, 4, 16, 2, true).substr(41), "A.. ");
	EXPECT_EQ(dump_line(abcd, 4, 16, 1, true), "41 42 43 44                                      ABCD");
}

TEST(HexDump, Overflow)
{
	u8 b[16] = {};
	char line[64];
	int r;

	// Single bytes with ASCII into 10 bytes: the full length is reported.
	memset(line, '@', sizeof(line));
	r = hex_dump_to_buffer(b, 16, 16, 1, line, 10, true);
	EXPECT_EQ(r, 49 + 16);
	EXPECT_EQ(std::string(line), "00 00 00 ");
	EXPECT_EQ(line[10], '@'); // nothing written past linebuflen

	memset(line, '@', sizeof(line));
	r = hex_dump_to_buffer(b, 16, 16, 1, line, 10, false);
	EXPECT_EQ(r, 47);

	// Groups: a group that does not fit ends the line.
	memset(line, '@', sizeof(line));
	r = hex_dump_to_buffer(b, 16, 16, 4, line, 12, false);
	EXPECT_EQ(r, 35);
	EXPECT_EQ(line[11], '\0');
	EXPECT_EQ(line[12], '@');

	// Room for the line and its NUL.
	memset(line, '@', sizeof(line));
	r = hex_dump_to_buffer(b, 16, 16, 1, line, 48, false);
	EXPECT_EQ(r, 47);
	EXPECT_EQ(strlen(line), 47u);

	r = hex_dump_to_buffer(b, 16, 16, 1, line, 0, true);
	EXPECT_EQ(r, 49 + 16);
}

TEST(HexDump, PrintHexDumpRows)
{
	u8 b[20];
	for (int i = 0; i < 20; i++)
		b[i] = (u8)(0x30 + i);
	testing::internal::CaptureStderr();
	print_hex_dump(KERN_INFO, "pfx: ", DUMP_PREFIX_OFFSET, 16, 1, b, sizeof(b), true);
	std::string out = testing::internal::GetCapturedStderr();
	EXPECT_EQ(out, "\001" "6pfx: 00000000: 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f  0123456789:;<=>?\n"
		       "\001" "6pfx: 00000010: 40 41 42 43                                      @ABC\n");

	testing::internal::CaptureStderr();
	print_hex_dump("", "", DUMP_PREFIX_NONE, 99, 4, b, 8, false);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "33323130 37363534\n");
}

} // namespace
