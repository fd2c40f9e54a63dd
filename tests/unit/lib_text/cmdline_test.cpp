// Command-line parsing: next_arg quoting, get_option/get_options lists and
// ranges, memparse suffixes, parse_option_str, argv_split, the early cpio
// lookup, and the raw boot-line scanners with the CPU signature helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "host_shim.h"

#include <asm/cmdline.h>
#include <asm/cpu.h>
#include <asm/misc.h>
#include <vorex/cmdline.h>
#include <vorex/earlycpio.h>
#include <vorex/slab.h>

namespace {

std::string s(const char *p) { return p ? p : "(null)"; }

TEST(NextArg, QuotingAndValues)
{
	struct {
		const char *in;
		const char *param, *val, *rest;
	} cases[] = {
		{"foo=\"bar baz\" next", "foo", "bar baz", "next"},
		{"foo=bar   next", "foo", "bar", "next"},
		{"flag next", "flag", nullptr, "next"},
		{"\"quoted arg=x y\" z", "quoted arg", "x y", "z"},
		{"=x rest", "=x", nullptr, "rest"},         // '=' at position 0 belongs to the name
		{"a==b", "a", "=b", ""},                    // only the first '=' splits
		{"k=\"v\"", "k", "v", ""},
		{"k=\"unterminated rest", "k", "unterminated rest", ""},
		{"last", "last", nullptr, ""},
		{"abc\"", "abc\"", nullptr, ""},            // unquoted: a trailing quote stays
		{"\"\"", "", nullptr, ""},
	};
	for (auto &c : cases) {
		std::vector<char> buf(c.in, c.in + strlen(c.in) + 1);
		char *param, *val;
		char *rest = next_arg(buf.data(), &param, &val);
		EXPECT_EQ(s(param), s(c.param)) << c.in;
		EXPECT_EQ(s(val), s(c.val)) << c.in;
		EXPECT_EQ(s(rest), s(c.rest)) << c.in;
	}
}

TEST(GetOption, ValuesAndResults)
{
	struct { const char *in; int ret, val; const char *rest; } cases[] = {
		{"", 0, 0, ""},
		{"x", 0, 0, "x"},
		{"42", 1, 42, ""},
		{"42,7", 2, 42, "7"},
		{"3-5", 3, 3, "-5"},
		{"-12", 1, -12, ""},
		{"-2147483648", 1, INT_MIN, ""},
		{"0x1f,", 2, 31, ""},
		{"017", 1, 15, ""},
		{"-", 0, 0, ""},
	};
	for (auto &c : cases) {
		char *p = const_cast<char *>(c.in);
		int v = 0;
		EXPECT_EQ(get_option(&p, &v), c.ret) << c.in;
		if (c.ret)
			EXPECT_EQ(v, c.val) << c.in;
		EXPECT_EQ(s(p), s(c.rest)) << c.in;
	}
	char *null_str = nullptr;
	EXPECT_EQ(get_option(&null_str, nullptr), 0);
}

TEST(GetOptions, ListsAndRanges)
{
	// nints 0 only counts; the values are checked when there is room for them.
	struct {
		const char *in;
		int nints, count;
		std::vector<int> vals;
		const char *rest;
	} cases[] = {
		{"1,3-5,7", 10, 5, {1, 3, 4, 5, 7}, ""},
		{"1-10", 3, 2, {1, 2}, "10"},         // not enough room for the range: what fitted is reported
		{"4,5,x,6", 10, 2, {4, 5}, "x,6"},    // stops at the first non-number
		{"1,2,3,4", 3, 2, {1, 2}, "3,4"},     // a full array stops the list
		{"9,5-2,1", 10, 1, {9}, "2,1"},       // reversed range: nothing stored from it, parsing stops
		{"5-5,6", 10, 2, {5, 6}, ""},         // empty range: only its bound
		{"1,3-5,7", 0, 5, {}, ""},
		// The count stops where it would pass the largest int.
		{"1-2147483647", 0, INT_MAX - 1, {}, ""},
		{"1-2147483646,7", 0, INT_MAX - 1, {}, ""},
		{"0-2147483647", 0, 0, {}, "2147483647"},
		{"5,0-2147483647", 0, 1, {}, "2147483647"},
		{"-1-2147483647", 0, 0, {}, "2147483647"}, // length overflows
		{"2147483646-2147483647", 4, 2, {2147483646, 2147483647}, ""},
		{"1-2147483647", 4, 3, {1, 2, 3}, "2147483647"},
	};
	for (auto &c : cases) {
		// Exactly nints slots (one when counting), so a stray store is caught.
		std::vector<int> ints(c.nints ? c.nints : 1, -1);
		char *rest = get_options(c.in, c.nints, ints.data());
		EXPECT_EQ(ints[0], c.count) << c.in << " nints " << c.nints;
		int stored = std::clamp(ints[0], 0, c.nints ? c.nints - 1 : 0);
		if (c.nints)
			EXPECT_EQ(std::vector<int>(ints.begin() + 1, ints.begin() + 1 + stored), c.vals) << c.in;
		EXPECT_EQ(s(rest), c.rest) << c.in << " nints " << c.nints;
	}
}

TEST(Memparse, Suffixes)
{
	struct { const char *in; unsigned long long val; size_t used; } cases[] = {
		{"512k", 512ULL << 10, 4}, {"1G", 1ULL << 30, 2}, {"3m", 3ULL << 20, 2}, {"2T", 2ULL << 40, 2},
		{"1p", 1ULL << 50, 2},     {"1E", 1ULL << 60, 2}, {"0x10K", 16ULL << 10, 5}, {"100", 100, 3},
		{"7x", 7, 1},              {"", 0, 0},
	};
	for (auto &c : cases) {
		char *end;
		EXPECT_EQ(memparse(c.in, &end), c.val) << c.in;
		EXPECT_EQ((size_t)(end - c.in), c.used) << c.in;
	}
}

TEST(ParseOptionStr, WholeWordsOnly)
{
	EXPECT_FALSE(parse_option_str("a,bc,d", "b"));
	EXPECT_TRUE(parse_option_str("a,bc,d", "bc"));
	EXPECT_TRUE(parse_option_str("a,bc,d", "d"));
	EXPECT_TRUE(parse_option_str("a,bc,d", "a"));
	EXPECT_FALSE(parse_option_str("", "a"));
	EXPECT_FALSE(parse_option_str("abc", "abcd"));
}

TEST(ArgvSplit, WordsAndFailure)
{
	int argc = -1;
	char **argv = argv_split(GFP_KERNEL, "   one \t two   ", &argc);
	ASSERT_NE(argv, nullptr);
	EXPECT_EQ(argc, 2);
	EXPECT_EQ(s(argv[0]), "one");
	EXPECT_EQ(s(argv[1]), "two");
	EXPECT_EQ(argv[2], nullptr);
	EXPECT_EQ(ksize(argv - 1), 4 * sizeof(char *)); // the string, two words, the terminator
	argv_free(argv);

	argv = argv_split(GFP_KERNEL, "", &argc);
	ASSERT_NE(argv, nullptr);
	EXPECT_EQ(argc, 0);
	EXPECT_EQ(argv[0], nullptr);
	argv_free(argv);

	long live = host_kmalloc_live();
	for (long n = 0; n < 2; n++) {
		host_fail_alloc_after(n);
		EXPECT_EQ(argv_split(GFP_KERNEL, "a b", &argc), nullptr);
		host_fail_alloc_after(-1);
		EXPECT_EQ(host_kmalloc_live(), live) << "leak after failure " << n;
	}
}

// One newc member: header, name padded to 4, data padded to 4.
std::string cpio_member(const std::string &name, const std::string &data, unsigned mode = 0100644,
			const char *magic = "070701")
{
	char hdr[111];
	snprintf(hdr, sizeof(hdr), "%s%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", magic, 1, mode, 0, 0,
		 1, 0, (unsigned)data.size(), 0, 0, 0, 0, (unsigned)name.size() + 1, 0);
	std::string m(hdr, 110);
	m += name;
	m.push_back('\0');
	while (m.size() % 4)
		m.push_back('\0');
	m += data;
	while (m.size() % 4)
		m.push_back('\0');
	return m;
}

TEST(EarlyCpio, FindsFirstRegularFileUnderPrefix)
{
	std::string arch = cpio_member("kernel/x86", "", 040755) + cpio_member("kernel/x86/microcode/GenuineIntel.bin", "UCODE") +
			   cpio_member("kernel/x86/microcode/Other", "XY") + cpio_member("TRAILER!!!", "");
	long next = -1;
	// 12-character prefix plus a 10-character rest.
	cpio_data cd = find_cpio_data("kernel/x86/m", arch.data(), arch.size(), &next);
	ASSERT_NE(cd.data, nullptr);
	EXPECT_EQ(std::string((char *)cd.data, cd.size), "UCODE");
	EXPECT_EQ(s(cd.name), "icrocode/GenuineI"); // rest truncated to 17 characters
	EXPECT_GT(next, 0);

	// Continuing from nextoff finds the next match.
	cd = find_cpio_data("kernel/x86/microcode/", arch.data() + next, arch.size() - next, nullptr);
	ASSERT_NE(cd.data, nullptr);
	EXPECT_EQ(std::string((char *)cd.data, cd.size), "XY");
	EXPECT_EQ(s(cd.name), "Other");

	cd = find_cpio_data("kernel/x86", arch.data(), arch.size(), nullptr); // the directory is skipped
	EXPECT_EQ(s(cd.name), "/microcode/Genuin");

	cd = find_cpio_data("nothere", arch.data(), arch.size(), nullptr);
	EXPECT_EQ(cd.data, nullptr);
	EXPECT_EQ(cd.size, 0u);
	EXPECT_EQ(s(cd.name), "");
}

TEST(EarlyCpio, MalformedStopsTheWalk)
{
	std::string good = cpio_member("a", "data");
	std::string bad_magic = cpio_member("x", "1", 0100644, "070707") + good;
	EXPECT_EQ(find_cpio_data("a", bad_magic.data(), bad_magic.size(), nullptr).data, nullptr);

	std::string bad_hex = cpio_member("x", "1") + good;
	bad_hex[20] = 'Z';
	EXPECT_EQ(find_cpio_data("a", bad_hex.data(), bad_hex.size(), nullptr).data, nullptr);

	// File size running past the buffer.
	std::string trunc = cpio_member("a", std::string(64, 'd'));
	trunc.resize(trunc.size() - 8);
	EXPECT_EQ(find_cpio_data("a", trunc.data(), trunc.size(), nullptr).data, nullptr);

	// Leading zero padding is skipped.
	std::string padded = std::string(8, '\0') + good;
	EXPECT_NE(find_cpio_data("a", padded.data(), padded.size(), nullptr).data, nullptr);
	// A zero byte skips a whole 4-byte unit, whatever follows it in the unit.
	std::string unit = std::string("\0xyz", 4) + good;
	EXPECT_NE(find_cpio_data("a", unit.data(), unit.size(), nullptr).data, nullptr);
}

TEST(BootCmdline, BoolLookup)
{
	EXPECT_EQ(cmdline_find_option_bool("quiet nosmp", "nosmp"), 7);
	EXPECT_EQ(cmdline_find_option_bool("quiet nosmp", "smp"), 0);
	EXPECT_EQ(cmdline_find_option_bool("quiet nosmp", "quiet"), 1);
	EXPECT_EQ(cmdline_find_option_bool("cart car", "car"), 6);
	EXPECT_EQ(cmdline_find_option_bool("cart", "car"), 0);
	EXPECT_EQ(cmdline_find_option_bool("no nosmp", "nosmp"), 4); // a short prefix word does not hide the next
	EXPECT_EQ(cmdline_find_option_bool("\t\nopt\x01", "opt"), 3);
	EXPECT_EQ(cmdline_find_option_bool(nullptr, "x"), -1);

	// Only the first 2048 bytes of an unterminated line are read.
	std::vector<char> line(3000, 'x');
	memcpy(&line[2042], " found ", 7); // the word ends at the last byte read
	EXPECT_EQ(cmdline_find_option_bool(line.data(), "found"), 0);
	std::vector<char> line2(3000, 'x');
	memcpy(&line2[2030], " found ", 7);
	EXPECT_EQ(cmdline_find_option_bool(line2.data(), "found"), 2032);
}

TEST(BootCmdline, ValueLookup)
{
	const char *line = "a=1 b=2 a=345";
	char buf[8];
	EXPECT_EQ(cmdline_find_option(line, "a", buf, 8), 3);
	EXPECT_EQ(s(buf), "345");
	char small[2];
	EXPECT_EQ(cmdline_find_option(line, "a", small, 2), 3);
	EXPECT_EQ(s(small), "3");
	char none[1] = {'#'};
	EXPECT_EQ(cmdline_find_option(line, "a", none, 0), 3);
	EXPECT_EQ(none[0], '#');

	EXPECT_EQ(cmdline_find_option("a b", "a", buf, 8), -1);
	EXPECT_EQ(cmdline_find_option("ab=1", "a", buf, 8), -1);
	EXPECT_EQ(cmdline_find_option("a= x", "a", buf, 8), 0);
	EXPECT_EQ(s(buf), "");
	EXPECT_EQ(cmdline_find_option("xa=1 a=2", "a", buf, 8), 1);
	EXPECT_EQ(s(buf), "2");
	EXPECT_EQ(cmdline_find_option(nullptr, "a", buf, 8), -1);

	std::vector<char> l(3000, 'y');
	memcpy(&l[2040], " a=123456789", 12);
	EXPECT_EQ(cmdline_find_option(l.data(), "a", buf, 8), 5); // cut at byte 2048
	EXPECT_EQ(s(buf), "12345");
}

TEST(CpuSignature, Decode)
{
	struct { unsigned sig, fam, model, step; } cases[] = {
		{(9u << 16) | (6u << 8) | (14u << 4) | 10u, 6, 158, 10},
		{(10u << 20) | (2u << 16) | (15u << 8) | (1u << 4) | 2u, 25, 33, 2},
		{(3u << 16) | (5u << 8) | (4u << 4), 5, 4, 0},
		{(0xffu << 20) | (15u << 8), 15 + 255, 0, 0},
		{(0xffu << 20) | (6u << 8), 6, 0, 0}, // extended family only counts for family 15
	};
	for (auto &c : cases) {
		EXPECT_EQ(x86_family(c.sig), c.fam) << std::hex << c.sig;
		EXPECT_EQ(x86_model(c.sig), c.model) << std::hex << c.sig;
		EXPECT_EQ(x86_stepping(c.sig), c.step) << std::hex << c.sig;
	}
}

TEST(NumDigits, Widths)
{
	struct { int v, d; } cases[] = {{0, 1}, {-5, 2}, {99, 2}, {100, 3}, {-100, 4}, {INT32_MAX, 10}, {INT32_MIN, 11}};
	for (auto &c : cases)
		EXPECT_EQ(num_digits(c.v), c.d) << c.v;
}

extern "C" void vx_this_cpu_cmpxchg16b_emu();

// Calls the emulation with its register contract. In user space the GS
// base is 0, so the "per-CPU offset" is simply the address.
bool cmpxchg16b_emu(u64 *p, u64 &old_lo, u64 &old_hi, u64 new_lo, u64 new_hi)
{
	bool ok;
	u64 r8_canary = 0x1234;
	asm volatile("lea -128(%%rsp), %%rsp\n\t"
		     "call vx_this_cpu_cmpxchg16b_emu\n\t"
		     "lea 128(%%rsp), %%rsp\n\t"
		     "setz %[ok]"
		     : [ok] "=q"(ok), "+a"(old_lo), "+d"(old_hi), "+r"(r8_canary)
		     : "S"(p), "b"(new_lo), "c"(new_hi)
		     : "memory", "cc");
	EXPECT_EQ(r8_canary, 0x1234u);
	return ok;
}

TEST(Cmpxchg16bEmu, Contract)
{
	alignas(16) u64 v[2] = {1, 2};
	u64 lo = 1, hi = 2;
	EXPECT_TRUE(cmpxchg16b_emu(v, lo, hi, 10, 20));
	EXPECT_EQ(v[0], 10u);
	EXPECT_EQ(v[1], 20u);

	lo = 99, hi = 20; // only the high half matches
	EXPECT_FALSE(cmpxchg16b_emu(v, lo, hi, 7, 8));
	EXPECT_EQ(v[0], 10u);
	EXPECT_EQ(v[1], 20u);
	EXPECT_EQ(lo, 10u);
	EXPECT_EQ(hi, 20u);

	lo = 10, hi = 99; // only the low half matches
	EXPECT_FALSE(cmpxchg16b_emu(v, lo, hi, 7, 8));
	EXPECT_EQ(v[0], 10u);
	EXPECT_EQ(hi, 20u);
}

} // namespace
