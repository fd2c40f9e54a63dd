// Seam: sleepers do not sleep yet (their timed sleep spins, see
// kernel/time/timer_seams.cpp), so waking one only marks it running.
#include <vorex/sched.h>

int wake_up_process(struct task_struct *p)
{
	if (READ_ONCE(p->__state) == TASK_RUNNING)
		return 0;
	WRITE_ONCE(p->__state, TASK_RUNNING);
	return 1;
}
