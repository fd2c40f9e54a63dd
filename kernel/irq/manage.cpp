/*
 * Installing and removing interrupt handlers: request flags and the sharing
 * rules, nested disable counting, waiting for running handlers, wake-source
 * nesting, chip-state access, NMI lines and per-CPU-device lines.
 *
 * Interrupt threads need the scheduler: creating one fails with the thread
 * code's error, so a threaded request gets that error back.
 */
#include "internals.h"
#include "manage_seams.h"

#include <vorex/bug.h>
#include <vorex/errno.h>
#include <vorex/interrupt.h>
#include <vorex/irqdomain.h>
#include <vorex/kthread.h>
#include <vorex/preempt.h>
#include <vorex/printk.h>
#include <vorex/sched.h>
#include <vorex/slab.h>

#undef pr_fmt
#define pr_fmt(fmt) "genirq: " fmt

irqreturn_t no_action(int cpl, void *dev_id) { return IRQ_NONE; }

/* Hard handler of a purely threaded request: wake the thread. */
irqreturn_t irq_default_primary_handler(int irq, void *dev_id) { return IRQ_WAKE_THREAD; }

irqreturn_t irq_nested_primary_handler(int irq, void *dev_id)
{
	WARN(1, "Primary handler called for nested irq %d\n", irq);
	return IRQ_NONE;
}

irqreturn_t irq_forced_secondary_handler(int irq, void *dev_id)
{
	WARN(1, "Secondary action handler called for irq %d\n", irq);
	return IRQ_NONE;
}

static int __irq_get_irqchip_state(struct irq_data *data, enum irqchip_irq_state which, bool *state);

/* Waits (no sleeping yet: spins) until no thread of the line runs. */
static void wait_threads_idle(struct irq_desc *desc)
{
	while (atomic_read(&desc->threads_active))
		cpu_relax();
}

bool __synchronize_hardirq(struct irq_desc *desc, bool sync_chip)
{
	struct irq_data *irqd = irq_desc_get_irq_data(desc);
	bool inprogress;

	do {
		while (irqd_irq_inprogress(&desc->irq_data))
			cpu_relax();

		unsigned long flags;
		raw_spin_lock_irqsave(&desc->lock, flags);
		inprogress = irqd_irq_inprogress(&desc->irq_data);
		if (!inprogress && sync_chip)
			__irq_get_irqchip_state(irqd, IRQCHIP_STATE_ACTIVE, &inprogress);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
	} while (inprogress);
	return true;
}

bool synchronize_hardirq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (desc) {
		__synchronize_hardirq(desc, false);
		return !atomic_read(&desc->threads_active);
	}
	return true;
}

static void __synchronize_irq(struct irq_desc *desc)
{
	irq_work_sync(&desc->redirect.work);
	__synchronize_hardirq(desc, true);
	wait_threads_idle(desc);
}

void synchronize_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (desc)
		__synchronize_irq(desc);
}

/* Affinity. */

static bool __irq_can_set_affinity(struct irq_desc *desc)
{
	if (!desc || !irqd_can_balance(&desc->irq_data) || !desc->irq_data.chip ||
	    !desc->irq_data.chip->irq_set_affinity)
		return false;
	return true;
}

int irq_can_set_affinity(unsigned int irq) { return __irq_can_set_affinity(irq_to_desc(irq)); }

bool irq_can_set_affinity_usr(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	return __irq_can_set_affinity(desc) && !irqd_affinity_is_managed(&desc->irq_data);
}

static void irq_set_thread_affinity(struct irq_desc *desc)
{
	for (struct irqaction *action = desc->action; action; action = action->next) {
		if (action->thread) {
			set_bit(IRQTF_AFFINITY, &action->thread_flags);
			wake_up_process(action->thread);
		}
		if (action->secondary && action->secondary->thread) {
			set_bit(IRQTF_AFFINITY, &action->secondary->thread_flags);
			wake_up_process(action->secondary->thread);
		}
	}
}

static DEFINE_PER_CPU(struct cpumask, __tmp_mask);

int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_desc *desc = irq_data_to_desc(data);
	struct irq_chip *chip = irq_data_get_irq_chip(data);
	struct cpumask *tmp_mask = this_cpu_ptr(&__tmp_mask);
	int ret;

	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;

	/* No housekeeping split of managed interrupts: online CPUs only. */
	cpumask_and(tmp_mask, mask, cpu_online_mask);
	if (!force && cpumask_empty(tmp_mask))
		ret = -EINVAL;
	else if (force)
		ret = chip->irq_set_affinity(data, mask, true);
	else
		ret = chip->irq_set_affinity(data, tmp_mask, false);

	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		cpumask_copy(&desc->irq_common_data.affinity, mask);
		fallthrough;
	case IRQ_SET_MASK_OK_NOCOPY:
		if (cpumask_empty(irq_data_get_effective_affinity_mask(data)))
			pr_warn_once("irq_chip %s did not update eff. affinity mask of irq %u\n", chip->name,
				     data->irq);
		irq_set_thread_affinity(desc);
		ret = 0;
	}
	return ret;
}

static void irq_affinity_schedule_notify_work(struct irq_desc *desc)
{
	kref_get(&desc->affinity_notify->kref);
	if (!schedule_work(&desc->affinity_notify->work))
		/* Already queued: that queueing holds a reference of its own. */
		kref_put(&desc->affinity_notify->kref, desc->affinity_notify->release);
}

