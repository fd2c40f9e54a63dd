// Interrupt descriptors: the sparse number space, allocation and freeing of
// descriptors, lookup and locking, per-CPU counters and the entry points
// that hand an interrupt to its flow handler.
#include <climits>

#include <vorex/bitmap_str.h>
#include <vorex/bug.h>
#include <vorex/cpumask.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/interrupt.h>
#include <vorex/irq.h>
#include <vorex/irqdesc.h>
#include <vorex/irqdomain.h>
#include <vorex/irq_work.h>
#include <vorex/kernel_stat.h>
#include <vorex/list.h>
#include <vorex/maple_tree.h>
#include <vorex/mutex.h>
#include <vorex/percpu.h>
#include <vorex/preempt.h>
#include <vorex/printk.h>
#include <vorex/rcupdate.h>
#include <vorex/slab.h>
#include <vorex/smp.h>
#include <vorex/spinlock.h>

#include <asm/irqflags.h>

#include "internals.h"

/* Descriptors of every existing number; lookups are lock-free, changes are
 * made under the sparse lock. */
static struct maple_tree sparse_irqs = MTREE_INIT(sparse_irqs, MT_FLAGS_ALLOC_RANGE);
static DEFINE_MUTEX(sparse_irq_lock);

static unsigned int nr_irqs = NR_IRQS;

struct cpumask irq_default_affinity;

unsigned int irq_get_nr_irqs(void) { return nr_irqs; }

unsigned int irq_set_nr_irqs(unsigned int nr)
{
	nr_irqs = nr;
	return nr;
}

void irq_lock_sparse(void) { mutex_lock(&sparse_irq_lock); }
void irq_unlock_sparse(void) { mutex_unlock(&sparse_irq_lock); }

static void irq_redirect_work(struct irq_work *work);

static void desc_smp_init(struct irq_desc *desc, const struct cpumask *affinity)
{
	if (!affinity)
		affinity = &irq_default_affinity;
	cpumask_copy(&desc->irq_common_data.affinity, affinity);
	cpumask_clear(&desc->pending_mask);
}

static void desc_set_defaults(unsigned int irq, struct irq_desc *desc, int node,
			      const struct cpumask *affinity, struct module *owner)
{
	unsigned int cpu;

	desc->irq_common_data.handler_data = nullptr;
	desc->irq_common_data.msi_desc = nullptr;

	desc->irq_data.common = &desc->irq_common_data;
	desc->irq_data.irq = irq;
	desc->irq_data.chip = &no_irq_chip;
	desc->irq_data.chip_data = nullptr;
	irq_settings_clr_and_set(desc, ~0u, _IRQ_DEFAULT_INIT_FLAGS);
	irqd_set(&desc->irq_data, IRQD_IRQ_DISABLED);
	irqd_set(&desc->irq_data, IRQD_IRQ_MASKED);
	desc->handle_irq = handle_bad_irq;
	desc->depth = 1;
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;
	desc->tot_count = 0;
	desc->name = nullptr;
	desc->owner = owner;
	for_each_possible_cpu(cpu)
		per_cpu_ptr(desc->kstat_irqs, cpu)->cnt = 0;
	desc_smp_init(desc, affinity);
}

static struct irq_desc *alloc_desc(unsigned int irq, int node, unsigned int flags,
				   const struct cpumask *affinity, struct module *owner)
{
	struct irq_desc *desc;

	/* One memory node: the node only matters to callers' bookkeeping. */
	desc = static_cast<struct irq_desc *>(kzalloc(sizeof(*desc), GFP_KERNEL));
	if (!desc)
		return nullptr;

	desc->kstat_irqs = alloc_percpu(struct irqstat);
	if (!desc->kstat_irqs) {
		kfree(desc);
		return nullptr;
	}

	raw_spin_lock_init(&desc->lock);
	mutex_init(&desc->request_mutex);
	raw_spin_lock_init(&desc->wait_for_threads.lock);
	INIT_LIST_HEAD(&desc->wait_for_threads.head);
	desc->redirect.work = (struct irq_work)IRQ_WORK_INIT_HARD(irq_redirect_work);
	INIT_HLIST_NODE(&desc->resend_node);
	irq_resend_init(desc);

	desc->irq_common_data.state_use_accessors = flags;
	desc_set_defaults(irq, desc, node, affinity, owner);
	return desc;
}

