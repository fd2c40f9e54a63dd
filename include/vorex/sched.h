/*
 * Tasks. Only the initial task exists until the scheduler does: `current`
 * is always it.
 */
#pragma once

#include <vorex/compiler.h>
#include <vorex/types.h>

#define TASK_COMM_LEN 16

struct task_struct {
	unsigned int flags;
	void *stack;
	pid_t pid;
	pid_t tgid;
	char comm[TASK_COMM_LEN];
	/* Page faults disabled while non-zero (non-faulting copies); nests. */
	int pagefault_disabled;
};

extern struct task_struct init_task;

static __always_inline struct task_struct *get_current(void) { return &init_task; }
#define current get_current()

static inline pid_t task_pid_nr(const struct task_struct *tsk) { return tsk->pid; }
static inline pid_t task_tgid_nr(const struct task_struct *tsk) { return tsk->tgid; }

/* No credentials yet: everything runs as user 0. */
static inline uid_t current_uid_val(void) { return 0; }