static bool irq_set_affinity_deactivated(struct irq_data *data, const struct cpumask *mask)
{
	struct irq_desc *desc = irq_data_to_desc(data);

	if (irqd_is_activated(data) || !irqd_affinity_on_activate(data))
		return false;
	cpumask_copy(&desc->irq_common_data.affinity, mask);
	irq_data_update_effective_affinity(data, mask);
	irqd_set(data, IRQD_AFFINITY_SET);
	return true;
}

static void irq_set_pending_move(struct irq_desc *desc, const struct cpumask *mask)
{
	irqd_set(&desc->irq_data, IRQD_SETAFFINITY_PENDING);
	cpumask_copy(&desc->pending_mask, mask);
}

bool irq_can_move_in_process_context(struct irq_data *data)
{
	struct irq_chip *chip = irq_data_get_irq_chip(data);

	return !(chip && (chip->flags & IRQCHIP_MOVE_DEFERRED));
}

int irq_set_affinity_locked(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_chip *chip = irq_data_get_irq_chip(data);
	struct irq_desc *desc = irq_data_to_desc(data);
	int ret = 0;

	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;

	if (irq_set_affinity_deactivated(data, mask))
		return 0;

	if (!irq_can_move_in_process_context(data) || irqd_is_setaffinity_pending(data)) {
		irq_set_pending_move(desc, mask);
	} else {
		ret = irq_do_set_affinity(data, mask, force);
		if (ret == -EBUSY && !force) {
			irq_set_pending_move(desc, mask);
			ret = 0;
		}
	}

	if (desc->affinity_notify)
		irq_affinity_schedule_notify_work(desc);
	irqd_set(data, IRQD_AFFINITY_SET);
	return ret;
}

int __irq_set_affinity(unsigned int irq, const struct cpumask *mask, bool force)
{
	struct irq_desc *desc = irq_to_desc(irq);
	unsigned long flags;
	int ret;

	if (!desc)
		return -EINVAL;
	raw_spin_lock_irqsave(&desc->lock, flags);
	ret = irq_set_affinity_locked(irq_desc_get_irq_data(desc), mask, force);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

static DEFINE_RAW_SPINLOCK(affinity_setup_lock);
static struct cpumask affinity_setup_mask;

int irq_setup_affinity(struct irq_desc *desc)
{
	struct cpumask *set = &affinity_setup_mask;
	unsigned long flags;
	int ret;

	if (!__irq_can_set_affinity(desc))
		return 0;

	raw_spin_lock_irqsave(&affinity_setup_lock, flags);
	cpumask_copy(set, &irq_default_affinity);
	if (irqd_affinity_is_managed(&desc->irq_data) || irqd_has_set(&desc->irq_data, IRQD_AFFINITY_SET)) {
		if (cpumask_intersects(&desc->irq_common_data.affinity, cpu_online_mask))
			cpumask_copy(set, &desc->irq_common_data.affinity);
		else
			irqd_clear(&desc->irq_data, IRQD_AFFINITY_SET);
	}
	cpumask_and(set, set, cpu_online_mask);
	if (cpumask_empty(set))
		cpumask_copy(set, cpu_online_mask);
	ret = irq_do_set_affinity(&desc->irq_data, set, false);
	raw_spin_unlock_irqrestore(&affinity_setup_lock, flags);
	return ret;
}

int __irq_apply_affinity_hint(unsigned int irq, const struct cpumask *m, bool setaffinity)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	desc->affinity_hint = m;
	irq_put_desc_unlock(desc, flags);
	if (m && setaffinity)
		__irq_set_affinity(irq, m, false);
	return 0;
}

int irq_update_affinity_desc(unsigned int irq, struct irq_affinity_desc *affinity) { return -EOPNOTSUPP; }

static void irq_affinity_notify_work(struct work_struct *work)
{
	struct irq_affinity_notify *notify = container_of(work, &irq_affinity_notify::work);
	struct irq_desc *desc = irq_to_desc(notify->irq);
	struct cpumask copy;
	unsigned long flags;

	if (desc) {
		raw_spin_lock_irqsave(&desc->lock, flags);
		if (irqd_is_setaffinity_pending(&desc->irq_data))
			cpumask_copy(&copy, &desc->pending_mask);
		else
			cpumask_copy(&copy, &desc->irq_common_data.affinity);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		notify->notify(notify, &copy);
	}
	kref_put(&notify->kref, notify->release);
}

int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify)
{
	struct irq_desc *desc = irq_to_desc(irq);
	struct irq_affinity_notify *old_notify;
	unsigned long flags;

	if (!desc || (desc->istate & IRQS_NMI))
		return -EINVAL;

	if (notify) {
		notify->irq = irq;
		kref_init(&notify->kref);
		INIT_WORK(&notify->work, irq_affinity_notify_work);
	}

	raw_spin_lock_irqsave(&desc->lock, flags);
	old_notify = desc->affinity_notify;
	desc->affinity_notify = notify;
	raw_spin_unlock_irqrestore(&desc->lock, flags);

	if (old_notify) {
		if (cancel_work_sync(&old_notify->work))
			kref_put(&old_notify->kref, old_notify->release);
		kref_put(&old_notify->kref, old_notify->release);
	}
	return 0;
}

