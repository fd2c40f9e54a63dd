/*
 * IRQ work: a callback that code running where almost nothing is allowed
 * (NMI, hard interrupts, scheduler locks held) asks to run soon, in
 * interrupt context, on the same CPU.
 */
#pragma once

#include <vorex/atomic.h>
#include <vorex/llist.h>
#include <vorex/types.h>

struct task_struct;

enum : unsigned int {
	IRQ_WORK_PENDING = 0x1,  /* queued, not yet started */
	IRQ_WORK_BUSY = 0x2,     /* queued or running */
	IRQ_WORK_CLAIMED = 0x3,  /* IRQ_WORK_PENDING | IRQ_WORK_BUSY */
	IRQ_WORK_LAZY = 0x4,     /* no self-interrupt needed: runs from the tick */
	IRQ_WORK_HARD_IRQ = 0x8, /* must run in hard-interrupt context */
};

/* Type bits of a cross-CPU call node that carries IRQ work. */
#define CSD_TYPE_IRQ_WORK 0x20

/* The cross-CPU call node an IRQ work item travels in. */
struct __call_single_node {
	struct llist_node llist;
	atomic_t a_flags;
	u16 src, dst;
};

/* One waiting task. */
struct rcuwait {
	struct task_struct *task;
};

struct irq_work {
	struct __call_single_node node;
	void (*func)(struct irq_work *work);
	struct rcuwait irqwait;
};

#define IRQ_WORK_INIT_FLAGS(_func, _flags)                          \
	{                                                           \
		.node = {.llist = {nullptr}, .a_flags = {(_flags)}, .src = 0, .dst = 0}, \
		.func = (_func), .irqwait = {nullptr},              \
	}
#define IRQ_WORK_INIT(_func) IRQ_WORK_INIT_FLAGS(_func, 0)
#define IRQ_WORK_INIT_LAZY(_func) IRQ_WORK_INIT_FLAGS(_func, IRQ_WORK_LAZY)
#define IRQ_WORK_INIT_HARD(_func) IRQ_WORK_INIT_FLAGS(_func, IRQ_WORK_HARD_IRQ)

static inline void init_irq_work(struct irq_work *work, void (*func)(struct irq_work *))
{
	*work = (struct irq_work)IRQ_WORK_INIT(func);
}

static inline bool irq_work_is_pending(struct irq_work *work)
{
	return atomic_read(&work->node.a_flags) & IRQ_WORK_PENDING;
}

static inline bool irq_work_is_busy(struct irq_work *work)
{
	return atomic_read(&work->node.a_flags) & IRQ_WORK_BUSY;
}

extern "C" {
/* Queue on this CPU; false when it was already pending. */
bool irq_work_queue(struct irq_work *work);
/* Queue on the given CPU; false when it was already pending. */
bool irq_work_queue_on(struct irq_work *work, int cpu);
/* Run this CPU's queued work (interrupts disabled). */
void irq_work_run(void);
/* Run one item. */
void irq_work_single(void *arg);
/* Wait until the item is neither queued nor running. */
void irq_work_sync(struct irq_work *work);
}

/* Raises the architecture's IRQ-work interrupt on this CPU. */
void arch_irq_work_raise(void);

/*
 * Stand-in for the IRQ-work interrupt and the tick until they exist (see
 * kernel/irq_work_seams.cpp): run this CPU's queued work now, unless the
 * CPU is in NMI context or a printk-safe or deferred section.
 */
void irq_work_run_seam(void);
