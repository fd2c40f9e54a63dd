/*
 * Interrupt chips, per-level interrupt data and the flow handlers that drive
 * a chip around the handlers installed on a line.
 */
#pragma once

#include <vorex/compiler.h>
#include <vorex/cpumask.h>
#include <vorex/irqnr.h>
#include <vorex/types.h>

struct irq_desc;
struct irq_domain;
struct irq_chip;
struct irqaction;
struct msi_desc;
struct msi_msg;
struct seq_file;
struct module;

typedef void (*irq_flow_handler_t)(struct irq_desc *desc);

/* Trigger types (low four bits of the settings and state words). */
inline constexpr unsigned int IRQ_TYPE_NONE = 0x00000000;
inline constexpr unsigned int IRQ_TYPE_EDGE_RISING = 0x00000001;
inline constexpr unsigned int IRQ_TYPE_EDGE_FALLING = 0x00000002;
inline constexpr unsigned int IRQ_TYPE_EDGE_BOTH = IRQ_TYPE_EDGE_FALLING | IRQ_TYPE_EDGE_RISING;
inline constexpr unsigned int IRQ_TYPE_LEVEL_HIGH = 0x00000004;
inline constexpr unsigned int IRQ_TYPE_LEVEL_LOW = 0x00000008;
inline constexpr unsigned int IRQ_TYPE_LEVEL_MASK = IRQ_TYPE_LEVEL_LOW | IRQ_TYPE_LEVEL_HIGH;
inline constexpr unsigned int IRQ_TYPE_SENSE_MASK = 0x0000000f;
inline constexpr unsigned int IRQ_TYPE_DEFAULT = IRQ_TYPE_SENSE_MASK;

/* Settings word of a descriptor (status_use_accessors). */
inline constexpr unsigned int IRQ_LEVEL = 1u << 8;
inline constexpr unsigned int IRQ_PER_CPU = 1u << 9;
inline constexpr unsigned int IRQ_NOPROBE = 1u << 10;
inline constexpr unsigned int IRQ_NOREQUEST = 1u << 11;
inline constexpr unsigned int IRQ_NOAUTOEN = 1u << 12;
inline constexpr unsigned int IRQ_NO_BALANCING = 1u << 13;
inline constexpr unsigned int IRQ_NESTED_THREAD = 1u << 15;
inline constexpr unsigned int IRQ_NOTHREAD = 1u << 16;
inline constexpr unsigned int IRQ_PER_CPU_DEVID = 1u << 17;
inline constexpr unsigned int IRQ_IS_POLLED = 1u << 18;
inline constexpr unsigned int IRQ_DISABLE_UNLAZY = 1u << 19;
inline constexpr unsigned int IRQ_HIDDEN = 1u << 20;
inline constexpr unsigned int IRQ_NO_DEBUG = 1u << 21;

#define IRQF_MODIFY_MASK                                                                          \
	(IRQ_TYPE_SENSE_MASK | IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOAUTOEN | IRQ_LEVEL |              \
	 IRQ_NO_BALANCING | IRQ_PER_CPU | IRQ_NESTED_THREAD | IRQ_NOTHREAD | IRQ_PER_CPU_DEVID |     \
	 IRQ_IS_POLLED | IRQ_DISABLE_UNLAZY | IRQ_HIDDEN)
static_assert(IRQF_MODIFY_MASK == 0x1fbf0f);

#define IRQ_NO_BALANCING_MASK (IRQ_PER_CPU | IRQ_NO_BALANCING)

/* Results of irq_set_affinity and irq_set_type. */
enum {
	IRQ_SET_MASK_OK = 0,
	IRQ_SET_MASK_OK_NOCOPY = 1,
	IRQ_SET_MASK_OK_DONE = 2,
};

/* Data shared by every level of an interrupt's domain hierarchy. */
struct irq_common_data {
	unsigned int state_use_accessors;
	void *handler_data;
	struct msi_desc *msi_desc;
	cpumask_t affinity;
	cpumask_t effective_affinity;
};

/* Per-level data: one for each chip between the device and the CPU. */
struct irq_data {
	u32 mask;
	unsigned int irq;
	irq_hw_number_t hwirq;
	struct irq_common_data *common;
	struct irq_chip *chip;
	struct irq_domain *domain;
	struct irq_data *parent_data;
	void *chip_data;
};

