/*
 * Requesting interrupt lines: actions, request flags, enable/disable nesting,
 * synchronisation with running handlers, wake sources and affinity.
 */
#pragma once

#include <vorex/irqreturn.h>
#include <vorex/kref.h>
#include <vorex/percpu.h>
#include <vorex/types.h>
#include <vorex/workqueue.h>

struct task_struct;
struct proc_dir_entry;
struct cpumask;
struct irq_desc;
struct irq_data;
struct irq_affinity_notify;
struct irq_affinity_desc;

/* Request flags (the low four bits are a trigger type, 0 = keep the line's). */
#define IRQ_REQ_TRIGGER_MASK 0xfUL
#define IRQ_REQ_SHARED 0x80UL
#define IRQ_REQ_PROBE_SHARED 0x100UL
#define IRQ_REQ_TIMER 0x200UL
#define IRQ_REQ_PERCPU 0x400UL
#define IRQ_REQ_NOBALANCING 0x800UL
#define IRQ_REQ_IRQPOLL 0x1000UL
#define IRQ_REQ_ONESHOT 0x2000UL
#define IRQ_REQ_NO_SUSPEND 0x4000UL
#define IRQ_REQ_FORCE_RESUME 0x8000UL
#define IRQ_REQ_NO_THREAD 0x10000UL
#define IRQ_REQ_EARLY_RESUME 0x20000UL
#define IRQ_REQ_COND_SUSPEND 0x40000UL
#define IRQ_REQ_NO_AUTOEN 0x80000UL
#define IRQ_REQ_NO_DEBUG 0x100000UL
#define IRQ_REQ_COND_ONESHOT 0x200000UL

/* The per-CPU timer request. */
#define IRQ_REQ_TIMER_PERCPU (IRQ_REQ_TIMER | IRQ_REQ_NO_SUSPEND | IRQ_REQ_NO_THREAD)
static_assert(IRQ_REQ_TIMER_PERCPU == 0x14200);

/* The "not connected" interrupt number. */
#define IRQ_NOTCONNECTED (1U << 31)

/* Thread flag bit numbers in irqaction::thread_flags. */
enum {
	IRQTF_RUNTHREAD = 0,
	IRQTF_WARNED = 1,
	IRQTF_AFFINITY = 2,
	IRQTF_FORCED_THREAD = 3,
	IRQTF_READY = 4,
	IRQTF_EXIT_WORK = 5,
};

/* Results of request_any_context_irq. */
enum {
	IRQC_IS_HARDIRQ = 0,
	IRQC_IS_NESTED = 1,
};

typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

/* One handler installed on a line; several may share it. */
struct irqaction {
	irq_handler_t handler;
	void *dev_id;
	void __percpu *percpu_dev_id;
	struct irqaction *next;
	irq_handler_t thread_fn;
	struct task_struct *thread;
	struct irqaction *secondary;
	unsigned int irq;
	unsigned int flags;
	unsigned long thread_flags;
	unsigned long thread_mask;
	const char *name;
	struct proc_dir_entry *dir;
	struct callback_head thread_dtor;
};

/* Built-in primary handlers. */
irqreturn_t no_action(int cpl, void *dev_id);
irqreturn_t irq_default_primary_handler(int irq, void *dev_id);
irqreturn_t irq_nested_primary_handler(int irq, void *dev_id);
irqreturn_t irq_forced_secondary_handler(int irq, void *dev_id);

/* Requesting and freeing. */
[[nodiscard]] int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
				       unsigned long irqflags, const char *devname, void *dev_id);

[[nodiscard]] static inline int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
					    const char *name, void *dev)
{
	return request_threaded_irq(irq, handler, nullptr, flags, name, dev);
}

[[nodiscard]] int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
					  const char *name, void *dev_id);
[[nodiscard]] int __request_percpu_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
				       const char *devname, void __percpu *percpu_dev_id);

[[nodiscard]] static inline int request_percpu_irq(unsigned int irq, irq_handler_t handler, const char *devname,
						   void __percpu *percpu_dev_id)
{
	return __request_percpu_irq(irq, handler, 0, devname, percpu_dev_id);
}

int setup_percpu_irq(unsigned int irq, struct irqaction *act);
bool can_request_irq(unsigned int irq, unsigned long irqflags);

const char *free_irq(unsigned int irq, void *dev_id);
void free_percpu_irq(unsigned int irq, void __percpu *percpu_dev_id);

/* NMI lines. */
[[nodiscard]] int request_nmi(unsigned int irq, irq_handler_t handler, unsigned long irqflags, const char *name,
			      void *dev_id);