/* Pending moves, from the interrupt path with the descriptor lock held. */
void irq_move_masked_irq(struct irq_data *idata)
{
	struct irq_desc *desc = irq_data_to_desc(idata);
	struct irq_data *data = &desc->irq_data;
	struct irq_chip *chip = data->chip;

	if (!irqd_is_setaffinity_pending(data))
		return;
	irqd_clr_setaffinity_pending(data);

	if (irqd_is_per_cpu(data)) {
		WARN_ON(1);
		return;
	}
	if (cpumask_empty(&desc->pending_mask))
		return;
	if (!chip || !chip->irq_set_affinity)
		return;

	if (cpumask_intersects(&desc->pending_mask, cpu_online_mask)) {
		int ret = irq_do_set_affinity(data, &desc->pending_mask, false);
		if (ret == -EBUSY) {
			irqd_set_setaffinity_pending(data);
			return;
		}
	}
	cpumask_clear(&desc->pending_mask);
}

void __irq_move_irq(struct irq_data *idata)
{
	struct irq_desc *desc = irq_data_to_desc(idata);
	struct irq_data *data = &desc->irq_data;

	if (irqd_irq_disabled(data))
		return;
	bool masked = irqd_irq_masked(data);
	if (!masked && data->chip->irq_mask)
		data->chip->irq_mask(data);
	irq_move_masked_irq(data);
	if (!masked && data->chip->irq_unmask)
		data->chip->irq_unmask(data);
}

int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	int ret = -ENOSYS;

	if (!desc)
		return -EINVAL;
	for (struct irq_data *data = irq_desc_get_irq_data(desc); data; data = data->parent_data) {
		struct irq_chip *chip = irq_data_get_irq_chip(data);
		if (chip && chip->irq_set_vcpu_affinity) {
			ret = chip->irq_set_vcpu_affinity(data, vcpu_info);
			break;
		}
	}
	irq_put_desc_unlock(desc, flags);
	return ret;
}

/* Nested disable counting. */

static void __disable_irq(struct irq_desc *desc)
{
	if (!desc->depth++)
		irq_disable(desc);
}

static int __disable_irq_nosync(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	__disable_irq(desc);
	irq_put_desc_busunlock(desc, flags);
	return 0;
}

void disable_irq_nosync(unsigned int irq) { __disable_irq_nosync(irq); }

void disable_irq(unsigned int irq)
{
	if (!__disable_irq_nosync(irq))
		synchronize_irq(irq);
}

bool disable_hardirq(unsigned int irq)
{
	if (!__disable_irq_nosync(irq))
		return synchronize_hardirq(irq);
	return false;
}

/* The enable step of enable_irq, descriptor lock held. */
static void __enable_irq(struct irq_desc *desc)
{
	switch (desc->depth) {
	case 0:
	err_out:
		WARN(1, "Unbalanced enable for IRQ %d\n", irq_desc_get_irq(desc));
		break;
	case 1:
		if (desc->istate & IRQS_SUSPENDED)
			goto err_out;
		irq_settings_set_noprobe(desc);
		/* Start-up sets depth to 0 and replays what arrived meanwhile. */
		irq_startup(desc, true, true);
		break;
	default:
		desc->depth--;
	}
}

void enable_irq(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return;
	if (WARN(irq_desc_has_no_chip(desc) || !desc->irq_data.chip,
		 "enable_irq before setup/request_irq: irq %u\n", irq))
		goto out;
	__enable_irq(desc);
out:
	irq_put_desc_busunlock(desc, flags);
}

/* Wake sources. */

static int set_irq_wake_real(struct irq_desc *desc, unsigned int on)
{
	struct irq_chip *chip = desc->irq_data.chip;

	if (chip->flags & IRQCHIP_SKIP_SET_WAKE)
		return 0;
	if (chip->irq_set_wake)
		return chip->irq_set_wake(&desc->irq_data, on);
	return -ENXIO;
}

int irq_set_irq_wake(unsigned int irq, unsigned int on)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	int ret = 0;

	if (!desc)
		return -EINVAL;

	if (desc->istate & IRQS_NMI) {
		ret = -EINVAL;
		goto out;
	}

	if (on) {
		if (desc->wake_depth++ == 0) {
			ret = set_irq_wake_real(desc, on);
			if (ret)
				desc->wake_depth = 0;
			else
				irqd_set(&desc->irq_data, IRQD_WAKEUP_STATE);
		}
	} else {
		if (desc->wake_depth == 0) {
			WARN(1, "Unbalanced IRQ %d wake disable\n", irq);
		} else if (--desc->wake_depth == 0) {
			ret = set_irq_wake_real(desc, on);
			if (ret)
				desc->wake_depth = 1;
			else
				irqd_clear(&desc->irq_data, IRQD_WAKEUP_STATE);
		}
	}
out:
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

bool can_request_irq(unsigned int irq, unsigned long irqflags)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	bool canrequest = false;

	if (!desc)
		return false;
	if (irq_settings_can_request(desc)) {
		if (!desc->action || (irqflags & desc->action->flags & IRQ_REQ_SHARED))
			canrequest = true;
	}
	irq_put_desc_unlock(desc, flags);
	return canrequest;
}

/* Threads. */