/* State word (IRQD_*), kept in irq_common_data. */
inline constexpr unsigned int IRQD_TRIGGER_MASK = 0xf;
inline constexpr unsigned int IRQD_SETAFFINITY_PENDING = 1u << 8;
inline constexpr unsigned int IRQD_ACTIVATED = 1u << 9;
inline constexpr unsigned int IRQD_NO_BALANCING = 1u << 10;
inline constexpr unsigned int IRQD_PER_CPU = 1u << 11;
inline constexpr unsigned int IRQD_AFFINITY_SET = 1u << 12;
inline constexpr unsigned int IRQD_LEVEL = 1u << 13;
inline constexpr unsigned int IRQD_WAKEUP_STATE = 1u << 14;
inline constexpr unsigned int IRQD_IRQ_DISABLED = 1u << 16;
inline constexpr unsigned int IRQD_IRQ_MASKED = 1u << 17;
inline constexpr unsigned int IRQD_IRQ_INPROGRESS = 1u << 18;
inline constexpr unsigned int IRQD_WAKEUP_ARMED = 1u << 19;
inline constexpr unsigned int IRQD_FORWARDED_TO_VCPU = 1u << 20;
inline constexpr unsigned int IRQD_AFFINITY_MANAGED = 1u << 21;
inline constexpr unsigned int IRQD_IRQ_STARTED = 1u << 22;
inline constexpr unsigned int IRQD_MANAGED_SHUTDOWN = 1u << 23;
inline constexpr unsigned int IRQD_SINGLE_TARGET = 1u << 24;
inline constexpr unsigned int IRQD_DEFAULT_TRIGGER_SET = 1u << 25;
inline constexpr unsigned int IRQD_CAN_RESERVE = 1u << 26;
inline constexpr unsigned int IRQD_HANDLE_ENFORCE_IRQCTX = 1u << 27;
inline constexpr unsigned int IRQD_AFFINITY_ON_ACTIVATE = 1u << 28;
inline constexpr unsigned int IRQD_IRQ_ENABLED_ON_SUSPEND = 1u << 29;
inline constexpr unsigned int IRQD_RESEND_WHEN_IN_PROGRESS = 1u << 30;

#define __irqd_to_state(d) ((d)->common->state_use_accessors)

#define IRQD_FLAG_ACCESSORS(name, bit)                                                   \
	static inline bool irqd_##name(const struct irq_data *d)                          \
	{                                                                                 \
		return __irqd_to_state(d) & (bit);                                        \
	}                                                                                 \
	static inline void irqd_set_##name(struct irq_data *d) { __irqd_to_state(d) |= (bit); } \
	static inline void irqd_clr_##name(struct irq_data *d) { __irqd_to_state(d) &= ~(bit); }

static inline bool irqd_is_setaffinity_pending(const struct irq_data *d)
{
	return __irqd_to_state(d) & IRQD_SETAFFINITY_PENDING;
}
static inline bool irqd_is_per_cpu(const struct irq_data *d) { return __irqd_to_state(d) & IRQD_PER_CPU; }
static inline bool irqd_can_balance(const struct irq_data *d)
{
	return !(__irqd_to_state(d) & (IRQD_PER_CPU | IRQD_NO_BALANCING));
}
static inline bool irqd_affinity_was_set(const struct irq_data *d)
{
	return __irqd_to_state(d) & IRQD_AFFINITY_SET;
}
static inline void irqd_mark_affinity_was_set(struct irq_data *d) { __irqd_to_state(d) |= IRQD_AFFINITY_SET; }
static inline bool irqd_trigger_type_was_set(const struct irq_data *d)
{
	return __irqd_to_state(d) & IRQD_DEFAULT_TRIGGER_SET;
}
static inline u32 irqd_get_trigger_type(const struct irq_data *d)
{
	return __irqd_to_state(d) & IRQD_TRIGGER_MASK;
}
/* Must only be called inside irq_chip.irq_set_type() functions or from the
 * descriptor set-up code. */
static inline void irqd_set_trigger_type(struct irq_data *d, u32 type)
{
	__irqd_to_state(d) &= ~IRQD_TRIGGER_MASK;
	__irqd_to_state(d) |= type & IRQD_TRIGGER_MASK;
	__irqd_to_state(d) |= IRQD_DEFAULT_TRIGGER_SET;
}
static inline bool irqd_is_level_type(const struct irq_data *d) { return __irqd_to_state(d) & IRQD_LEVEL; }

