/* Busy-waiting delays. */
#pragma once

extern "C" {
void __delay(unsigned long loops);
void __const_udelay(unsigned long xloops);
void __udelay(unsigned long usecs);
void __ndelay(unsigned long nsecs);
}

static inline void udelay(unsigned long usecs)
{
	__udelay(usecs);
}

static inline void ndelay(unsigned long nsecs)
{
	__ndelay(nsecs);
}

static inline void mdelay(unsigned long msecs)
{
	while (msecs--)
		__udelay(1000);
}