void __irq_wake_thread(struct irq_desc *desc, struct irqaction *action)
{
	if (irq_thread_is_exiting(action->thread))
		return;
	if (test_and_set_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		return;
	desc->threads_oneshot |= action->thread_mask;
	atomic_inc(&desc->threads_active);
	wake_up_process(action->thread);
}

void irq_wake_thread(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	unsigned long flags;

	if (!desc || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return;

	raw_spin_lock_irqsave(&desc->lock, flags);
	for (struct irqaction *action = desc->action; action; action = action->next) {
		if (action->dev_id == dev_id) {
			if (action->thread)
				__irq_wake_thread(desc, action);
			break;
		}
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

int irq_set_parent(int irq, int parent_irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);

	if (!desc)
		return -EINVAL;
	desc->parent_irq = parent_irq;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

static int setup_irq_thread(struct irqaction *new_action, unsigned int irq, bool secondary)
{
	struct task_struct *t;

	if (!secondary)
		t = kthread_create(irq_thread, new_action, "irq/%d-%s", irq, new_action->name);
	else
		t = kthread_create(irq_thread, new_action, "irq/%d-s-%s", irq, new_action->name);
	if (IS_ERR(t))
		return PTR_ERR(t);

	/* The creation reference is the one the action keeps. */
	new_action->thread = t;
	set_bit(IRQTF_AFFINITY, &new_action->thread_flags);
	return 0;
}

static void irq_release_resources(struct irq_desc *desc)
{
	struct irq_chip *c = desc->irq_data.chip;

	if (c->irq_release_resources)
		c->irq_release_resources(&desc->irq_data);
}

static int irq_request_resources(struct irq_desc *desc)
{
	struct irq_chip *c = desc->irq_data.chip;

	return c->irq_request_resources ? c->irq_request_resources(&desc->irq_data) : 0;
}

static bool irq_supports_nmi(struct irq_desc *desc)
{
	struct irq_data *d = irq_desc_get_irq_data(desc);

	/* Only the top level may be an NMI. */
	if (d->parent_data)
		return false;
	/* No slow-bus chips: NMIs cannot sleep. */
	if (d->chip->irq_bus_lock || d->chip->irq_bus_sync_unlock)
		return false;
	return d->chip->flags & IRQCHIP_SUPPORTS_NMI;
}

static int irq_nmi_setup(struct irq_desc *desc)
{
	struct irq_data *d = irq_desc_get_irq_data(desc);
	struct irq_chip *c = d->chip;

	return c->irq_nmi_setup ? c->irq_nmi_setup(d) : -EINVAL;
}

static void irq_nmi_teardown(struct irq_desc *desc)
{
	struct irq_data *d = irq_desc_get_irq_data(desc);
	struct irq_chip *c = d->chip;

	if (c->irq_nmi_teardown)
		c->irq_nmi_teardown(d);
}

static void stop_and_put_thread(struct irqaction *action)
{
	if (action && action->thread) {
		kthread_stop_put(action->thread);
		action->thread = nullptr;
	}
}

/* Starts a new action's thread and waits until it runs. */
static void wake_up_and_wait_for_irq_thread_ready(struct irq_desc *desc, struct irqaction *action)
{
	if (!action || !action->thread)
		return;
	wake_up_process(action->thread);
	while (!test_bit(IRQTF_READY, &action->thread_flags))
		cpu_relax();
}

/* Installs an action on a line (request_mutex, bus lock and descriptor lock taken here). */
static int __setup_irq(unsigned int irq, struct irq_desc *desc, struct irqaction *new_action)
{
	struct irqaction *old, **old_ptr;
	unsigned long flags, thread_mask = 0;
	int ret, nested, shared = 0;

	if (!desc)
		return -EINVAL;
	if (irq_desc_has_no_chip(desc))
		return -ENOSYS;
	if (!irq_module_get(desc))
		return -ENODEV;

	new_action->irq = irq;

	/* No trigger requested: keep the line's. */
	if (!(new_action->flags & IRQ_REQ_TRIGGER_MASK))
		new_action->flags |= irqd_get_trigger_type(&desc->irq_data);

	nested = irq_settings_is_nested_thread(desc);
	if (nested) {
		if (!new_action->thread_fn) {
			ret = -EINVAL;
			goto out_mput;
		}
		/* The parent's thread runs the handler: no primary handler. */
		new_action->handler = irq_nested_primary_handler;
	} else if (new_action->thread_fn) {
		ret = setup_irq_thread(new_action, irq, false);
		if (ret)
			goto out_mput;
		if (new_action->secondary) {
			ret = setup_irq_thread(new_action->secondary, irq, true);
			if (ret)
				goto out_thread;
		}
	}

	if (desc->irq_data.chip->flags & IRQCHIP_ONESHOT_SAFE)
		new_action->flags &= ~IRQ_REQ_ONESHOT;

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);

	if (!desc->action) {
		ret = irq_request_resources(desc);
		if (ret) {
			pr_err("Failed to request resources for %s (irq %d) on irqchip %s\n", new_action->name, irq,
			       desc->irq_data.chip->name);
			goto out_bus_unlock;
		}
	}

	raw_spin_lock_irqsave(&desc->lock, flags);
	old_ptr = &desc->action;
	old = *old_ptr;
	if (old) {
		unsigned int oldtype;

		if (desc->istate & IRQS_NMI) {
			pr_err("Invalid attempt to share NMI for %s (irq %d) on irqchip %s.\n", new_action->name, irq,
			       desc->irq_data.chip->name);
			ret = -EINVAL;
			goto out_unlock;
		}

		/* A line whose trigger was never set takes the requested one. */
		if (irqd_trigger_type_was_set(&desc->irq_data)) {
			oldtype = irqd_get_trigger_type(&desc->irq_data);
		} else {
			oldtype = new_action->flags & IRQ_REQ_TRIGGER_MASK;
			irqd_set_trigger_type(&desc->irq_data, oldtype);
		}

		if ((old->flags & IRQ_REQ_ONESHOT) && (new_action->flags & IRQ_REQ_COND_ONESHOT))
			new_action->flags |= IRQ_REQ_ONESHOT;

		if (!((old->flags & new_action->flags) & IRQ_REQ_SHARED) ||
		    (oldtype != (new_action->flags & IRQ_REQ_TRIGGER_MASK)) ||
		    ((old->flags ^ new_action->flags) & IRQ_REQ_ONESHOT) ||
		    ((old->flags ^ new_action->flags) & IRQ_REQ_PERCPU))
			goto mismatch;

		do {
			thread_mask |= old->thread_mask;
			old_ptr = &old->next;
			old = *old_ptr;
		} while (old);
		shared = 1;
	}

	if (new_action->flags & IRQ_REQ_ONESHOT) {
		if (thread_mask == ~0UL) {
			ret = -EBUSY;
			goto out_unlock;
		}
		new_action->thread_mask = 1UL << ffz(thread_mask);
	} else if (new_action->handler == irq_default_primary_handler &&
		   !(desc->irq_data.chip->flags & IRQCHIP_ONESHOT_SAFE)) {
		/* A level line would fire again at once and never reach the thread. */
		pr_err("Threaded irq requested with handler=NULL and !ONESHOT for %s (irq %d)\n",
		       new_action->name, irq);
		ret = -EINVAL;
		goto out_unlock;
	}

	if (!shared) {
		if (new_action->flags & IRQ_REQ_TRIGGER_MASK) {
			ret = __irq_set_trigger(desc, new_action->flags & IRQ_REQ_TRIGGER_MASK);
			if (ret)
				goto out_unlock;
			/* Set by a request: later sharers must match it. */
			irqd_set(&desc->irq_data, IRQD_DEFAULT_TRIGGER_SET);
		}

		ret = irq_activate(desc);
		if (ret)
			goto out_unlock;

		desc->istate &= ~(IRQS_AUTODETECT | IRQS_SPURIOUS_DISABLED | IRQS_ONESHOT | IRQS_WAITING);
		irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);

		if (new_action->flags & IRQ_REQ_PERCPU) {
			irqd_set(&desc->irq_data, IRQD_PER_CPU);
			desc->status_use_accessors |= _IRQ_PER_CPU;
			if (new_action->flags & IRQ_REQ_NO_DEBUG)
				irq_settings_set_no_debug(desc);
		}
		if (noirqdebug)
			irq_settings_set_no_debug(desc);

		if (new_action->flags & IRQ_REQ_ONESHOT)
			desc->istate |= IRQS_ONESHOT;

		if (new_action->flags & IRQ_REQ_NOBALANCING) {
			desc->status_use_accessors |= _IRQ_NO_BALANCING;
			irqd_set(&desc->irq_data, IRQD_NO_BALANCING);
		}

		if (!(new_action->flags & IRQ_REQ_NO_AUTOEN) && irq_settings_can_autoenable(desc)) {
			irq_startup(desc, true, false);
		} else {
			/* A shared line cannot stay off for one of its users. */
			WARN_ON_ONCE(new_action->flags & IRQ_REQ_SHARED);
			desc->depth = 1;
		}
	} else if (new_action->flags & IRQ_REQ_TRIGGER_MASK) {
		unsigned int nmsk = new_action->flags & IRQ_REQ_TRIGGER_MASK;
		unsigned int omsk = irq_settings_get_trigger_mask(desc);

		if (nmsk != omsk)
			pr_warn("irq %d uses trigger mode %u; requested %u\n", irq, omsk, nmsk);
	}

	*old_ptr = new_action;
	irq_pm_install_action(desc, new_action);

	desc->irq_count = 0;
	desc->irqs_unhandled = 0;

	/* The spurious detector turned the line off: give the new user a chance. */
	if (shared && (desc->istate & IRQS_SPURIOUS_DISABLED)) {
		desc->istate &= ~IRQS_SPURIOUS_DISABLED;
		__enable_irq(desc);
	}

	raw_spin_unlock_irqrestore(&desc->lock, flags);
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);

	wake_up_and_wait_for_irq_thread_ready(desc, new_action);
	wake_up_and_wait_for_irq_thread_ready(desc, new_action->secondary);

	register_irq_proc(irq, desc);
	new_action->dir = nullptr;
	register_handler_proc(irq, new_action);
	return 0;

mismatch:
	if (!(new_action->flags & IRQ_REQ_PROBE_SHARED)) {
		pr_err("Flags mismatch irq %d. %08x (%s) vs. %08x (%s)\n", irq, new_action->flags, new_action->name,
		       old->flags, old->name);
	}
	ret = -EBUSY;

out_unlock:
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (!desc->action)
		irq_release_resources(desc);
out_bus_unlock:
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);

out_thread:
	stop_and_put_thread(new_action);
	stop_and_put_thread(new_action->secondary);
out_mput:
	irq_module_put(desc);
	return ret;
}

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn, unsigned long irqflags,
			 const char *devname, void *dev_id)
{
	struct irqaction *action;
	struct irq_desc *desc;
	int retval;

	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;

	/* A shared line needs a cookie to find the action again on free. */
	if (((irqflags & IRQ_REQ_SHARED) && !dev_id) ||
	    ((irqflags & IRQ_REQ_SHARED) && (irqflags & IRQ_REQ_NO_AUTOEN)) ||
	    (!(irqflags & IRQ_REQ_SHARED) && (irqflags & IRQ_REQ_COND_SUSPEND)) ||
	    (((irqflags & IRQ_REQ_NO_SUSPEND) && (irqflags & IRQ_REQ_COND_SUSPEND)) && (irqflags & IRQ_REQ_SHARED)))
		return -EINVAL;

	desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;

	if (!irq_settings_can_request(desc) || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return -EINVAL;

	if (!handler) {
		if (!thread_fn)
			return -EINVAL;
		handler = irq_default_primary_handler;
	}

	action = static_cast<struct irqaction *>(kzalloc(sizeof(*action), GFP_KERNEL));
	if (!action)
		return -ENOMEM;

	action->handler = handler;
	action->thread_fn = thread_fn;
	action->flags = irqflags;
	action->name = devname;
	action->dev_id = dev_id;

	retval = irq_chip_pm_get(&desc->irq_data);
	if (retval < 0) {
		kfree(action);
		return retval;
	}

	retval = __setup_irq(irq, desc, action);
	if (retval) {
		irq_chip_pm_put(&desc->irq_data);
		kfree(action->secondary);
		kfree(action);
	}
	return retval;
}

int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			    void *dev_id)
{
	struct irq_desc *desc;
	int ret;

	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;

	desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;

	if (irq_settings_is_nested_thread(desc)) {
		ret = request_threaded_irq(irq, nullptr, handler, flags, name, dev_id);
		return !ret ? IRQC_IS_NESTED : ret;
	}

	ret = request_irq(irq, handler, flags | IRQ_REQ_COND_ONESHOT, name, dev_id);
	return !ret ? IRQC_IS_HARDIRQ : ret;
}

