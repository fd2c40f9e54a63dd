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

// Seam: the timer wheel does not exist yet. A queued timer is marked
// pending and never runs (no tick drives it); taking it off clears the mark.
#include <vorex/timer.h>

static struct hlist_node timer_queued_mark;

__weak void add_timer_on(struct timer_list *timer, int cpu)
{
	timer->entry.pprev = &timer_queued_mark.next;
	timer->flags = (timer->flags & ~TIMER_CPUMASK) | static_cast<u32>(cpu);
}

__weak int try_to_del_timer_sync(struct timer_list *timer)
{
	bool was = timer_pending(timer);

	timer->entry.pprev = nullptr;
	return was ? 1 : 0;
}
