/* Workqueues: functions run later, in process context. */
#pragma once

#include <vorex/compiler.h>
#include <vorex/list.h>
#include <vorex/types.h>

struct task_struct;
struct work_struct;
struct workqueue_struct;

typedef void (*work_func_t)(struct work_struct *work);

/* Bit 0 of data: the item is queued and has not started. */
#define WORK_STRUCT_PENDING_BIT 0
#define WORK_CPU_UNBOUND 512

struct work_struct {
	unsigned long data;
	struct list_head entry;
	work_func_t func;
	struct workqueue_struct *wq;
};

/* Delayed work: queued once its delay ends (no timers yet: see the stand-in). */
struct delayed_work {
	struct work_struct work;
	unsigned long delay;
	int cpu;
};

#define __WORK_INITIALIZER(n, f) {.data = 0, .entry = LIST_HEAD_INIT((n).entry), .func = (f), .wq = nullptr}
#define DECLARE_WORK(n, f) struct work_struct n = __WORK_INITIALIZER(n, f)
#define DECLARE_DELAYED_WORK(n, f) \
	struct delayed_work n = {.work = __WORK_INITIALIZER((n).work, f), .delay = 0, .cpu = WORK_CPU_UNBOUND}

static inline void INIT_WORK(struct work_struct *work, work_func_t func)
{
	work->data = 0;
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
	work->wq = nullptr;
}
static inline void INIT_DELAYED_WORK(struct delayed_work *dwork, work_func_t func)
{
	INIT_WORK(&dwork->work, func);
	dwork->delay = 0;
	dwork->cpu = WORK_CPU_UNBOUND;
}
#define INIT_DEFERRABLE_WORK(w, f) INIT_DELAYED_WORK(w, f)

static inline struct delayed_work *to_delayed_work(struct work_struct *work)
{
	return reinterpret_cast<struct delayed_work *>(work);
}

static inline bool work_pending(const struct work_struct *work)
{
	return __atomic_load_n(&work->data, __ATOMIC_RELAXED) & (1UL << WORK_STRUCT_PENDING_BIT);
}
#define delayed_work_pending(w) work_pending(&(w)->work)

/* Flags of alloc_workqueue. */
enum : unsigned int {
	WQ_UNBOUND = 1 << 1,
	WQ_FREEZABLE = 1 << 2,
	WQ_MEM_RECLAIM = 1 << 3,
	WQ_HIGHPRI = 1 << 4,
	WQ_CPU_INTENSIVE = 1 << 5,
	WQ_SYSFS = 1 << 6,
	WQ_POWER_EFFICIENT = 1 << 7,
	WQ_PERCPU = 1 << 8,
};

extern struct workqueue_struct *system_wq;
extern struct workqueue_struct *system_percpu_wq;
extern struct workqueue_struct *system_highpri_wq;
extern struct workqueue_struct *system_long_wq;
extern struct workqueue_struct *system_unbound_wq;
extern struct workqueue_struct *system_dfl_wq;
extern struct workqueue_struct *system_freezable_wq;
extern struct workqueue_struct *system_power_efficient_wq;

extern "C" {
struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...);
void destroy_workqueue(struct workqueue_struct *wq);

/* False when the item was pending already. */
bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work);
bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay);
bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay);

/* Wait until the item (or everything queued on wq before) has run. */
bool flush_work(struct work_struct *work);
bool flush_delayed_work(struct delayed_work *dwork);
void __flush_workqueue(struct workqueue_struct *wq);
void drain_workqueue(struct workqueue_struct *wq);

/* Take the item off its queue if it has not started; wait for it otherwise. */
bool cancel_work(struct work_struct *work);
bool cancel_work_sync(struct work_struct *work);
bool cancel_delayed_work(struct delayed_work *dwork);
bool cancel_delayed_work_sync(struct delayed_work *dwork);
}

#define flush_workqueue(wq) __flush_workqueue(wq)

static inline bool queue_work(struct workqueue_struct *wq, struct work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}
static inline bool queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
static inline bool mod_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	return mod_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
static inline bool schedule_work(struct work_struct *work) { return queue_work(system_wq, work); }
static inline bool schedule_delayed_work(struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(system_wq, dwork, delay);
}

/* The worker's workqueue and work, when task is a worker. */
void print_worker_info(const char *log_lvl, struct task_struct *task);
