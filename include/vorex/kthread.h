/* Kernel threads. */
#pragma once

#include <vorex/compiler.h>

struct task_struct;

/* A new thread, created stopped, running threadfn(data); an error pointer on failure. */
__printf(4, 5) struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
							  const char namefmt[], ...);
#ifndef NUMA_NO_NODE
#define NUMA_NO_NODE (-1)
#endif
#define kthread_create(threadfn, data, namefmt, ...) \
	kthread_create_on_node(threadfn, data, NUMA_NO_NODE, namefmt, ##__VA_ARGS__)

/* Stops a thread and drops the reference its creator kept; the thread's result. */
int kthread_stop_put(struct task_struct *k);
