/* The MC146818 ("CMOS") real-time clock's registers and its time protocol. */
#pragma once

#include <vorex/rtc.h>
#include <vorex/spinlock.h>

#define RTC_SECONDS		0x00
#define RTC_MINUTES		0x02
#define RTC_HOURS		0x04
#define RTC_DAY_OF_MONTH	0x07
#define RTC_MONTH		0x08
#define RTC_YEAR		0x09
#define RTC_REG_A		0x0a
#define RTC_REG_B		0x0b

#define RTC_UIP			0x80	/* register A: update in progress */
#define RTC_DIV_RESET2		0x70	/* register A: divider held in reset */
#define RTC_AMD_BANK_SELECT	0x10	/* register A: register bank on AMD-type chips */
#define RTC_SET			0x80	/* register B: updates halted */

/* Serialises every index/data sequence on the CMOS ports. */
extern spinlock_t rtc_lock;

/* The platform's raw register accessors (callers hold rtc_lock). */
unsigned char rtc_cmos_read(unsigned char addr);
void rtc_cmos_write(unsigned char val, unsigned char addr);
#define CMOS_READ(addr) rtc_cmos_read(addr)
#define CMOS_WRITE(val, addr) rtc_cmos_write(val, addr)

/* Run callback (if any) on a second the chip is not updating; false on timeout. */
bool mc146818_avoid_UIP(void (*callback)(unsigned char seconds, void *param), int timeout, void *param);
bool mc146818_does_rtc_work(void);
/* 0, or -ETIMEDOUT with the record cleared. */
int mc146818_get_time(struct rtc_time *time, int timeout);
/* 0, or -EINVAL when the year cannot be stored. */
int mc146818_set_time(struct rtc_time *time);
