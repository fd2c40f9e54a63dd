// Workqueues until worker threads exist.
//
// Seam: queueing records the item on its queue and never runs it in the
// queue call, so code that queues work while holding a lock the work takes
// (a drain queued under a mutex, say) cannot deadlock. Work runs when
// somebody waits for it: flush_work, flush_delayed_work, flush_workqueue
// and drain_workqueue run it in the caller, in process context. Delays are
// not timed (no timers yet): a delayed item is queued at once and runs at
// the next flush. No task is a worker.
#include <vorex/compiler.h>
#include <vorex/errno.h>
#include <vorex/slab.h>
#include <vorex/spinlock.h>
#include <vorex/sprintf.h>
#include <vorex/workqueue.h>

#include <cstdarg>

struct workqueue_struct {
	struct list_head pending; /* queued items, oldest first */
	unsigned int flags;
	bool allocated;
	char name[24];
};

static DEFINE_RAW_SPINLOCK(wq_seam_lock);

#define SEAM_WQ(var, wqname)                                                                      \
	static struct workqueue_struct var##_struct = {                                           \
		.pending = LIST_HEAD_INIT(var##_struct.pending), .flags = 0, .allocated = false, .name = wqname}; \
	struct workqueue_struct *var = &var##_struct

SEAM_WQ(system_wq, "events");
SEAM_WQ(system_percpu_wq, "events_percpu");
SEAM_WQ(system_highpri_wq, "events_highpri");
SEAM_WQ(system_long_wq, "events_long");
SEAM_WQ(system_unbound_wq, "events_unbound");
SEAM_WQ(system_dfl_wq, "events_dfl");
SEAM_WQ(system_freezable_wq, "events_freezable");
SEAM_WQ(system_power_efficient_wq, "events_power_efficient");

extern "C" struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	struct workqueue_struct *wq = static_cast<struct workqueue_struct *>(kzalloc(sizeof(*wq), GFP_KERNEL));
	va_list args;

	(void)max_active;
	if (!wq)
		return nullptr;
	INIT_LIST_HEAD(&wq->pending);
	wq->flags = flags;
	wq->allocated = true;
	va_start(args, max_active);
	vsnprintf(wq->name, sizeof(wq->name), fmt, args);
	va_end(args);
	return wq;
}

extern "C" void destroy_workqueue(struct workqueue_struct *wq)
{
	drain_workqueue(wq);
	if (wq->allocated)
		kfree(wq);
}

// Sets the pending bit; false when it was set already.
static bool work_claim(struct work_struct *work)
{
	return !(__atomic_fetch_or(&work->data, 1UL << WORK_STRUCT_PENDING_BIT, __ATOMIC_SEQ_CST) &
		 (1UL << WORK_STRUCT_PENDING_BIT));
}

extern "C" bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	unsigned long flags;

	(void)cpu;
	if (!work_claim(work))
		return false;
	raw_spin_lock_irqsave(&wq_seam_lock, flags);
	work->wq = wq;
	list_add_tail(&work->entry, &wq->pending);
	raw_spin_unlock_irqrestore(&wq_seam_lock, flags);
	return true;
}

extern "C" bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
				      unsigned long delay)
{
	dwork->delay = delay;
	dwork->cpu = cpu;
	return queue_work_on(cpu, wq, &dwork->work);
}

// Takes a pending item off its queue; true when it was pending.
static bool work_unqueue(struct work_struct *work)
{
	unsigned long flags;
	bool was_pending = false;

	raw_spin_lock_irqsave(&wq_seam_lock, flags);
	if (work_pending(work) && !list_empty(&work->entry)) {
		list_del_init(&work->entry);
		__atomic_and_fetch(&work->data, ~(1UL << WORK_STRUCT_PENDING_BIT), __ATOMIC_SEQ_CST);
		was_pending = true;
	}
	raw_spin_unlock_irqrestore(&wq_seam_lock, flags);
	return was_pending;
}

extern "C" bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
				    unsigned long delay)
{
	bool was_pending = work_unqueue(&dwork->work);

	queue_delayed_work_on(cpu, wq, dwork, delay);
	return was_pending;
}

// The pending bit clears before the function runs: it may queue itself again.
static void work_run(struct work_struct *work)
{
	work->func(work);
}

extern "C" bool flush_work(struct work_struct *work)
{
	if (!work_unqueue(work))
		return false;
	work_run(work);
	return true;
}

extern "C" bool flush_delayed_work(struct delayed_work *dwork)
{
	return flush_work(&dwork->work);
}

// Runs what is queued on wq now; items queued meanwhile wait for the next flush.
static bool wq_run_queued(struct workqueue_struct *wq)
{
	LIST_HEAD(batch);
	unsigned long flags;
	bool ran = false;

	raw_spin_lock_irqsave(&wq_seam_lock, flags);
	list_splice_init(&wq->pending, &batch);
	raw_spin_unlock_irqrestore(&wq_seam_lock, flags);

	while (!list_empty(&batch)) {
		struct work_struct *work = list_first_entry(&batch, &work_struct::entry);

		raw_spin_lock_irqsave(&wq_seam_lock, flags);
		list_del_init(&work->entry);
		__atomic_and_fetch(&work->data, ~(1UL << WORK_STRUCT_PENDING_BIT), __ATOMIC_SEQ_CST);
		raw_spin_unlock_irqrestore(&wq_seam_lock, flags);
		work_run(work);
		ran = true;
	}
	return ran;
}

extern "C" void __flush_workqueue(struct workqueue_struct *wq)
{
	wq_run_queued(wq);
}

extern "C" void drain_workqueue(struct workqueue_struct *wq)
{
	while (wq_run_queued(wq))
		;
}

extern "C" bool cancel_work(struct work_struct *work)
{
	return work_unqueue(work);
}

// With one CPU and no workers the item cannot be running elsewhere.
extern "C" bool cancel_work_sync(struct work_struct *work)
{
	return work_unqueue(work);
}

extern "C" bool cancel_delayed_work(struct delayed_work *dwork)
{
	return work_unqueue(&dwork->work);
}

extern "C" bool cancel_delayed_work_sync(struct delayed_work *dwork)
{
	return work_unqueue(&dwork->work);
}

__weak void print_worker_info(const char *log_lvl, struct task_struct *task)
{
}
