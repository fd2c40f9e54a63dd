/* Signals as the rest of the kernel sends and tests them. */
#pragma once

#include <vorex/sched.h>
#include <uapi/asm/signal.h>
#include <uapi/asm-generic/siginfo.h>

#ifndef __user
#define __user
#endif

/* Whether a signal is pending that wakes a sleeper in this state. */
int signal_pending_state(unsigned int state, struct task_struct *p);

/* Queue sig to the current task, unblocked and not ignored. */
void force_sig(int sig);
/* The same with a fault code and address. */
int force_sig_fault(int sig, int code, void __user *addr);
/* The task would take sig's default action (or is the global init). */
bool unhandled_signal(struct task_struct *tsk, int sig);
