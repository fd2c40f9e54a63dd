/* CPU stoppers. */
#pragma once

struct task_struct;

/* What task's CPU stopper is running, when task is a stopper. */
void print_stop_info(const char *log_lvl, struct task_struct *task);
