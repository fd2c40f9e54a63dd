// The battery-backed CMOS clock on the x86 side: the index/data port
// accessors and the platform's wall-clock hooks, read at boot and written
// when the kernel's time is copied to the hardware clock.
#include <asm/io.h>
#include <asm/x86_init.h>
#include <vorex/errno.h>
#include <vorex/mc146818rtc.h>
#include <vorex/printk.h>
#include <vorex/time.h>

#include "x86_init_hooks.h"

#define RTC_PORT_INDEX 0x70
#define RTC_PORT_DATA 0x71

DEFINE_SPINLOCK(rtc_lock);

unsigned char rtc_cmos_read(unsigned char addr)
{
	outb(addr, RTC_PORT_INDEX);
	return inb(RTC_PORT_DATA);
}

void rtc_cmos_write(unsigned char val, unsigned char addr)
{
	outb(addr, RTC_PORT_INDEX);
	outb(val, RTC_PORT_DATA);
}

// A failed read is the epoch, with one error line: boot goes on.
void mach_get_cmos_time(struct timespec64 *now)
{
	struct rtc_time tm;

	if (mc146818_get_time(&tm, 1000)) {
		pr_err("Unable to read current time from RTC\n");
		now->tv_sec = now->tv_nsec = 0;
		return;
	}
	now->tv_sec = rtc_tm_to_time64(&tm);
	now->tv_nsec = 0;
}

// Whole seconds only; a time the clock cannot hold is refused.
int mach_set_cmos_time(const struct timespec64 *now)
{
	unsigned long long nowtime = now->tv_sec;
	struct rtc_time tm;
	int retval;

	rtc_time64_to_tm(nowtime, &tm);
	if (!rtc_valid_tm(&tm)) {
		retval = mc146818_set_time(&tm);
		if (retval)
			printk(KERN_ERR "%s: RTC write failed with error %d\n", __func__, retval);
	} else {
		printk(KERN_ERR "%s: Invalid RTC value: write of %llx to RTC failed\n", __func__, nowtime);
		retval = -EINVAL;
	}
	return retval;
}

void read_persistent_clock64(struct timespec64 *ts)
{
	x86_platform.get_wallclock(ts);
}

int update_persistent_clock64(struct timespec64 now)
{
	return x86_platform.set_wallclock(&now);
}