[[nodiscard]] int request_percpu_nmi(unsigned int irq, irq_handler_t handler, const char *name,
				     void __percpu *dev_id);
int prepare_percpu_nmi(unsigned int irq);
void teardown_percpu_nmi(unsigned int irq);
const char *free_nmi(unsigned int irq, void *dev_id);
void free_percpu_nmi(unsigned int irq, void __percpu *percpu_dev_id);

/* Nested disable counting. */
void disable_irq_nosync(unsigned int irq);
bool disable_hardirq(unsigned int irq);
void disable_irq(unsigned int irq);
void enable_irq(unsigned int irq);
void disable_percpu_irq(unsigned int irq);
void enable_percpu_irq(unsigned int irq, unsigned int type);
bool irq_percpu_is_enabled(unsigned int irq);

static inline void disable_nmi_nosync(unsigned int irq) { disable_irq_nosync(irq); }
static inline void enable_nmi(unsigned int irq) { enable_irq(irq); }
static inline void enable_percpu_nmi(unsigned int irq, unsigned int type) { enable_percpu_irq(irq, type); }
static inline void disable_percpu_nmi(unsigned int irq) { disable_percpu_irq(irq); }

/* Waiting for running handlers. */
bool synchronize_hardirq(unsigned int irq);
void synchronize_irq(unsigned int irq);

void irq_wake_thread(unsigned int irq, void *dev_id);
int irq_set_parent(int irq, int parent_irq);

/* Wake sources. */
int irq_set_irq_wake(unsigned int irq, unsigned int on);
static inline int enable_irq_wake(unsigned int irq) { return irq_set_irq_wake(irq, 1); }
static inline int disable_irq_wake(unsigned int irq) { return irq_set_irq_wake(irq, 0); }

/* Chip state of a line (which: pending, active, masked or line level). */
enum irqchip_irq_state : int;
int irq_get_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool *state);
int irq_set_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool val);
int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info);

/* Affinity. */
struct irq_affinity_notify {
	unsigned int irq;
	struct kref kref;
	struct work_struct work;
	void (*notify)(struct irq_affinity_notify *notify, const struct cpumask *mask);
	void (*release)(struct kref *ref);
};

int __irq_set_affinity(unsigned int irq, const struct cpumask *mask, bool force);
static inline int irq_set_affinity(unsigned int irq, const struct cpumask *cpumask)
{
	return __irq_set_affinity(irq, cpumask, false);
}
static inline int irq_force_affinity(unsigned int irq, const struct cpumask *cpumask)
{
	return __irq_set_affinity(irq, cpumask, true);
}
int irq_can_set_affinity(unsigned int irq);
bool irq_can_set_affinity_usr(unsigned int irq);
int __irq_apply_affinity_hint(unsigned int irq, const struct cpumask *m, bool setaffinity);
static inline int irq_set_affinity_and_hint(unsigned int irq, const struct cpumask *m)
{
	return __irq_apply_affinity_hint(irq, m, true);
}
static inline int irq_update_affinity_hint(unsigned int irq, const struct cpumask *m)
{
	return __irq_apply_affinity_hint(irq, m, false);
}
int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify);
int irq_update_affinity_desc(unsigned int irq, struct irq_affinity_desc *affinity);

/* Affinity from the descriptor-lock holders (chip code, vector moves). */
int irq_set_affinity_locked(struct irq_data *data, const struct cpumask *cpumask, bool force);
int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force);
bool irq_can_move_in_process_context(struct irq_data *data);
void __irq_move_irq(struct irq_data *data);
void irq_move_masked_irq(struct irq_data *data);

/*
 * Calls of the interrupt core into request, replay, spurious detection and
 * affinity set-up (the descriptor lock held unless noted).
 */
int irq_setup_affinity(struct irq_desc *desc);
void __irq_wake_thread(struct irq_desc *desc, struct irqaction *action);
/* Flow handlers, lock dropped: the or-ed handler results of one delivery. */
void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret);
int check_irq_resend(struct irq_desc *desc, bool inject);
void clear_irq_resend(struct irq_desc *desc);
void irq_resend_init(struct irq_desc *desc);
bool __synchronize_hardirq(struct irq_desc *desc, bool sync_chip);
/* The "noirqdebug" switch: new lines get no spurious detection. */
extern bool noirqdebug;
/* The CPU running the current misrouted-interrupt poll. */
extern unsigned int irq_poll_cpu;
