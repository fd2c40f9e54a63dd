/*
 * What the per-CPU allocator takes from the sleeping lock, the workqueues
 * and the kernel virtual-area allocator.
 */
#pragma once

#include <vorex/types.h>

#if __has_include(<vorex/mutex.h>)
#include <vorex/mutex.h>
#else
/* One CPU, no scheduler: a sleeping lock is a held flag. */
#include <vorex/bug.h>
struct mutex {
	int locked;
};
#define DEFINE_MUTEX(name) struct mutex name = { 0 }
static inline void mutex_lock(struct mutex *m)
{
	BUG_ON(m->locked);
	m->locked = 1;
}
static inline int mutex_lock_killable(struct mutex *m)
{
	mutex_lock(m);
	return 0;
}
static inline void mutex_unlock(struct mutex *m) { m->locked = 0; }
#endif

#include <vorex/workqueue.h>
#ifndef DECLARE_WORK
/* No workqueues: queued work runs when it is flushed. */
struct work_struct;
typedef void (*work_func_t)(struct work_struct *work);
struct work_struct {
	work_func_t func;
	bool pending;
};
struct workqueue_struct;
#define DECLARE_WORK(n, f) struct work_struct n = { (f), false }
#define system_unbound_wq ((struct workqueue_struct *)nullptr)
static inline bool queue_work(struct workqueue_struct *, struct work_struct *work)
{
	if (work->pending)
		return false;
	work->pending = true;
	return true;
}
static inline bool flush_work(struct work_struct *work)
{
	if (!work->pending)
		return false;
	work->pending = false;
	work->func(work);
	return true;
}
#endif

#include <asm/tlbflush.h>
#include <vorex/vmalloc.h>

#include "vmalloc_pgtable.h"

#include <vorex/slab.h>