static void free_desc_mem(struct irq_desc *desc)
{
	/* The enabled mask of a per-CPU-device partition goes with it. */
	kfree(desc->percpu_enabled);
	free_percpu(desc->kstat_irqs);
	kfree(desc);
}

/* The record outlives its removal from the map by one grace period. */
static void delayed_free_desc(struct rcu_head *rhp)
{
	free_desc_mem(container_of(rhp, &irq_desc::rcu));
}

static void irq_insert_desc(unsigned int irq, struct irq_desc *desc)
{
	WARN_ON(mtree_store(&sparse_irqs, irq, desc, GFP_KERNEL) != 0);
}

static void delete_irq_desc(unsigned int irq) { mtree_erase(&sparse_irqs, irq); }

static void free_desc(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	/* No /proc or sysfs entries exist yet: only the map entry goes. */
	delete_irq_desc(irq);
	call_rcu(&desc->rcu, delayed_free_desc);
}

static int alloc_descs(unsigned int start, unsigned int cnt, int node, const struct irq_affinity_desc *affinity,
		       struct module *owner)
{
	unsigned int i;

	/* Validate the affinity array before anything is allocated. */
	if (affinity) {
		for (i = 0; i < cnt; i++) {
			if (cpumask_empty(&affinity[i].mask))
				return -EINVAL;
		}
	}

	for (i = 0; i < cnt; i++) {
		const struct cpumask *mask = nullptr;
		unsigned int flags = 0;

		if (affinity) {
			if (affinity->is_managed)
				flags = IRQD_AFFINITY_MANAGED | IRQD_MANAGED_SHUTDOWN;
			flags |= IRQD_AFFINITY_SET;
			mask = &affinity->mask;
			node = 0;
			affinity++;
		}

		struct irq_desc *desc = alloc_desc(start + i, node, flags, mask, owner);
		if (!desc)
			goto err;
		irq_insert_desc(start + i, desc);
	}
	return start;

err:
	for (unsigned int j = i; j-- > 0;) {
		struct irq_desc *desc = irq_to_desc(start + j);

		delete_irq_desc(start + j);
		free_desc_mem(desc);
	}
	return -ENOMEM;
}

/* The lowest free run of cnt numbers at or above from; IRQ_BITMAP_BITS
 * (or more) when there is none. */
static unsigned int irq_find_free_area(unsigned int from, unsigned int cnt)
{
	MA_STATE(mas, &sparse_irqs, 0, 0);

	if (mas_empty_area(&mas, from, IRQ_BITMAP_BITS, cnt))
		return IRQ_BITMAP_BITS;
	return mas.index;
}

int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, struct module *owner,
		      const struct irq_affinity_desc *affinity)
{
	unsigned int start;
	int ret;

	if (!cnt)
		return -EINVAL;

	if (irq >= 0) {
		if (from > static_cast<unsigned int>(irq))
			return -EINVAL;
		from = irq;
	} else {
		/* Dynamic numbers stay above the architecture's fixed range. */
		from = arch_dynirq_lower_bound(from);
	}

	mutex_lock(&sparse_irq_lock);

	start = irq_find_free_area(from, cnt);
	ret = -EEXIST;
	if (irq >= 0 && start != static_cast<unsigned int>(irq))
		goto unlock;
	if (start >= IRQ_BITMAP_BITS || cnt > IRQ_BITMAP_BITS - start + 1) {
		ret = -ENOSPC;
		goto unlock;
	}

	if (start + cnt > nr_irqs) {
		if (static_cast<u64>(start) + cnt > IRQ_BITMAP_BITS) {
			ret = -ENOMEM;
			goto unlock;
		}
		nr_irqs = start + cnt;
	}
	ret = alloc_descs(start, cnt, node, affinity, owner);
unlock:
	mutex_unlock(&sparse_irq_lock);
	return ret;
}

void irq_free_descs(unsigned int from, unsigned int cnt)
{
	if (from >= nr_irqs || (from + cnt) > nr_irqs)
		return;

	mutex_lock(&sparse_irq_lock);
	for (unsigned int i = 0; i < cnt; i++)
		if (irq_to_desc(from + i))
			free_desc(from + i);
	mutex_unlock(&sparse_irq_lock);
}

struct irq_desc *irq_to_desc(unsigned int irq)
{
	return static_cast<struct irq_desc *>(mtree_load(&sparse_irqs, irq));
}

struct irq_data *irq_get_irq_data(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);

	return desc ? &desc->irq_data : nullptr;
}

