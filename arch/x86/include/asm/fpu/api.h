/* FPU state as the trap handlers ask for it. */
#pragma once

struct task_struct;

/* Saves the task's live FPU registers to its state buffer. */
void fpu_sync_fpstate(struct task_struct *task);
/* si_code of an x87 (16) or SIMD (19) exception from the saved state; 0: spurious. */
int fpu__exception_code(struct task_struct *task, int trap_nr);
