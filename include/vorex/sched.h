/*
 * Tasks. Only the initial task exists until the scheduler does: `current`
 * is always it.
 */
#pragma once

#include <vorex/compiler.h>
#include <vorex/types.h>

#define TASK_COMM_LEN 16

/* Per-thread flag word (THREAD_* bit numbers). */
struct thread_info {
	unsigned long flags;
};

#define THREAD_SINGLESTEP	25
#define THREAD_BLOCKSTEP	26

/* The task's trap record: what the last trap or fault signal left. */
struct thread_struct {
	unsigned long cr2;
	unsigned long trap_nr;
	unsigned long error_code;
	/* Single-step bit of the last user debug trap. */
	unsigned long virtual_dr6;
	/* 3 while the task emulates I/O privilege level 3. */
	unsigned long iopl_emul;
	/* Bit 0: the CLI/STI warning was printed for this task. */
	unsigned int iopl_warn;
};

struct task_struct {
	unsigned int flags;
	void *stack;
	pid_t pid;
	pid_t tgid;
	char comm[TASK_COMM_LEN];
	/* Page faults disabled while non-zero (non-faulting copies); nests. */
	int pagefault_disabled;
	unsigned int __state; /* TASK_RUNNING or the sleep state being entered */
	struct thread_struct thread;
	struct thread_info thread_info;
};

extern struct task_struct init_task;

static __always_inline struct task_struct *get_current(void) { return &init_task; }
#define current get_current()

static inline bool test_thread_flag(int flag)
{
	return __atomic_load_n(&current->thread_info.flags, __ATOMIC_RELAXED) & (1UL << flag);
}
static inline void set_thread_flag(int flag)
{
	__atomic_fetch_or(&current->thread_info.flags, 1UL << flag, __ATOMIC_RELAXED);
}
static inline void clear_thread_flag(int flag)
{
	__atomic_fetch_and(&current->thread_info.flags, ~(1UL << flag), __ATOMIC_RELAXED);
}

static inline pid_t task_pid_nr(const struct task_struct *tsk) { return tsk->pid; }
static inline pid_t task_tgid_nr(const struct task_struct *tsk) { return tsk->tgid; }

/* No credentials yet: everything runs as user 0. */
static inline uid_t current_uid_val(void) { return 0; }

/* Task states a sleeper sets before it sleeps. */
#define TASK_RUNNING 0x0
#define TASK_INTERRUPTIBLE 0x1
#define TASK_UNINTERRUPTIBLE 0x2
#define TASK_WAKEKILL 0x100
#define TASK_KILLABLE (TASK_WAKEKILL | TASK_UNINTERRUPTIBLE)

#define __set_current_state(state_value) WRITE_ONCE(current->__state, (state_value))
#define set_current_state(state_value) __atomic_store_n(&current->__state, (state_value), __ATOMIC_SEQ_CST)

#define MAX_SCHEDULE_TIMEOUT __LONG_MAX__

/* Sleeps up to timeout ticks (or until woken); returns the ticks left. */
long schedule_timeout(long timeout);
/* Makes a sleeping task runnable; 1 if it was asleep. */
int wake_up_process(struct task_struct *p);

/* Offers the CPU to other tasks (a no-op until the scheduler exists). */
void cond_resched(void);