/* Removes the action with dev_id from a global line. */
static struct irqaction *__free_irq(struct irq_desc *desc, void *dev_id)
{
	unsigned int irq = irq_desc_get_irq(desc);
	struct irqaction *action, **action_ptr;
	unsigned long flags;

	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", irq);

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);
	raw_spin_lock_irqsave(&desc->lock, flags);

	action_ptr = &desc->action;
	for (;;) {
		action = *action_ptr;
		if (!action) {
			WARN(1, "Trying to free already-free IRQ %d\n", irq);
			raw_spin_unlock_irqrestore(&desc->lock, flags);
			chip_bus_sync_unlock(desc);
			mutex_unlock(&desc->request_mutex);
			return nullptr;
		}
		if (action->dev_id == dev_id)
			break;
		action_ptr = &action->next;
	}

	*action_ptr = action->next;
	irq_pm_remove_action(desc, action);

	if (!desc->action) {
		desc->status_use_accessors &= ~_IRQ_DISABLE_UNLAZY;
		/* Shut down now; deactivate only after running handlers are done. */
		irq_shutdown(desc);
	}

	if (WARN_ON_ONCE(desc->affinity_hint))
		desc->affinity_hint = nullptr;

	raw_spin_unlock_irqrestore(&desc->lock, flags);
	chip_bus_sync_unlock(desc);

	unregister_handler_proc(irq, action);

	__synchronize_irq(desc);

	if (action->thread) {
		kthread_stop_put(action->thread);
		while (test_bit(IRQTF_EXIT_WORK, &action->thread_flags))
			cpu_relax();
		if (action->secondary && action->secondary->thread) {
			kthread_stop_put(action->secondary->thread);
			while (test_bit(IRQTF_EXIT_WORK, &action->secondary->thread_flags))
				cpu_relax();
		}
	}

	if (!desc->action) {
		chip_bus_lock(desc);
		raw_spin_lock_irqsave(&desc->lock, flags);
		irq_domain_deactivate_irq(&desc->irq_data);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		irq_release_resources(desc);
		chip_bus_sync_unlock(desc);
	}

	mutex_unlock(&desc->request_mutex);

	irq_chip_pm_put(&desc->irq_data);
	irq_module_put(desc);
	kfree(action->secondary);
	return action;
}

