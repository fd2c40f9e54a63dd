/* Workqueues. */
#pragma once

struct task_struct;

/* The worker's workqueue and work, when task is a worker. */
void print_worker_info(const char *log_lvl, struct task_struct *task);