IRQD_FLAG_ACCESSORS(is_activated, IRQD_ACTIVATED)
IRQD_FLAG_ACCESSORS(is_wakeup_set, IRQD_WAKEUP_STATE)
IRQD_FLAG_ACCESSORS(irq_disabled, IRQD_IRQ_DISABLED)
IRQD_FLAG_ACCESSORS(irq_masked, IRQD_IRQ_MASKED)
IRQD_FLAG_ACCESSORS(irq_inprogress, IRQD_IRQ_INPROGRESS)
IRQD_FLAG_ACCESSORS(is_wakeup_armed, IRQD_WAKEUP_ARMED)
IRQD_FLAG_ACCESSORS(is_forwarded_to_vcpu, IRQD_FORWARDED_TO_VCPU)
IRQD_FLAG_ACCESSORS(affinity_is_managed, IRQD_AFFINITY_MANAGED)
IRQD_FLAG_ACCESSORS(is_started, IRQD_IRQ_STARTED)
IRQD_FLAG_ACCESSORS(is_managed_and_shutdown, IRQD_MANAGED_SHUTDOWN)
IRQD_FLAG_ACCESSORS(is_single_target, IRQD_SINGLE_TARGET)
IRQD_FLAG_ACCESSORS(can_reserve, IRQD_CAN_RESERVE)
IRQD_FLAG_ACCESSORS(is_handle_enforce_irqctx, IRQD_HANDLE_ENFORCE_IRQCTX)
IRQD_FLAG_ACCESSORS(affinity_on_activate, IRQD_AFFINITY_ON_ACTIVATE)
IRQD_FLAG_ACCESSORS(irq_enabled_on_suspend, IRQD_IRQ_ENABLED_ON_SUSPEND)
IRQD_FLAG_ACCESSORS(resend_when_in_progress, IRQD_RESEND_WHEN_IN_PROGRESS)
IRQD_FLAG_ACCESSORS(setaffinity_pending, IRQD_SETAFFINITY_PENDING)
IRQD_FLAG_ACCESSORS(per_cpu, IRQD_PER_CPU)
IRQD_FLAG_ACCESSORS(no_balancing, IRQD_NO_BALANCING)
IRQD_FLAG_ACCESSORS(level, IRQD_LEVEL)
#undef IRQD_FLAG_ACCESSORS

static inline irq_hw_number_t irqd_to_hwirq(const struct irq_data *d) { return d->hwirq; }

/* Readable/writable chip states for irq_get/set_irqchip_state. */
enum irqchip_irq_state : int {
	IRQCHIP_STATE_PENDING = 0,
	IRQCHIP_STATE_ACTIVE = 1,
	IRQCHIP_STATE_MASKED = 2,
	IRQCHIP_STATE_LINE_LEVEL = 3,
};

/* An interrupt controller as the core sees it: a table of operations, each
 * taking the irq_data of the level the chip serves. */