const char *free_irq(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	struct irqaction *action;
	const char *devname;

	if (!desc || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return nullptr;

	if (WARN_ON(desc->affinity_notify))
		desc->affinity_notify = nullptr;

	action = __free_irq(desc, dev_id);
	if (!action)
		return nullptr;

	devname = action->name;
	kfree(action);
	return devname;
}

/* NMI lines. */

static const char *__cleanup_nmi(unsigned int irq, struct irq_desc *desc)
{
	const char *devname = nullptr;
	unsigned long flags;

	raw_spin_lock_irqsave(&desc->lock, flags);
	irq_nmi_teardown(desc);
	desc->istate &= ~IRQS_NMI;

	if (!WARN_ON(desc->action == nullptr)) {
		irq_pm_remove_action(desc, desc->action);
		devname = desc->action->name;
		unregister_handler_proc(irq, desc->action);
		kfree(desc->action);
		desc->action = nullptr;
	}

	desc->status_use_accessors &= ~_IRQ_DISABLE_UNLAZY;
	irq_shutdown_and_deactivate(desc);
	raw_spin_unlock_irqrestore(&desc->lock, flags);

	irq_release_resources(desc);
	irq_chip_pm_put(&desc->irq_data);
	irq_module_put(desc);
	return devname;
}

const char *free_nmi(unsigned int irq, void *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || WARN_ON(!(desc->istate & IRQS_NMI)))
		return nullptr;
	if (WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return nullptr;

	/* NMI still enabled */
	if (WARN_ON(desc->depth == 0))
		disable_nmi_nosync(irq);

	return __cleanup_nmi(irq, desc);
}

int request_nmi(unsigned int irq, irq_handler_t handler, unsigned long irqflags, const char *name, void *dev_id)
{
	struct irqaction *action;
	struct irq_desc *desc;
	unsigned long flags;
	int retval;

	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;

	/* NMIs are per-CPU, unshared, never polled and never auto-enabled. */
	if (irqflags & (IRQ_REQ_SHARED | IRQ_REQ_COND_SUSPEND | IRQ_REQ_IRQPOLL))
		return -EINVAL;
	if (!(irqflags & IRQ_REQ_PERCPU))
		return -EINVAL;
	if (!handler)
		return -EINVAL;

	desc = irq_to_desc(irq);
	if (!desc || (irq_settings_can_autoenable(desc) && !(irqflags & IRQ_REQ_NO_AUTOEN)) ||
	    !irq_settings_can_request(desc) || WARN_ON(irq_settings_is_per_cpu_devid(desc)) ||
	    !irq_supports_nmi(desc))
		return -EINVAL;

	action = static_cast<struct irqaction *>(kzalloc(sizeof(*action), GFP_KERNEL));
	if (!action)
		return -ENOMEM;

	action->handler = handler;
	action->flags = irqflags | IRQ_REQ_NO_THREAD | IRQ_REQ_NOBALANCING;
	action->name = name;
	action->dev_id = dev_id;

	retval = irq_chip_pm_get(&desc->irq_data);
	if (retval < 0)
		goto err_out;

	retval = __setup_irq(irq, desc, action);
	if (retval)
		goto err_irq_setup;

	raw_spin_lock_irqsave(&desc->lock, flags);
	desc->istate |= IRQS_NMI;
	retval = irq_nmi_setup(desc);
	if (retval) {
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		__cleanup_nmi(irq, desc);
		return -EINVAL;
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return 0;

err_irq_setup:
	irq_chip_pm_put(&desc->irq_data);
err_out:
	kfree(action);
	return retval;
}

/* Per-CPU-device lines. */

void enable_percpu_irq(unsigned int irq, unsigned int type)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);

	if (!desc)
		return;

	type &= IRQ_TYPE_SENSE_MASK;
	if (type == IRQ_TYPE_NONE)
		type = irqd_get_trigger_type(&desc->irq_data);

	if (type != IRQ_TYPE_NONE) {
		int ret = __irq_set_trigger(desc, type);
		if (ret) {
			WARN(1, "failed to set type for IRQ%d\n", irq);
			goto out;
		}
	}
	irq_percpu_enable(desc, cpu);
out:
	irq_put_desc_unlock(desc, flags);
}

