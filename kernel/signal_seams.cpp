// Seam: no signals exist yet, so no sleeper is ever woken by one.
#include <vorex/sched/signal.h>

int signal_pending_state(unsigned int state, struct task_struct *p)
{
	return 0;
}