struct irq_chip {
	const char *name;
	unsigned int (*irq_startup)(struct irq_data *data);
	void (*irq_shutdown)(struct irq_data *data);
	void (*irq_enable)(struct irq_data *data);
	void (*irq_disable)(struct irq_data *data);
	void (*irq_ack)(struct irq_data *data);
	void (*irq_mask)(struct irq_data *data);
	void (*irq_mask_ack)(struct irq_data *data);
	void (*irq_unmask)(struct irq_data *data);
	void (*irq_eoi)(struct irq_data *data);
	int (*irq_set_affinity)(struct irq_data *data, const struct cpumask *dest, bool force);
	void (*irq_pre_redirect)(struct irq_data *data);
	int (*irq_retrigger)(struct irq_data *data);
	int (*irq_set_type)(struct irq_data *data, unsigned int flow_type);
	int (*irq_set_wake)(struct irq_data *data, unsigned int on);
	void (*irq_bus_lock)(struct irq_data *data);
	void (*irq_bus_sync_unlock)(struct irq_data *data);
	void (*irq_suspend)(struct irq_data *data);
	void (*irq_resume)(struct irq_data *data);
	void (*irq_pm_shutdown)(struct irq_data *data);
	void (*irq_calc_mask)(struct irq_data *data);
	void (*irq_print_chip)(struct irq_data *data, struct seq_file *p);
	int (*irq_request_resources)(struct irq_data *data);
	void (*irq_release_resources)(struct irq_data *data);
	void (*irq_compose_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	void (*irq_write_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	int (*irq_get_irqchip_state)(struct irq_data *data, enum irqchip_irq_state which, bool *state);
	int (*irq_set_irqchip_state)(struct irq_data *data, enum irqchip_irq_state which, bool state);
	int (*irq_set_vcpu_affinity)(struct irq_data *data, void *vcpu_info);
	void (*ipi_send_single)(struct irq_data *data, unsigned int cpu);
	void (*ipi_send_mask)(struct irq_data *data, const struct cpumask *dest);
	int (*irq_nmi_setup)(struct irq_data *data);
	void (*irq_nmi_teardown)(struct irq_data *data);
	void (*irq_force_complete_move)(struct irq_data *data);
	unsigned long flags;
};

/* Chip flags (irq_chip.flags). */
inline constexpr unsigned long IRQCHIP_SET_TYPE_MASKED = 1ul << 0;
inline constexpr unsigned long IRQCHIP_EOI_IF_HANDLED = 1ul << 1;
inline constexpr unsigned long IRQCHIP_MASK_ON_SUSPEND = 1ul << 2;
inline constexpr unsigned long IRQCHIP_ONOFFLINE_ENABLED = 1ul << 3;
inline constexpr unsigned long IRQCHIP_SKIP_SET_WAKE = 1ul << 4;
inline constexpr unsigned long IRQCHIP_ONESHOT_SAFE = 1ul << 5;
inline constexpr unsigned long IRQCHIP_EOI_THREADED = 1ul << 6;
inline constexpr unsigned long IRQCHIP_SUPPORTS_LEVEL_MSI = 1ul << 7;
inline constexpr unsigned long IRQCHIP_SUPPORTS_NMI = 1ul << 8;
inline constexpr unsigned long IRQCHIP_ENABLE_WAKEUP_ON_SUSPEND = 1ul << 9;
inline constexpr unsigned long IRQCHIP_AFFINITY_PRE_STARTUP = 1ul << 10;
inline constexpr unsigned long IRQCHIP_IMMUTABLE = 1ul << 11;
inline constexpr unsigned long IRQCHIP_MOVE_DEFERRED = 1ul << 12;

/* Built-in chips: the "none" placeholder every descriptor starts with, and
 * a chip that does nothing for lines needing no controller action. */
extern struct irq_chip no_irq_chip;
extern struct irq_chip dummy_irq_chip;

/* Per-CPU affinity of one number of a multi-number allocation. */
struct irq_affinity_desc {
	struct cpumask mask;
	unsigned int is_managed : 1;
};

/* Chip-state functions: called with the descriptor lock held. */
extern int irq_startup(struct irq_desc *desc, bool resend, bool force);
extern void irq_shutdown(struct irq_desc *desc);
extern void irq_shutdown_and_deactivate(struct irq_desc *desc);
extern void irq_enable(struct irq_desc *desc);
extern void irq_disable(struct irq_desc *desc);
extern void irq_percpu_enable(struct irq_desc *desc, unsigned int cpu);
extern void irq_percpu_disable(struct irq_desc *desc, unsigned int cpu);
extern int irq_activate(struct irq_desc *desc);
extern int irq_activate_and_startup(struct irq_desc *desc, bool resend);
extern void irq_startup_managed(struct irq_desc *desc);
extern void mask_irq(struct irq_desc *desc);
extern void unmask_irq(struct irq_desc *desc);
extern void unmask_threaded_irq(struct irq_desc *desc);
extern int __irq_set_trigger(struct irq_desc *desc, unsigned long flags);

/* Flow handlers. */
extern void handle_level_irq(struct irq_desc *desc);
extern void handle_edge_irq(struct irq_desc *desc);
extern void handle_fasteoi_irq(struct irq_desc *desc);
extern void handle_simple_irq(struct irq_desc *desc);
extern void handle_untracked_irq(struct irq_desc *desc);
extern void handle_percpu_irq(struct irq_desc *desc);
extern void handle_percpu_devid_irq(struct irq_desc *desc);
extern void handle_percpu_devid_fasteoi_nmi(struct irq_desc *desc);
extern void handle_fasteoi_nmi(struct irq_desc *desc);
extern void handle_bad_irq(struct irq_desc *desc);
extern void handle_nested_irq(unsigned int irq);

/* The architecture's answer to an interrupt nobody can handle. */
extern void ack_bad_irq(unsigned int irq);

/* Setters: each looks the descriptor up and locks it; -EINVAL for a
 * nonexistent number. */
extern int irq_set_chip(unsigned int irq, const struct irq_chip *chip);
extern int irq_set_handler_data(unsigned int irq, void *data);
extern int irq_set_chip_data(unsigned int irq, void *data);
extern int irq_set_irq_type(unsigned int irq, unsigned int type);
extern int irq_set_msi_desc(unsigned int irq, struct msi_desc *entry);
extern int irq_set_msi_desc_off(unsigned int irq_base, unsigned int irq_offset, struct msi_desc *entry);
extern void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set);
extern void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name);
extern void irq_set_chip_and_handler_name(unsigned int irq, const struct irq_chip *chip,
					  irq_flow_handler_t handle, const char *name);
