// Seam: no timers and no scheduler yet. A timed sleep spins briefly and
// counts as one tick gone, so a waiter rechecks its condition (something on
// this CPU, such as an interrupt handler, may have woken it) and a time
// limit in ticks still runs out.
#include <asm/special_insns.h>
#include <vorex/sched.h>

long schedule_timeout(long timeout)
{
	for (int i = 0; i < 1000; i++)
		cpu_relax();
	__set_current_state(TASK_RUNNING);
	if (timeout == MAX_SCHEDULE_TIMEOUT)
		return timeout;
	return timeout > 0 ? timeout - 1 : 0;
}
