// Seam: the x86 time set-up, until the time issue builds it. Its late hook
// chooses and sets up the interrupt mode; the timer set-up (HPET or PIT,
// APIC timer calibration, TSC) will run between the two steps.
#include <asm/x86_init.h>
#include <vorex/compiler.h>
#include <vorex/init.h>

#include "../../../init/main_seams.h"

static void __init x86_late_time_init(void)
{
	x86_init.irqs.intr_mode_select();
	x86_init.irqs.intr_mode_init();
}

__weak void __init time_init(void)
{
	late_time_init = x86_late_time_init;
}