extern void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data);
extern struct irq_data *irq_get_irq_data(unsigned int irq);

static inline void irq_set_chip_and_handler(unsigned int irq, const struct irq_chip *chip,
					    irq_flow_handler_t handle)
{
	irq_set_chip_and_handler_name(irq, chip, handle, nullptr);
}
static inline void irq_set_handler(unsigned int irq, irq_flow_handler_t handle)
{
	__irq_set_handler(irq, handle, 0, nullptr);
}
/* A handler that demultiplexes child interrupts; the line cannot be
 * requested. */
static inline void irq_set_chained_handler(unsigned int irq, irq_flow_handler_t handle)
{
	__irq_set_handler(irq, handle, 1, nullptr);
}
static inline void irq_set_status_flags(unsigned int irq, unsigned long set) { irq_modify_status(irq, 0, set); }
static inline void irq_clear_status_flags(unsigned int irq, unsigned long clr) { irq_modify_status(irq, clr, 0); }
static inline void irq_set_noprobe(unsigned int irq) { irq_modify_status(irq, 0, IRQ_NOPROBE); }
static inline void irq_set_probe(unsigned int irq) { irq_modify_status(irq, IRQ_NOPROBE, 0); }
static inline void irq_set_nothread(unsigned int irq) { irq_modify_status(irq, 0, IRQ_NOTHREAD); }
static inline void irq_set_thread(unsigned int irq) { irq_modify_status(irq, IRQ_NOTHREAD, 0); }
static inline void irq_set_nested_thread(unsigned int irq, bool nest)
{
	if (nest)
		irq_set_status_flags(irq, IRQ_NESTED_THREAD);
	else
		irq_clear_status_flags(irq, IRQ_NESTED_THREAD);
}
static inline void irq_set_percpu_devid_flags(unsigned int irq)
{
	irq_set_status_flags(irq, IRQ_NOAUTOEN | IRQ_PER_CPU | IRQ_NOTHREAD | IRQ_NOPROBE | IRQ_PER_CPU_DEVID);
}

/* Accessors through the number or the irq_data. */
extern struct irq_chip *irq_get_chip(unsigned int irq);
extern void *irq_get_chip_data(unsigned int irq);
extern void *irq_get_handler_data(unsigned int irq);
extern struct msi_desc *irq_get_msi_desc(unsigned int irq);
extern u32 irq_get_trigger_type(unsigned int irq);

static inline struct irq_chip *irq_data_get_irq_chip(struct irq_data *d) { return d->chip; }
static inline void *irq_data_get_irq_chip_data(struct irq_data *d) { return d->chip_data; }
static inline void *irq_data_get_irq_handler_data(struct irq_data *d) { return d->common->handler_data; }
static inline struct msi_desc *irq_data_get_msi_desc(struct irq_data *d) { return d->common->msi_desc; }
static inline struct cpumask *irq_data_get_affinity_mask(struct irq_data *d) { return &d->common->affinity; }
static inline struct cpumask *irq_data_get_effective_affinity_mask(struct irq_data *d)
{
	return &d->common->effective_affinity;
}
static inline void irq_data_update_effective_affinity(struct irq_data *d, const struct cpumask *m)
{
	cpumask_copy(&d->common->effective_affinity, m);
}
static inline void irq_data_update_affinity(struct irq_data *d, const struct cpumask *m)
{
	cpumask_copy(&d->common->affinity, m);
}
static inline struct cpumask *irq_get_affinity_mask(unsigned int irq)
{
	struct irq_data *d = irq_get_irq_data(irq);
	return d ? irq_data_get_affinity_mask(d) : nullptr;
}
static inline struct cpumask *irq_get_effective_affinity_mask(unsigned int irq)
{
	struct irq_data *d = irq_get_irq_data(irq);
	return d ? irq_data_get_effective_affinity_mask(d) : nullptr;
}
static inline u32 irq_get_trigger_type_data(struct irq_data *d) { return irqd_get_trigger_type(d); }

