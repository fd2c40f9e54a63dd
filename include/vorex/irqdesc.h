/*
 * The interrupt descriptor: one per existing interrupt number, holding the
 * top-level chip data, the flow handler, the installed actions and the
 * counters.
 */
#pragma once

#include <vorex/container_of.h>
#include <vorex/irq.h>
#include <vorex/irq_work.h>
#include <vorex/kobject.h>
#include <vorex/mutex.h>
#include <vorex/percpu.h>
#include <vorex/spinlock.h>
#include <vorex/types.h>
#include <vorex/wait.h>

struct irq_affinity_notify;
struct proc_dir_entry;
struct module;
struct irq_desc;
struct irq_domain;

/* Per-CPU delivery counter of one descriptor. */
struct irqstat {
	unsigned int cnt;
};

/* Redirection of a demultiplexed interrupt to a CPU of its affinity. */
struct irq_redirect {
	struct irq_work work;
	unsigned int target_cpu;
};

struct irq_desc {
	struct irq_common_data irq_common_data;
	struct irq_data irq_data;
	struct irqstat __percpu *kstat_irqs;
	irq_flow_handler_t handle_irq;
	struct irqaction *action;
	unsigned int status_use_accessors;
	unsigned int core_internal_state__do_not_mess_with_it;
	unsigned int depth;
	unsigned int wake_depth;
	unsigned int tot_count;
	unsigned int irq_count;
	unsigned long last_unhandled;
	unsigned int irqs_unhandled;
	atomic_t threads_handled;
	int threads_handled_last;
	raw_spinlock_t lock;
	struct cpumask *percpu_enabled;
	const struct cpumask *percpu_affinity;
	struct irq_redirect redirect;
	const struct cpumask *affinity_hint;
	struct irq_affinity_notify *affinity_notify;
	cpumask_t pending_mask;
	unsigned long threads_oneshot;
	atomic_t threads_active;
	wait_queue_head_t wait_for_threads;
	unsigned int nr_actions;
	unsigned int no_suspend_depth;
	unsigned int cond_suspend_depth;
	unsigned int force_resume_depth;
	struct proc_dir_entry *dir;
	struct rcu_head rcu;
	struct kobject kobj;
	struct mutex request_mutex;
	int parent_irq;
	struct module *owner;
	const char *name;
	struct hlist_node resend_node;
};

static inline unsigned int irq_desc_kstat_cpu(struct irq_desc *desc, unsigned int cpu)
{
	return desc->kstat_irqs ? per_cpu_ptr(desc->kstat_irqs, cpu)->cnt : 0;
}

static inline struct irq_desc *irq_data_to_desc(struct irq_data *data)
{
	return container_of(data->common, &irq_desc::irq_common_data);
}

static inline unsigned int irq_desc_get_irq(struct irq_desc *desc) { return desc->irq_data.irq; }
static inline struct irq_data *irq_desc_get_irq_data(struct irq_desc *desc) { return &desc->irq_data; }
static inline struct irq_chip *irq_desc_get_chip(struct irq_desc *desc) { return desc->irq_data.chip; }
static inline void *irq_desc_get_chip_data(struct irq_desc *desc) { return desc->irq_data.chip_data; }
static inline void *irq_desc_get_handler_data(struct irq_desc *desc)
{
	return desc->irq_common_data.handler_data;
}

/* Runs the descriptor's flow handler (the architecture's entry path). */
static inline void generic_handle_irq_desc(struct irq_desc *desc) { desc->handle_irq(desc); }

extern int handle_irq_desc(struct irq_desc *desc);
extern int generic_handle_irq(unsigned int irq);
extern int generic_handle_irq_safe(unsigned int irq);
extern int generic_handle_domain_irq(struct irq_domain *domain, irq_hw_number_t hwirq);
extern int generic_handle_domain_irq_safe(struct irq_domain *domain, irq_hw_number_t hwirq);
extern int generic_handle_domain_nmi(struct irq_domain *domain, irq_hw_number_t hwirq);
extern bool generic_handle_demux_domain_irq(struct irq_domain *domain, irq_hw_number_t hwirq);

static inline bool irq_desc_has_action(struct irq_desc *desc) { return desc && desc->action != nullptr; }
extern bool irq_has_action(unsigned int irq);
extern bool irq_check_status_bit(unsigned int irq, unsigned int bitmask);

static inline bool irq_balancing_disabled(unsigned int irq)
{
	return irq_check_status_bit(irq, IRQ_NO_BALANCING_MASK);
}
static inline bool irq_is_percpu(unsigned int irq) { return irq_check_status_bit(irq, IRQ_PER_CPU); }
static inline bool irq_is_percpu_devid(unsigned int irq) { return irq_check_status_bit(irq, IRQ_PER_CPU_DEVID); }

static inline void irq_set_handler_locked(struct irq_data *data, irq_flow_handler_t handler)
{
	irq_data_to_desc(data)->handle_irq = handler;
}
static inline void irq_set_chip_handler_name_locked(struct irq_data *data, const struct irq_chip *chip,
						    irq_flow_handler_t handler, const char *name)
{
	struct irq_desc *desc = irq_data_to_desc(data);

	desc->handle_irq = handler;
	desc->name = name;
	data->chip = const_cast<struct irq_chip *>(chip);
}

/* Sparse lock: keeps numbers from vanishing while held. */
extern void irq_lock_sparse(void);
extern void irq_unlock_sparse(void);

/* Statistics. */
extern void kstat_incr_irq_this_cpu(unsigned int irq);
extern unsigned int kstat_irqs_cpu(unsigned int irq, int cpu);
extern unsigned int kstat_irqs_usr(unsigned int irq);

/* Boot set-up, called once from start_kernel. */
extern "C" void early_irq_init(void);

/* The affinity of descriptors that bring none of their own. */
extern struct cpumask irq_default_affinity;