bool irq_percpu_is_enabled(unsigned int irq)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	bool is_enabled;

	if (!desc)
		return false;
	is_enabled = cpumask_test_cpu(cpu, desc->percpu_enabled);
	irq_put_desc_unlock(desc, flags);
	return is_enabled;
}

void disable_percpu_irq(unsigned int irq)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);

	if (!desc)
		return;
	irq_percpu_disable(desc, cpu);
	irq_put_desc_unlock(desc, flags);
}

static struct irqaction *__free_percpu_irq(unsigned int irq, void __percpu *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);
	struct irqaction *action;
	unsigned long flags;

	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", irq);

	if (!desc)
		return nullptr;

	raw_spin_lock_irqsave(&desc->lock, flags);

	action = desc->action;
	if (!action || action->percpu_dev_id != dev_id) {
		WARN(1, "Trying to free already-free IRQ %d\n", irq);
		goto bad;
	}

	if (!cpumask_empty(desc->percpu_enabled)) {
		WARN(1, "percpu IRQ %d still enabled on CPU%d!\n", irq, cpumask_first(desc->percpu_enabled));
		goto bad;
	}

	desc->action = nullptr;
	desc->istate &= ~IRQS_NMI;
	raw_spin_unlock_irqrestore(&desc->lock, flags);

	unregister_handler_proc(irq, action);
	irq_chip_pm_put(&desc->irq_data);
	irq_module_put(desc);
	return action;

bad:
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return nullptr;
}

void free_percpu_irq(unsigned int irq, void __percpu *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || !irq_settings_is_per_cpu_devid(desc))
		return;

	chip_bus_lock(desc);
	kfree(__free_percpu_irq(irq, dev_id));
	chip_bus_sync_unlock(desc);
}

void free_percpu_nmi(unsigned int irq, void __percpu *dev_id)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || !irq_settings_is_per_cpu_devid(desc))
		return;
	if (WARN_ON(!(desc->istate & IRQS_NMI)))
		return;
	kfree(__free_percpu_irq(irq, dev_id));
}

