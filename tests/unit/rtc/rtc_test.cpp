// The RTC library against the C library's calendar; the MC146818 protocol
// over a fake chip (update-in-progress handshake, BCD, century register,
// two-digit years, the write sequence).
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <random>
#include <vector>

#include "host_gmtime.h"
#include "host_shim.h"

#include <acpi/acpi.h>
#include <asm/io_delay.h>
#include <asm/processor.h>
#include <vorex/errno.h>
#include <vorex/mc146818rtc.h>
#include <vorex/rtc.h>

// ---- The fake chip -------------------------------------------------------
namespace {

struct fake_cmos {
	uint8_t reg[128];
	std::vector<std::pair<uint8_t, uint8_t>> writes;	// (register, value)
	int uip_reads;		// register A reads that still show UIP (-1: for ever)
	int tick_after_reads;	// seconds change after this many reads (-1: never)
	int reads;
} chip;

void reset_chip()
{
	chip = {};
	chip.tick_after_reads = -1;
}

} // namespace

DEFINE_SPINLOCK(rtc_lock);
struct acpi_table_fadt acpi_gbl_FADT;
struct cpuinfo_x86 boot_cpu_data;

// The 100 us waits between attempts are not timed here.
static int udelay_calls;
extern "C" void __udelay(unsigned long usecs) { udelay_calls++; }

unsigned char rtc_cmos_read(unsigned char addr)
{
	chip.reads++;
	if (chip.tick_after_reads >= 0 && chip.reads > chip.tick_after_reads && addr == RTC_SECONDS) {
		chip.reg[RTC_SECONDS]++;
		chip.tick_after_reads = -1;
	}
	if (addr == RTC_REG_A && chip.uip_reads) {
		if (chip.uip_reads > 0)
			chip.uip_reads--;
		return chip.reg[RTC_REG_A] | RTC_UIP;
	}
	return chip.reg[addr];
}

void rtc_cmos_write(unsigned char val, unsigned char addr)
{
	chip.reg[addr] = val;
	chip.writes.push_back({ addr, val });
}

