// Seam: delays are not calibrated yet (no timer exists to measure
// loops_per_jiffy). A fixed number of PAUSE iterations per microsecond
// stands in; waits are only roughly as long as asked.
#include <asm/special_insns.h>
#include <vorex/compiler.h>
#include <vorex/delay.h>

static constexpr unsigned long SEAM_LOOPS_PER_USEC = 16;

__weak void __delay(unsigned long loops)
{
	while (loops--)
		cpu_relax();
}

__weak void __udelay(unsigned long usecs)
{
	__delay(usecs * SEAM_LOOPS_PER_USEC + 1);
}

__weak void __const_udelay(unsigned long xloops)
{
	// xloops is a 32.32 fixed-point number of seconds.
	__udelay((xloops * 1000000UL) >> 32);
}

__weak void __ndelay(unsigned long nsecs)
{
	__udelay(nsecs / 1000 + 1);
}
