// Host stand-ins for what the lock code asks of other subsystems: contention
// events are counted per CPU number (tests read them back), a timed sleep yields
// the processor and counts as one tick, and no signals are ever pending.
#include <sched.h>
#include <cstdlib>

#include <trace/events/lock.h>
#include <vorex/sched.h>
#include <vorex/sched/signal.h>
#include <vorex/smp.h>

#include "host_shim.h"

static host_lock_events events[HOST_NR_CPUS];

host_lock_events host_lock_events_get(int cpu)
{
	host_lock_events e;
	e.begin = __atomic_load_n(&events[cpu].begin, __ATOMIC_ACQUIRE);
	e.end = __atomic_load_n(&events[cpu].end, __ATOMIC_ACQUIRE);
	e.last_flags = __atomic_load_n(&events[cpu].last_flags, __ATOMIC_RELAXED);
	e.last_ret = __atomic_load_n(&events[cpu].last_ret, __ATOMIC_RELAXED);
	return e;
}

void host_lock_events_reset()
{
	for (auto &e : events)
		e = {};
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

extern "C" void trace_contention_begin(void *, unsigned int flags)
{
	host_lock_events *e = &events[raw_smp_processor_id()];
	e->last_flags = flags;
	__atomic_fetch_add(&e->begin, 1, __ATOMIC_RELEASE);
}

extern "C" void trace_contention_end(void *, int ret)
{
	host_lock_events *e = &events[raw_smp_processor_id()];
	e->last_ret = ret;
	__atomic_fetch_add(&e->end, 1, __ATOMIC_RELEASE);
}

long schedule_timeout(long timeout)
{
	sched_yield();
	if (timeout == MAX_SCHEDULE_TIMEOUT)
		return timeout;
	return timeout > 0 ? timeout - 1 : 0;
}

int wake_up_process(struct task_struct *) { return 1; }

int signal_pending_state(unsigned int, struct task_struct *) { return 0; }