unsigned int irq_get_next_irq(unsigned int offset)
{
	MA_STATE(mas, &sparse_irqs, offset, offset);
	unsigned int irq = nr_irqs;

	if (offset >= nr_irqs)
		return nr_irqs;
	rcu_read_lock();
	if (mas_find(&mas, nr_irqs - 1))
		irq = mas.index;
	rcu_read_unlock();
	return irq;
}

bool irq_has_action(unsigned int irq)
{
	rcu_read_lock();
	bool res = irq_desc_has_action(irq_to_desc(irq));
	rcu_read_unlock();
	return res;
}

bool irq_check_status_bit(unsigned int irq, unsigned int bitmask)
{
	struct irq_desc *desc;
	bool res = false;

	rcu_read_lock();
	desc = irq_to_desc(irq);
	if (desc)
		res = !!(desc->status_use_accessors & bitmask);
	rcu_read_unlock();
	return res;
}

struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc)
		return nullptr;

	if (check & _IRQ_DESC_CHECK) {
		if ((check & _IRQ_DESC_PERCPU) && !irq_settings_is_per_cpu_devid(desc))
			return nullptr;
		if (!(check & _IRQ_DESC_PERCPU) && irq_settings_is_per_cpu_devid(desc))
			return nullptr;
	}

	if (bus)
		chip_bus_lock(desc);
	raw_spin_lock_irqsave(&desc->lock, *flags);
	return desc;
}

void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus)
{
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (bus)
		chip_bus_sync_unlock(desc);
}

int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || desc->percpu_enabled)
		return -EINVAL;

	desc->percpu_enabled = static_cast<struct cpumask *>(kzalloc(sizeof(*desc->percpu_enabled), GFP_KERNEL));
	if (!desc->percpu_enabled)
		return -ENOMEM;

	if (!affinity) {
		/* All possible CPUs. */
		static struct cpumask all_possible;

		cpumask_setall(&all_possible);
		affinity = &all_possible;
	}
	desc->percpu_affinity = affinity;

	irq_set_percpu_devid_flags(irq);
	return 0;
}

int irq_set_percpu_devid(unsigned int irq) { return irq_set_percpu_devid_partition(irq, nullptr); }

int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity)
{
	struct irq_desc *desc = irq_to_desc(irq);

	if (!desc || !desc->percpu_enabled)
		return -EINVAL;

	if (affinity)
		cpumask_copy(affinity, desc->percpu_affinity);
	return 0;
}

void kstat_incr_irq_this_cpu(unsigned int irq) { kstat_incr_irqs_this_cpu(irq_to_desc(irq)); }

void __kstat_incr_irqs_this_cpu(struct irq_desc *desc)
{
	per_cpu_ptr(desc->kstat_irqs, smp_processor_id())->cnt++;
	this_cpu_ptr(&kstat)->irqs_sum++;
}

void kstat_incr_irqs_this_cpu(struct irq_desc *desc)
{
	__kstat_incr_irqs_this_cpu(desc);
	desc->tot_count++;
}

unsigned int kstat_irqs_cpu(unsigned int irq, int cpu)
{
	struct irq_desc *desc = irq_to_desc(irq);

	return desc && desc->kstat_irqs ? per_cpu_ptr(desc->kstat_irqs, cpu)->cnt : 0;
}

static unsigned int kstat_irqs_desc(struct irq_desc *desc)
{
	unsigned int sum = 0, cpu;

	if (!irq_settings_is_per_cpu_devid(desc) && !irq_settings_is_per_cpu(desc) && !(desc->istate & IRQS_NMI))
		return READ_ONCE(desc->tot_count);

	for_each_possible_cpu(cpu)
		sum += READ_ONCE(per_cpu_ptr(desc->kstat_irqs, cpu)->cnt);
	return sum;
}

unsigned int kstat_irqs_usr(unsigned int irq)
{
	unsigned int sum = 0;

	rcu_read_lock();
	struct irq_desc *desc = irq_to_desc(irq);
	if (desc && desc->kstat_irqs)
		sum = kstat_irqs_desc(desc);
	rcu_read_unlock();
	return sum;
}

/* Whether the caller may run the flow handler; warns once if a line that
 * needs hard-interrupt context is handled from elsewhere. */
static bool irq_ctx_allowed(struct irq_desc *desc)
{
	if (WARN_ON_ONCE(irqd_is_handle_enforce_irqctx(&desc->irq_data) && !in_hardirq()))
		return false;
	return true;
}

