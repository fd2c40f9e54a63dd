// Reading and writing the MC146818 clock's time consistently: the chip
// updates its time registers once a second, so a read is only trusted
// when the update-in-progress bit was clear and the seconds did not
// change around it. Every register sequence runs under rtc_lock.
#include <acpi/acpi.h>
#include <asm/processor.h>
#include <vorex/bcd.h>
#include <vorex/delay.h>
#include <vorex/errno.h>
#include <vorex/mc146818rtc.h>
#include <vorex/printk.h>
#include <vorex/string.h>

// The FADT's century register, when its revision has one and it is set.
static unsigned char rtc_century_register(void)
{
	if (acpi_gbl_FADT.header.revision >= 3 && acpi_gbl_FADT.century)
		return acpi_gbl_FADT.century;
	return 0;
}

// Each attempt stands for 100 microseconds of the timeout.
bool mc146818_avoid_UIP(void (*callback)(unsigned char seconds, void *param), int timeout, void *param)
{
	int i;
	unsigned long flags;
	unsigned char seconds;

	for (i = 0;; i++) {
		if (i / 10 >= timeout)
			return false;

		spin_lock_irqsave(&rtc_lock, flags);

		seconds = CMOS_READ(RTC_SECONDS);

		if (CMOS_READ(RTC_REG_A) & RTC_UIP) {
			spin_unlock_irqrestore(&rtc_lock, flags);
			udelay(100);
			continue;
		}

		// Revalidate: the seconds must not have rolled over meanwhile.
		if (seconds != CMOS_READ(RTC_SECONDS)) {
			spin_unlock_irqrestore(&rtc_lock, flags);
			continue;
		}

		if (callback)
			callback(seconds, param);

		// An update that began during the callback invalidates its reads.
		if (CMOS_READ(RTC_REG_A) & RTC_UIP) {
			spin_unlock_irqrestore(&rtc_lock, flags);
			udelay(100);
			continue;
		}

		if (seconds != CMOS_READ(RTC_SECONDS)) {
			spin_unlock_irqrestore(&rtc_lock, flags);
			continue;
		}

		spin_unlock_irqrestore(&rtc_lock, flags);

		if (i >= 1000)
			pr_warn("Reading current time from RTC took around %li ms\n", (long)(i / 10));
		return true;
	}
}

bool mc146818_does_rtc_work(void)
{
	return mc146818_avoid_UIP(nullptr, 1000, nullptr);
}

struct mc146818_get_time_callback_param {
	struct rtc_time *time;
	unsigned char ctrl;
	unsigned char century;
};

static void mc146818_get_time_callback(unsigned char seconds, void *param_in)
{
	auto *p = static_cast<struct mc146818_get_time_callback_param *>(param_in);
	unsigned char century_reg = rtc_century_register();

	// Only the seconds were read before: the rest now, under the same stable second.
	p->time->tm_sec = seconds;
	p->time->tm_min = CMOS_READ(RTC_MINUTES);
	p->time->tm_hour = CMOS_READ(RTC_HOURS);
	p->time->tm_mday = CMOS_READ(RTC_DAY_OF_MONTH);
	p->time->tm_mon = CMOS_READ(RTC_MONTH);
	p->time->tm_year = CMOS_READ(RTC_YEAR);
	p->century = century_reg ? CMOS_READ(century_reg) : 0;
	p->ctrl = CMOS_READ(RTC_REG_B);
}

int mc146818_get_time(struct rtc_time *time, int timeout)
{
	struct mc146818_get_time_callback_param p = { time, 0, 0 };

	if (!mc146818_avoid_UIP(mc146818_get_time_callback, timeout, &p)) {
		memset(time, 0, sizeof(*time));
		return -ETIMEDOUT;
	}

	// The registers are taken as BCD whatever the data-mode bit says.
	time->tm_sec = bcd2bin(time->tm_sec);
	time->tm_min = bcd2bin(time->tm_min);
	time->tm_hour = bcd2bin(time->tm_hour);
	time->tm_mday = bcd2bin(time->tm_mday);
	time->tm_mon = bcd2bin(time->tm_mon);
	time->tm_year = bcd2bin(time->tm_year);
	p.century = bcd2bin(p.century);

	if (p.century > 19)
		time->tm_year += (p.century - 19) * 100;

	// Two-digit years 00-69 are 2000-2069.
	if (time->tm_year <= 69)
		time->tm_year += 100;

	time->tm_mon--;
	return 0;
}

// AMD-type chips use register A's bit 4 as a bank select: clear it rather
// than resetting the divider.
static bool apply_amd_register_a_behavior(void)
{
	return boot_cpu_data.x86_vendor == X86_VENDOR_AMD || boot_cpu_data.x86_vendor == X86_VENDOR_HYGON;
}

int mc146818_set_time(struct rtc_time *time)
{
	unsigned long flags;
	unsigned char mon, day, hrs, min, sec;
	unsigned char save_control, save_freq_select;
	unsigned int yrs;
	unsigned char century = 0;
	unsigned char century_reg = rtc_century_register();

	yrs = time->tm_year;
	mon = time->tm_mon + 1;
	day = time->tm_mday;
	hrs = time->tm_hour;
	min = time->tm_min;
	sec = time->tm_sec;

	if (yrs > 255)
		return -EINVAL;

	if (century_reg) {
		century = (yrs + 1900) / 100;
		yrs %= 100;
	} else {
		// Two digits only: 1970-2069.
		if (yrs > 169)
			return -EINVAL;
		if (yrs >= 100)
			yrs -= 100;
	}

	sec = bin2bcd(sec);
	min = bin2bcd(min);
	hrs = bin2bcd(hrs);
	day = bin2bcd(day);
	mon = bin2bcd(mon);
	yrs = bin2bcd(yrs);
	century = bin2bcd(century);

	spin_lock_irqsave(&rtc_lock, flags);
	save_control = CMOS_READ(RTC_REG_B);
	CMOS_WRITE((save_control | RTC_SET), RTC_REG_B);
	save_freq_select = CMOS_READ(RTC_REG_A);
	if (apply_amd_register_a_behavior())
		CMOS_WRITE((save_freq_select & ~RTC_AMD_BANK_SELECT), RTC_REG_A);
	else
		CMOS_WRITE((save_freq_select | RTC_DIV_RESET2), RTC_REG_A);

	CMOS_WRITE(yrs, RTC_YEAR);
	CMOS_WRITE(mon, RTC_MONTH);
	CMOS_WRITE(day, RTC_DAY_OF_MONTH);
	CMOS_WRITE(hrs, RTC_HOURS);
	CMOS_WRITE(min, RTC_MINUTES);
	CMOS_WRITE(sec, RTC_SECONDS);
	if (century_reg)
		CMOS_WRITE(century, century_reg);

	CMOS_WRITE(save_control, RTC_REG_B);
	CMOS_WRITE(save_freq_select, RTC_REG_A);

	spin_unlock_irqrestore(&rtc_lock, flags);
	return 0;
}