namespace {

void set_chip_time(uint8_t century, uint8_t yy, uint8_t mm, uint8_t dd, uint8_t h, uint8_t m, uint8_t s)
{
	chip.reg[RTC_YEAR] = yy;
	chip.reg[RTC_MONTH] = mm;
	chip.reg[RTC_DAY_OF_MONTH] = dd;
	chip.reg[RTC_HOURS] = h;
	chip.reg[RTC_MINUTES] = m;
	chip.reg[RTC_SECONDS] = s;
	chip.reg[0x32] = century;
}

void use_century_register(bool on)
{
	acpi_gbl_FADT.header.revision = on ? 3 : 2;
	acpi_gbl_FADT.century = on ? 0x32 : 0;
}

TEST(RtcLib, MatchesLibcCalendar)
{
	std::mt19937_64 rng(1);
	for (int i = 0; i < 200000; i++) {
		// From 0000-03-01 on, within the converter's domain.
		long long t = (long long)(rng() % 400000000000ULL) - 62162035200LL;
		struct rtc_time tm;
		rtc_time64_to_tm(t, &tm);
		long want[8];
		ASSERT_TRUE(host_gmtime(t, want));
		long have[8] = { tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon, tm.tm_year, tm.tm_wday,
				 tm.tm_yday - 1 };
		for (int k = 0; k < 8; k++)
			ASSERT_EQ(have[k], want[k]) << "field " << k << " of " << t;
		ASSERT_EQ(rtc_tm_to_time64(&tm), t);
	}
}

TEST(RtcLib, EdgesAndValidity)
{
	struct rtc_time tm;
	rtc_time64_to_tm(0, &tm);
	EXPECT_EQ(tm.tm_year, 70);
	EXPECT_EQ(tm.tm_wday, 4);
	EXPECT_EQ(tm.tm_yday, 1);
	rtc_time64_to_tm(951782400, &tm);	// 2000-02-29
	EXPECT_EQ(tm.tm_mon, 1);
	EXPECT_EQ(tm.tm_mday, 29);
	EXPECT_EQ(tm.tm_yday, 60);
	rtc_time64_to_tm(-1, &tm);
	EXPECT_EQ(tm.tm_year, 69);
	EXPECT_EQ(tm.tm_sec, 59);
	EXPECT_EQ(tm.tm_wday, 3);

	EXPECT_EQ(rtc_month_days(1, 2100), 28);
	EXPECT_EQ(rtc_month_days(1, 2000), 29);
	EXPECT_EQ(rtc_month_days(1, 2400), 29);
	EXPECT_EQ(rtc_year_days(1, 0, 2023), 0);
	EXPECT_EQ(rtc_year_days(31, 11, 2024), 365);

	EXPECT_EQ(rtc_ktime_to_tm(1).tm_sec, 1);
	EXPECT_EQ(rtc_ktime_to_tm(1000000000).tm_sec, 1);
	struct rtc_time far = { 0, 0, 0, 1, 0, 2263 - 1900, 0, 0, 0 };
	EXPECT_EQ(rtc_tm_to_ktime(far), (ktime_t)0x7fffffffffffffffLL);

	struct {
		int y, mon, d, h, mi, s;
		int want;
	} cases[] = {
		{ 1969, 11, 31, 0, 0, 0, -EINVAL }, { 2023, 3, 31, 0, 0, 0, -EINVAL },	// 31 April
		{ 2023, 1, 29, 0, 0, 0, -EINVAL },  { 2000, 1, 29, 0, 0, 0, 0 },	// 29 February
		{ 2023, 0, 1, 24, 0, 0, -EINVAL },  { 2023, 0, 1, 23, 59, 60, -EINVAL },
		{ 2023, 12, 1, 0, 0, 0, -EINVAL },  { 2023, -1, 1, 0, 0, 0, -EINVAL },
		{ 1970, 0, 1, 0, 0, 0, 0 },
	};
	for (auto &c : cases) {
		struct rtc_time t = { c.s, c.mi, c.h, c.d, c.mon, c.y - 1900, 0, 0, 0 };
		EXPECT_EQ(rtc_valid_tm(&t), c.want) << c.y << "-" << c.mon << "-" << c.d;
	}
}

TEST(Mc146818, ReadsBcdYearsAndCentury)
{
	struct {
		bool century_reg;
		uint8_t century, yy;
		int want_year;
	} cases[] = { { false, 0, 0x24, 124 }, { false, 0, 0x70, 70 }, { false, 0, 0x69, 169 },
		      { true, 0x20, 0x24, 124 }, { true, 0x21, 0x05, 205 } };
	for (auto &c : cases) {
		reset_chip();
		use_century_register(c.century_reg);
		set_chip_time(c.century, c.yy, 0x12, 0x31, 0x23, 0x59, 0x58);
		struct rtc_time tm;
		ASSERT_EQ(mc146818_get_time(&tm, 1000), 0);
		EXPECT_EQ(tm.tm_year, c.want_year);
		EXPECT_EQ(tm.tm_mon, 11);
		EXPECT_EQ(tm.tm_mday, 31);
		EXPECT_EQ(tm.tm_hour, 23);
		EXPECT_EQ(tm.tm_min, 59);
		EXPECT_EQ(tm.tm_sec, 58);
	}
}

// Update in progress for a while, or the second rolling over mid-read:
// the read retries; UIP that never clears times out with a cleared record.
TEST(Mc146818, UpdateInProgressAndRollover)
{
	use_century_register(false);
	reset_chip();
	set_chip_time(0, 0x24, 0x01, 0x01, 0x00, 0x00, 0x10);
	chip.uip_reads = 3;
	udelay_calls = 0;
	struct rtc_time tm;
	ASSERT_EQ(mc146818_get_time(&tm, 1000), 0);
	EXPECT_EQ(tm.tm_sec, 10);
	EXPECT_EQ(udelay_calls, 3);

	reset_chip();
	set_chip_time(0, 0x24, 0x01, 0x01, 0x00, 0x00, 0x10);
	chip.tick_after_reads = 1;	// the revalidating read sees the next second
	ASSERT_EQ(mc146818_get_time(&tm, 1000), 0);
	EXPECT_EQ(tm.tm_sec, 11);

	reset_chip();
	set_chip_time(0, 0x24, 0x01, 0x01, 0x00, 0x00, 0x10);
	chip.uip_reads = -1;
	tm.tm_year = 99;
	udelay_calls = 0;
	EXPECT_EQ(mc146818_get_time(&tm, 5), -ETIMEDOUT);
	EXPECT_EQ(udelay_calls, 50);	// 5 ms in 100 us attempts
	EXPECT_EQ(tm.tm_year, 0);
	EXPECT_EQ(tm.tm_sec, 0);
	EXPECT_FALSE(mc146818_avoid_UIP(nullptr, 0, nullptr));
}

TEST(Mc146818, WriteSequenceAndYearLimits)
{
	use_century_register(false);
	reset_chip();
	chip.reg[RTC_REG_A] = 0x26;
	chip.reg[RTC_REG_B] = 0x02;
	struct rtc_time tm = { 7, 8, 9, 10, 10, 2069 - 1900, 0, 0, 0 };
	ASSERT_EQ(mc146818_set_time(&tm), 0);
	const std::vector<std::pair<uint8_t, uint8_t>> want = {
		{ RTC_REG_B, 0x82 }, { RTC_REG_A, 0x76 },	// halted, divider reset (not AMD)
		{ RTC_YEAR, 0x69 }, { RTC_MONTH, 0x11 }, { RTC_DAY_OF_MONTH, 0x10 },
		{ RTC_HOURS, 0x09 }, { RTC_MINUTES, 0x08 }, { RTC_SECONDS, 0x07 },
		{ RTC_REG_B, 0x02 }, { RTC_REG_A, 0x26 },
	};
	EXPECT_EQ(chip.writes, want);

	tm.tm_year = 2070 - 1900;
	EXPECT_EQ(mc146818_set_time(&tm), -EINVAL);
	tm.tm_year = 256;
	EXPECT_EQ(mc146818_set_time(&tm), -EINVAL);

	use_century_register(true);
	reset_chip();
	tm.tm_year = 2105 - 1900;
	ASSERT_EQ(mc146818_set_time(&tm), 0);
	EXPECT_EQ(chip.reg[RTC_YEAR], 0x05);
	EXPECT_EQ(chip.reg[0x32], 0x21);
	tm.tm_year = 256;
	EXPECT_EQ(mc146818_set_time(&tm), -EINVAL);
}

TEST(Mc146818, AmdClearsTheBankBitInsteadOfResettingTheDivider)
{
	use_century_register(false);
	reset_chip();
	chip.reg[RTC_REG_A] = 0x36;
	boot_cpu_data.x86_vendor = X86_VENDOR_AMD;
	struct rtc_time tm = { 0, 0, 0, 1, 0, 124, 0, 0, 0 };
	ASSERT_EQ(mc146818_set_time(&tm), 0);
	boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
	ASSERT_GE(chip.writes.size(), 2u);
	EXPECT_EQ(chip.writes[1], (std::pair<uint8_t, uint8_t>{ RTC_REG_A, 0x26 }));
}

// "io_delay=": the four words choose the delay; anything else (or no
// value) is refused and changes nothing.
TEST(IoDelay, BootWord)
{
	struct {
		const char *word;
		int ret, type;
	} cases[] = { { "0xed", 0, 1 }, { "udelay", 0, 2 }, { "none", 0, 3 }, { "0x80", 0, 0 },
		      { "0xED", -EINVAL, 0 }, { "", -EINVAL, 0 }, { nullptr, -EINVAL, 0 } };
	for (auto &c : cases) {
		char buf[16] = {};
		if (c.word)
			strcpy(buf, c.word);
		EXPECT_EQ(io_delay_param(c.word ? buf : nullptr), c.ret) << (c.word ? c.word : "(none)");
		EXPECT_EQ(io_delay_type, c.type) << (c.word ? c.word : "(none)");
	}
	io_delay_init();	// no DMI data yet: the choice stands
	EXPECT_EQ(io_delay_type, 0);
}

} // namespace
