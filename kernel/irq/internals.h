/*
 * What the interrupt core's files share among themselves: the internal state
 * word, settings accessors, descriptor locking and the calls between the
 * descriptor, chip, request, domain and replay code.
 */
#pragma once

#include <vorex/irq.h>
#include <vorex/irqdesc.h>
#include <vorex/irqreturn.h>
#include <vorex/spinlock.h>

struct irqaction;

/* Internal state word (core_internal_state__do_not_mess_with_it). */
inline constexpr unsigned int IRQS_AUTODETECT = 0x00000001;
inline constexpr unsigned int IRQS_SPURIOUS_DISABLED = 0x00000002;
inline constexpr unsigned int IRQS_POLL_INPROGRESS = 0x00000008;
inline constexpr unsigned int IRQS_ONESHOT = 0x00000020;
inline constexpr unsigned int IRQS_REPLAY = 0x00000040;
inline constexpr unsigned int IRQS_WAITING = 0x00000080;
inline constexpr unsigned int IRQS_PENDING = 0x00000200;
inline constexpr unsigned int IRQS_SUSPENDED = 0x00000800;
inline constexpr unsigned int IRQS_TIMINGS = 0x00001000;
inline constexpr unsigned int IRQS_NMI = 0x00002000;
inline constexpr unsigned int IRQS_SYSFS = 0x00004000;

#define istate core_internal_state__do_not_mess_with_it

/* Settings word: the underscore names are the core's, same values. */
inline constexpr unsigned int _IRQ_DEFAULT_INIT_FLAGS = 0;
inline constexpr unsigned int _IRQ_PER_CPU = IRQ_PER_CPU;
inline constexpr unsigned int _IRQ_LEVEL = IRQ_LEVEL;
inline constexpr unsigned int _IRQ_NOPROBE = IRQ_NOPROBE;
inline constexpr unsigned int _IRQ_NOREQUEST = IRQ_NOREQUEST;
inline constexpr unsigned int _IRQ_NOTHREAD = IRQ_NOTHREAD;
inline constexpr unsigned int _IRQ_NOAUTOEN = IRQ_NOAUTOEN;
inline constexpr unsigned int _IRQ_NO_BALANCING = IRQ_NO_BALANCING;
inline constexpr unsigned int _IRQ_NESTED_THREAD = IRQ_NESTED_THREAD;
inline constexpr unsigned int _IRQ_PER_CPU_DEVID = IRQ_PER_CPU_DEVID;
inline constexpr unsigned int _IRQ_IS_POLLED = IRQ_IS_POLLED;
inline constexpr unsigned int _IRQ_DISABLE_UNLAZY = IRQ_DISABLE_UNLAZY;
inline constexpr unsigned int _IRQ_HIDDEN = IRQ_HIDDEN;
inline constexpr unsigned int _IRQ_NO_DEBUG = IRQ_NO_DEBUG;
inline constexpr unsigned int _IRQF_MODIFY_MASK = IRQF_MODIFY_MASK;

static inline void irq_settings_clr_and_set(struct irq_desc *desc, u32 clr, u32 set)
{
	desc->status_use_accessors &= ~(clr & _IRQF_MODIFY_MASK);
	desc->status_use_accessors |= (set & _IRQF_MODIFY_MASK);
}
#define IRQ_SETTINGS_BIT(name, bit)                                                                  \
	static inline bool irq_settings_##name(struct irq_desc *desc)                               \
	{                                                                                            \
		return desc->status_use_accessors & (bit);                                          \
	}
IRQ_SETTINGS_BIT(is_per_cpu, _IRQ_PER_CPU)
IRQ_SETTINGS_BIT(is_per_cpu_devid, _IRQ_PER_CPU_DEVID)
IRQ_SETTINGS_BIT(can_request_not, _IRQ_NOREQUEST)
IRQ_SETTINGS_BIT(can_probe_not, _IRQ_NOPROBE)
IRQ_SETTINGS_BIT(can_thread_not, _IRQ_NOTHREAD)
IRQ_SETTINGS_BIT(can_autoenable_not, _IRQ_NOAUTOEN)
IRQ_SETTINGS_BIT(is_level, _IRQ_LEVEL)
IRQ_SETTINGS_BIT(is_nested_thread, _IRQ_NESTED_THREAD)
IRQ_SETTINGS_BIT(is_polled, _IRQ_IS_POLLED)
IRQ_SETTINGS_BIT(disable_unlazy, _IRQ_DISABLE_UNLAZY)
IRQ_SETTINGS_BIT(is_hidden, _IRQ_HIDDEN)
IRQ_SETTINGS_BIT(no_debug, _IRQ_NO_DEBUG)
IRQ_SETTINGS_BIT(has_no_balance_set, _IRQ_NO_BALANCING)
#undef IRQ_SETTINGS_BIT
static inline bool irq_settings_can_request(struct irq_desc *d) { return !irq_settings_can_request_not(d); }
static inline bool irq_settings_can_probe(struct irq_desc *d) { return !irq_settings_can_probe_not(d); }
static inline bool irq_settings_can_thread(struct irq_desc *d) { return !irq_settings_can_thread_not(d); }
static inline bool irq_settings_can_autoenable(struct irq_desc *d) { return !irq_settings_can_autoenable_not(d); }
static inline bool irq_settings_can_move_pcntxt(struct irq_desc *d) { return true; }
static inline void irq_settings_set_level(struct irq_desc *d) { d->status_use_accessors |= _IRQ_LEVEL; }
static inline void irq_settings_clr_level(struct irq_desc *d) { d->status_use_accessors &= ~_IRQ_LEVEL; }
static inline void irq_settings_set_noprobe(struct irq_desc *d) { d->status_use_accessors |= _IRQ_NOPROBE; }
static inline void irq_settings_clr_noprobe(struct irq_desc *d) { d->status_use_accessors &= ~_IRQ_NOPROBE; }
static inline void irq_settings_set_norequest(struct irq_desc *d) { d->status_use_accessors |= _IRQ_NOREQUEST; }
static inline void irq_settings_set_nothread(struct irq_desc *d) { d->status_use_accessors |= _IRQ_NOTHREAD; }
static inline void irq_settings_set_noautoen(struct irq_desc *d) { d->status_use_accessors |= _IRQ_NOAUTOEN; }
static inline void irq_settings_set_no_debug(struct irq_desc *d) { d->status_use_accessors |= _IRQ_NO_DEBUG; }
static inline u32 irq_settings_get_trigger_mask(struct irq_desc *d)
{
	return d->status_use_accessors & IRQ_TYPE_SENSE_MASK;
}
static inline void irq_settings_set_trigger_mask(struct irq_desc *d, u32 mask)
{
	d->status_use_accessors &= ~IRQ_TYPE_SENSE_MASK;
	d->status_use_accessors |= mask & IRQ_TYPE_SENSE_MASK;
}

