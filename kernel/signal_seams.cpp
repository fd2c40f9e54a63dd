// Seam: no signals exist yet. No sleeper is ever woken by one, and a fault
// signal has no user task to go to (none runs before user space): it is
// dropped, and every signal counts as unhandled.
#include <vorex/sched/signal.h>

int signal_pending_state(unsigned int state, struct task_struct *p)
{
	return 0;
}

void force_sig(int sig)
{
}

int force_sig_fault(int sig, int code, void __user *addr)
{
	return 0;
}

bool unhandled_signal(struct task_struct *tsk, int sig)
{
	return true;
}
