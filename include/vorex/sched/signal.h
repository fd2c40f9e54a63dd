/* Signal tests for sleepers. */
#pragma once

#include <vorex/sched.h>

/* Whether a signal is pending that wakes a sleeper in this state. */
int signal_pending_state(unsigned int state, struct task_struct *p);
