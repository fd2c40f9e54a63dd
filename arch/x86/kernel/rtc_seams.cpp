// Seam: CMOS real-time-clock register access until the RTC code exists:
// the index at port 0x70, the data at 0x71 (callers hold the RTC lock).
#include <asm/io.h>
#include <vorex/compiler.h>

__weak unsigned char rtc_cmos_read(unsigned char addr)
{
	outb(addr, 0x70);
	return inb(0x71);
}

__weak void rtc_cmos_write(unsigned char val, unsigned char addr)
{
	outb(addr, 0x70);
	outb(val, 0x71);
}