/* Parent operations for stacked chips: each calls the next level inward. */
extern void irq_chip_ack_parent(struct irq_data *data);
extern void irq_chip_mask_parent(struct irq_data *data);
extern void irq_chip_mask_ack_parent(struct irq_data *data);
extern void irq_chip_unmask_parent(struct irq_data *data);
extern void irq_chip_eoi_parent(struct irq_data *data);
extern void irq_chip_pre_redirect_parent(struct irq_data *data);
extern void irq_chip_enable_parent(struct irq_data *data);
extern void irq_chip_disable_parent(struct irq_data *data);
extern unsigned int irq_chip_startup_parent(struct irq_data *data);
extern void irq_chip_shutdown_parent(struct irq_data *data);
extern int irq_chip_set_affinity_parent(struct irq_data *data, const struct cpumask *dest, bool force);
extern int irq_chip_set_type_parent(struct irq_data *data, unsigned int type);
extern int irq_chip_set_vcpu_affinity_parent(struct irq_data *data, void *vcpu_info);
extern int irq_chip_set_wake_parent(struct irq_data *data, unsigned int on);
extern int irq_chip_request_resources_parent(struct irq_data *data);
extern void irq_chip_release_resources_parent(struct irq_data *data);
extern int irq_chip_get_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool *state);
extern int irq_chip_set_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool val);
extern int irq_chip_retrigger_hierarchy(struct irq_data *data);
extern int irq_chip_compose_msi_msg(struct irq_data *data, struct msi_msg *msg);
extern int irq_chip_redirect_set_affinity(struct irq_data *data, const struct cpumask *dest, bool force);
extern int irq_chip_pm_get(struct irq_data *data);
extern int irq_chip_pm_put(struct irq_data *data);

/* Masks every started interrupt before a kexec jump. */
extern void machine_kexec_mask_interrupts(void);

/* Per-CPU-device partitions. */
extern int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity);
extern int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity);
extern int irq_set_percpu_devid(unsigned int irq);

/* Number allocation (sparse descriptors). */
extern int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, struct module *owner,
			     const struct irq_affinity_desc *affinity);
extern void irq_free_descs(unsigned int irq, unsigned int cnt);
static inline void irq_free_desc(unsigned int irq) { irq_free_descs(irq, 1); }
#define irq_alloc_descs(irq, from, cnt, node) __irq_alloc_descs(irq, from, cnt, node, nullptr, nullptr)
#define irq_alloc_desc(node) irq_alloc_descs(-1, 1, 1, node)
#define irq_alloc_desc_at(at, node) irq_alloc_descs(at, at, 1, node)
#define irq_alloc_desc_from(from, node) irq_alloc_descs(-1, from, 1, node)
#define irq_alloc_descs_from(from, cnt, node) irq_alloc_descs(-1, from, cnt, node)

/* Provided by the architecture. */
extern int arch_probe_nr_irqs(void);
extern int arch_early_irq_init(void);
extern unsigned int arch_dynirq_lower_bound(unsigned int from);

/* Interrupt vector matrix (x86 vector bookkeeping). */
struct irq_matrix;
extern struct irq_matrix *irq_alloc_matrix(unsigned int matrix_bits, unsigned int alloc_start,
					   unsigned int alloc_end);
extern void irq_matrix_online(struct irq_matrix *m);
extern void irq_matrix_offline(struct irq_matrix *m);
extern void irq_matrix_assign_system(struct irq_matrix *m, unsigned int bit, bool replace);
extern int irq_matrix_reserve_managed(struct irq_matrix *m, const struct cpumask *msk);
extern void irq_matrix_remove_managed(struct irq_matrix *m, const struct cpumask *msk);
extern int irq_matrix_alloc_managed(struct irq_matrix *m, const struct cpumask *msk, unsigned int *mapped_cpu);
extern void irq_matrix_reserve(struct irq_matrix *m);
extern void irq_matrix_remove_reserved(struct irq_matrix *m);
extern int irq_matrix_alloc(struct irq_matrix *m, const struct cpumask *msk, bool reserved,
			    unsigned int *mapped_cpu);
extern void irq_matrix_free(struct irq_matrix *m, unsigned int cpu, unsigned int bit, bool managed);
extern void irq_matrix_assign(struct irq_matrix *m, unsigned int bit);
extern unsigned int irq_matrix_available(struct irq_matrix *m, bool cpudown);
extern unsigned int irq_matrix_allocated(struct irq_matrix *m);
extern unsigned int irq_matrix_reserved(struct irq_matrix *m);