int setup_percpu_irq(unsigned int irq, struct irqaction *act)
{
	struct irq_desc *desc = irq_to_desc(irq);
	int retval;

	if (!desc || !irq_settings_is_per_cpu_devid(desc))
		return -EINVAL;

	retval = irq_chip_pm_get(&desc->irq_data);
	if (retval < 0)
		return retval;

	retval = __setup_irq(irq, desc, act);
	if (retval)
		irq_chip_pm_put(&desc->irq_data);
	return retval;
}

int __request_percpu_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *devname,
			 void __percpu *dev_id)
{
	struct irqaction *action;
	struct irq_desc *desc;
	int retval;

	if (!dev_id)
		return -EINVAL;

	desc = irq_to_desc(irq);
	if (!desc || !irq_settings_can_request(desc) || !irq_settings_is_per_cpu_devid(desc))
		return -EINVAL;

	if (flags && flags != IRQ_REQ_TIMER_PERCPU)
		return -EINVAL;

	action = static_cast<struct irqaction *>(kzalloc(sizeof(*action), GFP_KERNEL));
	if (!action)
		return -ENOMEM;

	action->handler = handler;
	action->flags = flags | IRQ_REQ_PERCPU | IRQ_REQ_NO_SUSPEND;
	action->name = devname;
	action->percpu_dev_id = dev_id;

	retval = irq_chip_pm_get(&desc->irq_data);
	if (retval < 0) {
		kfree(action);
		return retval;
	}

	retval = __setup_irq(irq, desc, action);
	if (retval) {
		irq_chip_pm_put(&desc->irq_data);
		kfree(action);
	}
	return retval;
}

int request_percpu_nmi(unsigned int irq, irq_handler_t handler, const char *name, void __percpu *dev_id)
{
	struct irqaction *action;
	struct irq_desc *desc;
	unsigned long flags;
	int retval;

	if (!handler)
		return -EINVAL;

	desc = irq_to_desc(irq);
	if (!desc || !irq_settings_can_request(desc) || !irq_settings_is_per_cpu_devid(desc) ||
	    irq_settings_can_autoenable(desc) || !irq_supports_nmi(desc))
		return -EINVAL;

	/* The line is in NMI mode already. */
	if (desc->istate & IRQS_NMI)
		return -EINVAL;

	action = static_cast<struct irqaction *>(kzalloc(sizeof(*action), GFP_KERNEL));
	if (!action)
		return -ENOMEM;

	action->handler = handler;
	action->flags = IRQ_REQ_PERCPU | IRQ_REQ_NO_SUSPEND | IRQ_REQ_NO_THREAD | IRQ_REQ_NOBALANCING;
	action->name = name;
	action->percpu_dev_id = dev_id;

	retval = irq_chip_pm_get(&desc->irq_data);
	if (retval < 0)
		goto err_out;

	retval = __setup_irq(irq, desc, action);
	if (retval)
		goto err_irq_setup;

	raw_spin_lock_irqsave(&desc->lock, flags);
	desc->istate |= IRQS_NMI;
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return 0;

err_irq_setup:
	irq_chip_pm_put(&desc->irq_data);
err_out:
	kfree(action);
	return retval;
}

int prepare_percpu_nmi(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	int ret = 0;

	if (!desc)
		return -EINVAL;

	if (WARN(!(desc->istate & IRQS_NMI), "prepare_percpu_nmi called for a non-NMI interrupt: irq %u\n", irq)) {
		ret = -EINVAL;
		goto out;
	}

	ret = irq_nmi_setup(desc);
	if (ret)
		pr_err("Failed to setup NMI delivery: irq %u\n", irq);
out:
	irq_put_desc_unlock(desc, flags);
	return ret;
}

void teardown_percpu_nmi(unsigned int irq)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);

	if (!desc)
		return;
	if (!WARN_ON(!(desc->istate & IRQS_NMI)))
		irq_nmi_teardown(desc);
	irq_put_desc_unlock(desc, flags);
}

/* Chip state, first level (walking inward) whose chip has the operation. */

static int __irq_get_irqchip_state(struct irq_data *data, enum irqchip_irq_state which, bool *state)
{
	struct irq_chip *chip;
	int err = -EINVAL;

	do {
		chip = irq_data_get_irq_chip(data);
		if (WARN_ON_ONCE(!chip))
			return -ENODEV;
		if (chip->irq_get_irqchip_state)
			break;
		data = data->parent_data;
	} while (data);

	if (data)
		err = chip->irq_get_irqchip_state(data, which, state);
	return err;
}

int irq_get_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool *state)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	int err;

	if (!desc)
		return -EINVAL;
	err = __irq_get_irqchip_state(irq_desc_get_irq_data(desc), which, state);
	irq_put_desc_busunlock(desc, flags);
	return err;
}

int irq_set_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool val)
{
	unsigned long flags;
	struct irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	struct irq_data *data;
	struct irq_chip *chip;
	int err = -EINVAL;

	if (!desc)
		return -EINVAL;

	data = irq_desc_get_irq_data(desc);
	do {
		chip = irq_data_get_irq_chip(data);
		if (WARN_ON_ONCE(!chip)) {
			err = -ENODEV;
			goto out_unlock;
		}
		if (chip->irq_set_irqchip_state)
			break;
		data = data->parent_data;
	} while (data);

	if (data)
		err = chip->irq_set_irqchip_state(data, which, val);

out_unlock:
	irq_put_desc_busunlock(desc, flags);
	return err;
}
