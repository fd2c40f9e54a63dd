// The CMOS clock through the platform's wall-clock hooks and the MC146818
// protocol, on QEMU's emulated chip.
#include <acpi/acpi.h>
#include <asm/x86_init.h>
#include <vorex/errno.h>
#include <vorex/mc146818rtc.h>
#include <vorex/rtc.h>
#include <vorex/time.h>

#include "../ktest.h"

void read_persistent_clock64(struct timespec64 *ts);
int update_persistent_clock64(struct timespec64 now);

// QEMU starts its clock at the host's time: some time after this code was
// written, and a valid date.
KTEST(rtc, boot_time_is_plausible)
{
	KT_EXPECT(mc146818_does_rtc_work());
	struct timespec64 ts;
	read_persistent_clock64(&ts);
	KT_EXPECT(ts.tv_sec > 1735689600);	// 2025-01-01
	KT_EXPECT_EQ(ts.tv_nsec, 0);
	struct rtc_time tm;
	KT_ASSERT(mc146818_get_time(&tm, 1000) == 0);
	KT_EXPECT_EQ(rtc_valid_tm(&tm), 0);
	KT_EXPECT(rtc_tm_to_time64(&tm) - ts.tv_sec <= 2);
}

// A time written through the hook reads back (within the second or two
// the clock runs meanwhile); the old time is put back. Years the chip
// cannot hold without a century register are refused untouched.
KTEST(rtc, written_time_reads_back)
{
	struct timespec64 before, now;
	read_persistent_clock64(&before);

	struct timespec64 set = { 1907496000, 999999999 };	// 2030-06-13 08:00:00, nanoseconds ignored
	KT_ASSERT(update_persistent_clock64(set) == 0);
	read_persistent_clock64(&now);
	KT_EXPECT(now.tv_sec >= set.tv_sec && now.tv_sec <= set.tv_sec + 2);

	if (!(acpi_gbl_FADT.header.revision >= 3 && acpi_gbl_FADT.century)) {
		struct timespec64 too_late = { 3155760000LL, 0 };	// 2070-01-01
		KT_EXPECT_EQ(update_persistent_clock64(too_late), -EINVAL);
		read_persistent_clock64(&now);
		KT_EXPECT(now.tv_sec >= set.tv_sec && now.tv_sec <= set.tv_sec + 2);
	}
	KT_EXPECT_EQ(update_persistent_clock64(before), 0);
}