/* State-word helpers on the descriptor. */
static inline unsigned int irqd_get(struct irq_desc *desc) { return desc->irq_common_data.state_use_accessors; }
static inline void irqd_set(struct irq_data *d, unsigned int mask) { __irqd_to_state(d) |= mask; }
static inline void irqd_clear(struct irq_data *d, unsigned int mask) { __irqd_to_state(d) &= ~mask; }
static inline bool irqd_has_set(struct irq_data *d, unsigned int mask) { return __irqd_to_state(d) & mask; }
static inline void irq_state_set_disabled(struct irq_desc *desc) { irqd_set(&desc->irq_data, IRQD_IRQ_DISABLED); }
static inline void irq_state_set_masked(struct irq_desc *desc) { irqd_set(&desc->irq_data, IRQD_IRQ_MASKED); }

/* The chip of a descriptor counts as "none" while it is the placeholder. */
static inline bool irq_desc_has_no_chip(struct irq_desc *desc) { return desc->irq_data.chip == &no_irq_chip; }

/* Descriptor locking with a check of the line's kind. */
enum {
	_IRQ_DESC_CHECK = 1 << 0,
	_IRQ_DESC_PERCPU = 1 << 1,
};
#define IRQ_GET_DESC_CHECK_GLOBAL (_IRQ_DESC_CHECK)
#define IRQ_GET_DESC_CHECK_PERCPU (_IRQ_DESC_CHECK | _IRQ_DESC_PERCPU)

struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check);
void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus);

static inline struct irq_desc *irq_get_desc_buslock(unsigned int irq, unsigned long *flags, unsigned int check)
{
	return __irq_get_desc_lock(irq, flags, true, check);
}
static inline void irq_put_desc_busunlock(struct irq_desc *desc, unsigned long flags)
{
	__irq_put_desc_unlock(desc, flags, true);
}
static inline struct irq_desc *irq_get_desc_lock(unsigned int irq, unsigned long *flags, unsigned int check)
{
	return __irq_get_desc_lock(irq, flags, false, check);
}
static inline void irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags)
{
	__irq_put_desc_unlock(desc, flags, false);
}

/* The chip's slow-bus lock, taken before the descriptor lock. */
static inline void chip_bus_lock(struct irq_desc *desc)
{
	if (desc->irq_data.chip->irq_bus_lock)
		desc->irq_data.chip->irq_bus_lock(&desc->irq_data);
}
static inline void chip_bus_sync_unlock(struct irq_desc *desc)
{
	if (desc->irq_data.chip->irq_bus_sync_unlock)
		desc->irq_data.chip->irq_bus_sync_unlock(&desc->irq_data);
}

/* Counting: per-CPU counter and this CPU's total, plus tot_count. */
void kstat_incr_irqs_this_cpu(struct irq_desc *desc);
void __kstat_incr_irqs_this_cpu(struct irq_desc *desc);

/* Descriptor dump of handle_bad_irq and the bad acknowledge. */
void print_irq_desc(unsigned int irq, struct irq_desc *desc);

/* Can-handle check of the flow handlers (lock held). */
bool irq_can_handle(struct irq_desc *desc);

/* Handler invocation (handle.cpp). */
irqreturn_t __handle_irq_event_percpu(struct irq_desc *desc);
irqreturn_t handle_irq_event_percpu(struct irq_desc *desc);
irqreturn_t handle_irq_event(struct irq_desc *desc);

/* The action installed on every chained line. */
extern struct irqaction chained_action;

/* The CPU running the spurious poller while IRQS_POLL_INPROGRESS is set. */
extern unsigned int irq_poll_cpu;

/* A delivery on a line armed for wake-up during suspend: true when the
 * suspend logic took it. */
bool irq_pm_check_wakeup(struct irq_desc *desc);

/* Records the first number of an MSI descriptor's block. */
void msi_desc_set_irq(struct msi_desc *desc, unsigned int irq);