int handle_irq_desc(struct irq_desc *desc)
{
	if (!desc)
		return -EINVAL;
	if (!irq_ctx_allowed(desc))
		return -EPERM;

	generic_handle_irq_desc(desc);
	return 0;
}

int generic_handle_irq(unsigned int irq) { return handle_irq_desc(irq_to_desc(irq)); }

int generic_handle_irq_safe(unsigned int irq)
{
	unsigned long flags;
	int ret;

	local_irq_save(flags);
	ret = handle_irq_desc(irq_to_desc(irq));
	local_irq_restore(flags);
	return ret;
}

int generic_handle_domain_irq(struct irq_domain *domain, irq_hw_number_t hwirq)
{
	return handle_irq_desc(irq_resolve_mapping(domain, hwirq));
}

int generic_handle_domain_irq_safe(struct irq_domain *domain, irq_hw_number_t hwirq)
{
	unsigned long flags;
	int ret;

	local_irq_save(flags);
	ret = handle_irq_desc(irq_resolve_mapping(domain, hwirq));
	local_irq_restore(flags);
	return ret;
}

int generic_handle_domain_nmi(struct irq_domain *domain, irq_hw_number_t hwirq)
{
	WARN_ON_ONCE(!in_nmi());
	return handle_irq_desc(irq_resolve_mapping(domain, hwirq));
}

/* The redirect work runs the child's flow handler on its target CPU. */
static void irq_redirect_work(struct irq_work *work)
{
	struct irq_desc *desc = container_of(container_of(work, &irq_redirect::work), &irq_desc::redirect);

	handle_irq_desc(desc);
}

bool generic_handle_demux_domain_irq(struct irq_domain *domain, irq_hw_number_t hwirq)
{
	struct irq_desc *desc = irq_resolve_mapping(domain, hwirq);

	if (!desc)
		return false;

	raw_spin_lock(&desc->lock);
	struct irq_chip *chip = irq_desc_get_chip(desc);
	if (chip && chip->irq_pre_redirect)
		chip->irq_pre_redirect(&desc->irq_data);

	if (cpumask_test_cpu(smp_processor_id(), irq_data_get_effective_affinity_mask(&desc->irq_data))) {
		raw_spin_unlock(&desc->lock);
		if (!irq_ctx_allowed(desc))
			return false;
		generic_handle_irq_desc(desc);
		return true;
	}

	/* Not this CPU's: run it on the target CPU, if anyone listens. */
	if (desc->action)
		irq_work_queue_on(&desc->redirect.work, desc->redirect.target_cpu);
	raw_spin_unlock(&desc->lock);
	return true;
}

int irq_chip_redirect_set_affinity(struct irq_data *data, const struct cpumask *dest, bool force)
{
	struct irq_desc *desc = irq_data_to_desc(data);

	WRITE_ONCE(desc->redirect.target_cpu, cpumask_first(dest));
	irq_data_update_effective_affinity(data, dest);
	return IRQ_SET_MASK_OK;
}

void __init early_irq_init(void)
{
	int i, initcnt, node = 0;

	if (cpumask_empty(&irq_default_affinity))
		cpumask_setall(&irq_default_affinity);

	initcnt = arch_probe_nr_irqs();
	pr_info("NR_IRQS: %d, nr_irqs: %d, preallocated irqs: %d\n", NR_IRQS, nr_irqs, initcnt);

	if (WARN_ON(nr_irqs > IRQ_BITMAP_BITS))
		nr_irqs = IRQ_BITMAP_BITS;

	if (WARN_ON(initcnt > static_cast<int>(IRQ_BITMAP_BITS)))
		initcnt = IRQ_BITMAP_BITS;

	if (initcnt > static_cast<int>(nr_irqs))
		nr_irqs = initcnt;

	for (i = 0; i < initcnt; i++) {
		struct irq_desc *desc = alloc_desc(i, node, 0, nullptr, nullptr);

		if (WARN_ON(!desc))
			continue;
		irq_insert_desc(i, desc);
	}
	arch_early_irq_init();
}

/* "irqaffinity=": the default affinity of new descriptors; the boot CPU is
 * always part of it. */
static int __init irq_affinity_setup(char *str)
{
	struct cpumask mask;

	cpumask_clear(&mask);
	bitmap_parselist(str, cpumask_bits(&mask), nr_cpumask_bits);
	cpumask_copy(&irq_default_affinity, &mask);
	cpumask_set_cpu(smp_processor_id(), &irq_default_affinity);
	return 1;
}
__setup("irqaffinity=", irq_affinity_setup);
