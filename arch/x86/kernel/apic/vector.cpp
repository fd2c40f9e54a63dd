// The root interrupt domain "VECTOR": gives every interrupt a (CPU, vector)
// target, keeps each CPU's vector-to-descriptor table, and moves interrupts
// between CPUs, freeing an old vector only after the interrupt has arrived
// on the new one. Free vectors per CPU are the matrix allocator's.
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/irq_vectors.h>
#include <asm/irqflags.h>
#include <vorex/bug.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/interrupt.h>
#include <vorex/irq.h>
#include <vorex/irqdesc.h>
#include <vorex/irqdomain.h>
#include <vorex/jiffies.h>
#include <vorex/panic.h>
#include <vorex/printk.h>
#include <vorex/slab.h>
#include <vorex/spinlock.h>
#include <vorex/string.h>
#include <vorex/timer.h>

#include "vector_internal.h"

struct irq_domain *x86_vector_domain;
static DEFINE_RAW_SPINLOCK(vector_lock);
static struct cpumask vector_searchmask;
static struct irq_matrix *vector_matrix;

static void apic_ack_edge_chip(struct irq_data *irqd);
static int apic_set_affinity(struct irq_data *irqd, const struct cpumask *dest, bool force);
static int apic_retrigger_irq(struct irq_data *irqd);
static void apic_force_complete_move(struct irq_data *irqd);
static void x86_vector_msi_compose_msg(struct irq_data *data, struct msi_msg *msg);

static struct irq_chip lapic_controller = {
	.name = "APIC",
	.irq_ack = apic_ack_edge_chip,
	.irq_set_affinity = apic_set_affinity,
	.irq_retrigger = apic_retrigger_irq,
	.irq_compose_msi_msg = x86_vector_msi_compose_msg,
	.irq_force_complete_move = apic_force_complete_move,
};

static DEFINE_PER_CPU(struct vector_cleanup, vector_cleanup);

DEFINE_PER_CPU(vector_irq_t, vector_irq);

static void __vector_cleanup(struct vector_cleanup *cl, bool check_irr);

void lock_vector_lock(void)
{
	// Used by CPU bring-up around marking the CPU online.
	raw_spin_lock(&vector_lock);
}

void unlock_vector_lock(void)
{
	raw_spin_unlock(&vector_lock);
}

void init_irq_alloc_info(struct irq_alloc_info *info, const struct cpumask *mask)
{
	memset(info, 0, sizeof(*info));
	info->mask = mask;
}

void copy_irq_alloc_info(struct irq_alloc_info *dst, struct irq_alloc_info *src)
{
	if (src)
		*dst = *src;
	else
		memset(dst, 0, sizeof(*dst));
}

static struct apic_chip_data *apic_chip_data(struct irq_data *irqd)
{
	if (!irqd)
		return nullptr;

	// The root of the hierarchy holds the vector.
	while (irqd->parent_data)
		irqd = irqd->parent_data;

	return static_cast<struct apic_chip_data *>(irqd->chip_data);
}

struct irq_cfg *irqd_cfg(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	return apicd ? &apicd->hw_irq_cfg : nullptr;
}

struct irq_cfg *irq_cfg(unsigned int irq)
{
	return irqd_cfg(irq_get_irq_data(irq));
}

static struct apic_chip_data *alloc_apic_chip_data(int node)
{
	struct apic_chip_data *apicd;

	apicd = static_cast<struct apic_chip_data *>(kzalloc_node(sizeof(*apicd), GFP_KERNEL, node));
	if (apicd)
		INIT_HLIST_NODE(&apicd->clist);
	return apicd;
}

static void free_apic_chip_data(struct apic_chip_data *apicd)
{
	kfree(apicd);
}

static void apic_update_irq_cfg(struct irq_data *irqd, unsigned int vector, unsigned int cpu)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	struct cpumask one;

	lockdep_assert_held(&vector_lock);

	apicd->hw_irq_cfg.vector = vector;
	apicd->hw_irq_cfg.dest_apicid = apic->calc_dest_apicid(cpu);

	if (apic->update_vector)
		apic->update_vector(cpu, vector, true);

	cpumask_clear(&one);
	cpumask_set_cpu(cpu, &one);
	irq_data_update_effective_affinity(irqd, &one);
}

static void apic_free_vector(unsigned int cpu, unsigned int vector, bool managed)
{
	if (apic->update_vector)
		apic->update_vector(cpu, vector, false);
	irq_matrix_free(vector_matrix, cpu, vector, managed);
}

static void chip_data_update(struct irq_data *irqd, unsigned int newvec, unsigned int newcpu)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	struct irq_desc *desc = irq_data_to_desc(irqd);
	bool managed = irqd_affinity_is_managed(irqd);

	lockdep_assert_held(&vector_lock);

	// No vector yet, or the placeholder: nothing to leave behind.
	apicd->prev_vector = 0;
	if (!apicd->vector || apicd->vector == MANAGED_IRQ_SHUTDOWN_VECTOR)
		goto setnew;

	// The old vector stays valid until the interrupt shows up on the new
	// one, unless its CPU is gone: then nothing can arrive there.
	if (cpumask_test_cpu(apicd->cpu, cpu_online_mask)) {
		apicd->move_in_progress = true;
		apicd->prev_vector = apicd->vector;
		apicd->prev_cpu = apicd->cpu;
		WARN_ON_ONCE(apicd->cpu == newcpu);
	} else {
		apic_free_vector(apicd->cpu, apicd->vector, managed);
	}

setnew:
	apicd->vector = newvec;
	apicd->cpu = newcpu;
	BUG_ON(is_vector_desc(per_cpu(vector_irq, newcpu)[newvec]));
	per_cpu(vector_irq, newcpu)[newvec] = desc;
	apic_update_irq_cfg(irqd, newvec, newcpu);
}

static void vector_assign_managed_shutdown(struct irq_data *irqd)
{
	unsigned int cpu = cpumask_first(cpu_online_mask);

	apic_update_irq_cfg(irqd, MANAGED_IRQ_SHUTDOWN_VECTOR, cpu);
}

static int reserve_managed_vector(struct irq_data *irqd)
{
	const struct cpumask *affmsk = irq_data_get_affinity_mask(irqd);
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&vector_lock, flags);
	apicd->is_managed = true;
	ret = irq_matrix_reserve_managed(vector_matrix, affmsk);
	raw_spin_unlock_irqrestore(&vector_lock, flags);
	return ret;
}

static void reserve_irq_vector_locked(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	irq_matrix_reserve(vector_matrix);
	apicd->can_reserve = true;
	apicd->has_reserved = true;
	irqd_set_can_reserve(irqd);
	vector_assign_managed_shutdown(irqd);
}

static int reserve_irq_vector(struct irq_data *irqd)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&vector_lock, flags);
	reserve_irq_vector_locked(irqd);
	raw_spin_unlock_irqrestore(&vector_lock, flags);
	return 0;
}

static int assign_vector_locked(struct irq_data *irqd, const struct cpumask *dest)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	bool resvd = apicd->has_reserved;
	unsigned int cpu = apicd->cpu;
	int vector = static_cast<int>(apicd->vector);

	lockdep_assert_held(&vector_lock);

	// Already on a CPU of the new set: keep it.
	if (vector && cpumask_test_cpu(cpu, cpu_online_mask) && cpumask_test_cpu(cpu, dest))
		return 0;

	// A move whose old vector is not freed yet, or an entry queued for
	// cleanup: a new vector now would leave a stale one behind or
	// corrupt the cleanup list.
	if (apicd->move_in_progress || !hlist_unhashed(&apicd->clist))
		return -EBUSY;

	vector = irq_matrix_alloc(vector_matrix, dest, resvd, &cpu);
	if (vector < 0)
		return vector;
	chip_data_update(irqd, static_cast<unsigned int>(vector), cpu);
	return 0;
}

static int assign_irq_vector(struct irq_data *irqd, const struct cpumask *dest)
{
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&vector_lock, flags);
	cpumask_and(&vector_searchmask, dest, cpu_online_mask);
	ret = assign_vector_locked(irqd, &vector_searchmask);
	raw_spin_unlock_irqrestore(&vector_lock, flags);
	return ret;
}

static int assign_irq_vector_any_locked(struct irq_data *irqd)
{
	const struct cpumask *affmsk = irq_data_get_affinity_mask(irqd);

	// The requested CPUs first, then any online CPU (one memory node:
	// the node-restricted tries coincide with these).
	if (cpumask_and(&vector_searchmask, affmsk, cpu_online_mask) &&
	    !assign_vector_locked(irqd, &vector_searchmask))
		return 0;

	return assign_vector_locked(irqd, cpu_online_mask);
}

static int assign_irq_vector_policy(struct irq_data *irqd, struct irq_alloc_info *info)
{
	if (irqd_affinity_is_managed(irqd))
		return reserve_managed_vector(irqd);
	if (info->mask)
		return assign_irq_vector(irqd, info->mask);
	// Nothing requested: only a global reservation until activation.
	return reserve_irq_vector(irqd);
}

static int assign_managed_vector(struct irq_data *irqd, const struct cpumask *dest)
{
	const struct cpumask *affmsk = irq_data_get_affinity_mask(irqd);
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	int vector;
	unsigned int cpu;

	cpumask_and(&vector_searchmask, dest, affmsk);

	if (apicd->vector && cpumask_test_cpu(apicd->cpu, &vector_searchmask))
		return 0;
	vector = irq_matrix_alloc_managed(vector_matrix, &vector_searchmask, &cpu);
	if (vector < 0)
		return vector;
	chip_data_update(irqd, static_cast<unsigned int>(vector), cpu);
	return 0;
}

static void clear_irq_vector(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	bool managed = irqd_affinity_is_managed(irqd);
	unsigned int vector = apicd->vector;

	lockdep_assert_held(&vector_lock);

	if (!vector)
		return;

	// An interrupt still in flight finds the slot shut down, not empty.
	per_cpu(vector_irq, apicd->cpu)[vector] = VECTOR_SHUTDOWN;
	apic_free_vector(apicd->cpu, vector, managed);
	apicd->vector = 0;

	vector = apicd->prev_vector;
	if (!vector)
		return;

	per_cpu(vector_irq, apicd->prev_cpu)[vector] = VECTOR_SHUTDOWN;
	apic_free_vector(apicd->prev_cpu, vector, managed);
	apicd->prev_vector = 0;
	apicd->move_in_progress = 0;
	hlist_del_init(&apicd->clist);
}

static void x86_vector_deactivate(struct irq_domain *dom, struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	unsigned long flags;

	// Ordinary interrupts keep their vector; a reservation has none.
	if (apicd->has_reserved)
		return;
	if (!apicd->is_managed && !apicd->can_reserve)
		return;

	raw_spin_lock_irqsave(&vector_lock, flags);
	clear_irq_vector(irqd);
	if (apicd->can_reserve)
		reserve_irq_vector_locked(irqd);
	else
		vector_assign_managed_shutdown(irqd);
	raw_spin_unlock_irqrestore(&vector_lock, flags);
}

static int activate_reserved(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	int ret;

	ret = assign_irq_vector_any_locked(irqd);
	if (!ret) {
		apicd->has_reserved = false;
		// The core may have turned reservation off meanwhile
		// (interrupt remapping): the vector is then kept for good.
		if (!irqd_can_reserve(irqd))
			apicd->can_reserve = false;
	}

	// The vector space may have forced a CPU outside the request.
	if (!cpumask_subset(irq_data_get_effective_affinity_mask(irqd), irq_data_get_affinity_mask(irqd))) {
		pr_warn("irq %u: Affinity broken due to vector space exhaustion.\n", irqd->irq);
	}

	return ret;
}

static int activate_managed(struct irq_data *irqd)
{
	const struct cpumask *dest = irq_data_get_affinity_mask(irqd);
	int ret;

	cpumask_and(&vector_searchmask, dest, cpu_online_mask);
	if (WARN_ON_ONCE(cpumask_empty(&vector_searchmask))) {
		pr_err("Managed startup for irq %u, but no CPU\n", irqd->irq);
		return -EINVAL;
	}

	ret = assign_managed_vector(irqd, &vector_searchmask);
	if (WARN_ON_ONCE(ret < 0))
		pr_err("Managed startup irq %u, no vector available\n", irqd->irq);
	return ret;
}

static int x86_vector_activate(struct irq_domain *dom, struct irq_data *irqd, bool reserve)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	unsigned long flags;
	int ret = 0;

	raw_spin_lock_irqsave(&vector_lock, flags);
	if (!apicd->can_reserve && !apicd->is_managed)
		assign_irq_vector_any_locked(irqd);
	else if (reserve || irqd_is_managed_and_shutdown(irqd))
		vector_assign_managed_shutdown(irqd);
	else if (apicd->is_managed)
		ret = activate_managed(irqd);
	else if (apicd->has_reserved)
		ret = activate_reserved(irqd);
	raw_spin_unlock_irqrestore(&vector_lock, flags);
	return ret;
}

static void vector_free_reserved_and_managed(struct irq_data *irqd)
{
	const struct cpumask *dest = irq_data_get_affinity_mask(irqd);
	struct apic_chip_data *apicd = apic_chip_data(irqd);

	if (apicd->has_reserved)
		irq_matrix_remove_reserved(vector_matrix);
	if (apicd->is_managed)
		irq_matrix_remove_managed(vector_matrix, dest);
}

static void x86_vector_free_irqs(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	struct apic_chip_data *apicd;
	struct irq_data *irqd;
	unsigned long flags;

	for (unsigned int i = 0; i < nr_irqs; i++) {
		irqd = irq_domain_get_irq_data(x86_vector_domain, virq + i);
		if (irqd && irqd->chip_data) {
			raw_spin_lock_irqsave(&vector_lock, flags);
			clear_irq_vector(irqd);
			vector_free_reserved_and_managed(irqd);
			apicd = static_cast<struct apic_chip_data *>(irqd->chip_data);
			irq_domain_reset_irq_data(irqd);
			raw_spin_unlock_irqrestore(&vector_lock, flags);
			free_apic_chip_data(apicd);
		}
	}
}

static bool vector_configure_legacy(unsigned int virq, struct irq_data *irqd, struct apic_chip_data *apicd)
{
	unsigned long flags;
	bool realloc = false;

	apicd->vector = ISA_IRQ_VECTOR(virq);
	apicd->cpu = 0;

	raw_spin_lock_irqsave(&vector_lock, flags);
	// The timer is already running during the timer check: only its
	// hardware configuration is refreshed, it keeps its vector.
	if (irqd_is_activated(irqd)) {
		apic_update_irq_cfg(irqd, apicd->vector, apicd->cpu);
	} else {
		// Handled like a new interrupt from here.
		apicd->can_reserve = true;
		irqd_set_can_reserve(irqd);
		clear_irq_vector(irqd);
		realloc = true;
	}
	raw_spin_unlock_irqrestore(&vector_lock, flags);
	return realloc;
}

static int x86_vector_alloc_irqs(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	struct irq_alloc_info *info = static_cast<struct irq_alloc_info *>(arg);
	struct apic_chip_data *apicd;
	struct irq_data *irqd;
	int err;

	if (disable_apic)
		return -ENXIO;

	// The cascade (IRQ 2) has no legacy vector of its own.
	if (WARN_ON_ONCE((info->flags & X86_IRQ_ALLOC_LEGACY) && virq == 2))
		return -EINVAL;

	for (unsigned int i = 0; i < nr_irqs; i++) {
		irqd = irq_domain_get_irq_data(domain, virq + i);
		BUG_ON(!irqd);

		apicd = alloc_apic_chip_data(0);
		if (!apicd) {
			err = -ENOMEM;
			goto error;
		}

		apicd->irq = virq + i;
		irqd->chip = &lapic_controller;
		irqd->chip_data = apicd;
		irqd->hwirq = virq + i;
		irqd_set_is_single_target(irqd);
		irqd_set_is_handle_enforce_irqctx(irqd);
		irqd_set_affinity_on_activate(irqd);

		if ((info->flags & X86_IRQ_ALLOC_LEGACY) && !vector_configure_legacy(virq + i, irqd, apicd))
			continue;

		err = assign_irq_vector_policy(irqd, info);
		if (err) {
			irqd->chip_data = nullptr;
			free_apic_chip_data(apicd);
			goto error;
		}
	}

	return 0;

error:
	x86_vector_free_irqs(domain, virq, nr_irqs);
	return err;
}

// "IO-APIC-<n>" / "HPET-MSI-<n>" named after the one parameter.
static int x86_fwspec_is_named(struct irq_fwspec *fwspec, const char *prefix)
{
	const char *fwname;
	size_t len = strlen(prefix);
	unsigned long id = 0;

	if (fwspec->param_count != 1 || !is_fwnode_irqchip(fwspec->fwnode))
		return 0;
	fwname = container_of(fwspec->fwnode, &irqchip_fwid::fwnode)->name;
	if (!fwname || strncmp(fwname, prefix, len))
		return 0;
	fwname += len;
	if (!*fwname)
		return 0;
	for (; *fwname; fwname++) {
		if (*fwname < '0' || *fwname > '9')
			return 0;
		id = id * 10 + static_cast<unsigned long>(*fwname - '0');
	}
	return id == fwspec->param[0];
}

int x86_fwspec_is_ioapic(struct irq_fwspec *fwspec)
{
	return x86_fwspec_is_named(fwspec, "IO-APIC-");
}

int x86_fwspec_is_hpet(struct irq_fwspec *fwspec)
{
	return x86_fwspec_is_named(fwspec, "HPET-MSI-");
}

static int x86_vector_select(struct irq_domain *d, struct irq_fwspec *fwspec, enum irq_domain_bus_token bus_token)
{
	// APIC IDs past 32,767 are reachable only through remapping: the I/O
	// APIC and HPET must sit behind it then.
	if (apic->max_apic_id > 0x7FFF)
		return 0;

	if (x86_fwspec_is_ioapic(fwspec))
		return 1;
	if (x86_fwspec_is_hpet(fwspec))
		return 1;
	return 0;
}

static const struct irq_domain_ops x86_vector_domain_ops = {
	.match = nullptr,
	.select = x86_vector_select,
	.map = nullptr,
	.unmap = nullptr,
	.xlate = nullptr,
	.alloc = x86_vector_alloc_irqs,
	.free = x86_vector_free_irqs,
	.activate = x86_vector_activate,
	.deactivate = x86_vector_deactivate,
	.translate = nullptr,
};

int __init arch_probe_nr_irqs(void)
{
	unsigned int nr = irq_get_nr_irqs();

	if (nr > NR_VECTORS * nr_cpu_ids)
		nr = NR_VECTORS * nr_cpu_ids;

	unsigned int gsi = gsi_top + static_cast<unsigned int>(nr_legacy_irqs());
	unsigned int n = gsi + 8 * nr_cpu_ids;
	// Room for MSI too.
	if (gsi_top <= NR_IRQS_LEGACY)
		n += 8 * nr_cpu_ids;
	else
		n += gsi_top * 16;
	if (n < nr)
		nr = n;
	irq_set_nr_irqs(nr);

	return legacy_pic->probe();
}

void lapic_assign_legacy_vector(unsigned int irq, bool replace)
{
	// The legacy vector becomes a system vector: it is handled by the
	// 8259 on the boot CPU and must never be handed out.
	irq_matrix_assign_system(vector_matrix, ISA_IRQ_VECTOR(irq), replace);
}

void __init lapic_update_legacy_vectors(void)
{
	unsigned int i;

	if (nr_ioapics > 0)
		return;

	// Without an I/O APIC the legacy vectors are taken on all CPUs.
	for (i = 0; i < static_cast<unsigned int>(nr_legacy_irqs()); i++) {
		if (i != PIC_CASCADE_IR)
			lapic_assign_legacy_vector(i, true);
	}
}

void __init lapic_assign_system_vectors(void)
{
	unsigned int i, vector;

	for (vector = 0; vector < NR_VECTORS; vector++)
		if (test_bit(static_cast<int>(vector), system_vectors))
			irq_matrix_assign_system(vector_matrix, vector, false);

	if (nr_legacy_irqs() > 1)
		lapic_assign_legacy_vector(PIC_CASCADE_IR, false);

	// The boot CPU is online in the matrix and owns the legacy vectors.
	irq_matrix_online(vector_matrix);

	for (i = 0; i < static_cast<unsigned int>(nr_legacy_irqs()); i++) {
		if (i != PIC_CASCADE_IR)
			irq_matrix_assign(vector_matrix, ISA_IRQ_VECTOR(i));
	}
}

int __init arch_early_irq_init(void)
{
	struct fwnode_handle *fn;

	fn = irq_domain_alloc_named_fwnode("VECTOR");
	BUG_ON(!fn);
	x86_vector_domain = irq_domain_create_tree(fn, &x86_vector_domain_ops, nullptr);
	BUG_ON(x86_vector_domain == nullptr);
	irq_set_default_domain(x86_vector_domain);

	BUG_ON(!(vector_matrix = irq_alloc_matrix(NR_VECTORS, FIRST_EXTERNAL_VECTOR, FIRST_SYSTEM_VECTOR)));

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		struct vector_cleanup *cl = per_cpu_ptr(&vector_cleanup, cpu);

		INIT_HLIST_HEAD(&cl->head);
		timer_setup(&cl->timer, vector_cleanup_callback, TIMER_PINNED);
	}

	return arch_early_ioapic_init();
}

static struct irq_desc *__setup_vector_irq(unsigned int vector)
{
	unsigned int isairq = vector - ISA_IRQ_VECTOR(0);

	// Only the legacy vectors that stay on the PIC point at descriptors.
	if (vector < ISA_IRQ_VECTOR(0) || isairq >= static_cast<unsigned int>(nr_legacy_irqs()))
		return VECTOR_UNUSED;
	if (IO_APIC_IRQ(isairq))
		return VECTOR_UNUSED;
	return irq_to_desc(isairq);
}

void lapic_online(void)
{
	lockdep_assert_held(&vector_lock);

	irq_matrix_online(vector_matrix);

	for (unsigned int vector = FIRST_EXTERNAL_VECTOR; vector < NR_VECTORS; vector++)
		this_cpu_write(vector_irq[vector], __setup_vector_irq(vector));
}

void lapic_offline(void)
{
	struct vector_cleanup *cl = this_cpu_ptr(&vector_cleanup);

	lock_vector_lock();

	// The CPU is going: nothing pending in its IRR matters any more.
	__vector_cleanup(cl, false);

	irq_matrix_offline(vector_matrix);
	WARN_ON_ONCE(try_to_del_timer_sync(&cl->timer) < 0);
	WARN_ON_ONCE(!hlist_empty(&cl->head));

	unlock_vector_lock();
}

static int apic_set_affinity(struct irq_data *irqd, const struct cpumask *dest, bool force)
{
	int err;

	if (WARN_ON_ONCE(!irqd_is_activated(irqd)))
		return -EIO;

	raw_spin_lock(&vector_lock);
	cpumask_and(&vector_searchmask, dest, cpu_online_mask);
	if (irqd_affinity_is_managed(irqd))
		err = assign_managed_vector(irqd, &vector_searchmask);
	else
		err = assign_vector_locked(irqd, &vector_searchmask);
	raw_spin_unlock(&vector_lock);
	return err ? err : IRQ_SET_MASK_OK;
}

static int apic_retrigger_irq(struct irq_data *irqd)
{
	struct apic_chip_data *apicd = apic_chip_data(irqd);
	unsigned long flags;

	raw_spin_lock_irqsave(&vector_lock, flags);
	__apic_send_IPI(static_cast<int>(apicd->cpu), static_cast<int>(apicd->vector));
	raw_spin_unlock_irqrestore(&vector_lock, flags);

	return 1;
}

void apic_ack_irq(struct irq_data *irqd)
{
	// A pending affinity change is carried out first.
	if (unlikely(irqd_is_setaffinity_pending(irqd)))
		__irq_move_irq(irqd);
	apic_eoi();
}

void apic_ack_edge(struct irq_data *irqd)
{
	irq_complete_move(irqd_cfg(irqd));
	apic_ack_irq(irqd);
}

static void apic_ack_edge_chip(struct irq_data *irqd)
{
	apic_ack_edge(irqd);
}

static void x86_vector_msi_compose_msg(struct irq_data *data, struct msi_msg *msg)
{
	__irq_msi_compose_msg(irqd_cfg(data), msg, false);
}

static void free_moved_vector(struct apic_chip_data *apicd)
{
	unsigned int vector = apicd->prev_vector;
	unsigned int cpu = apicd->prev_cpu;
	bool managed = apicd->is_managed;

	// Managed interrupts are freed as managed; any other as ordinary.
	apic_free_vector(cpu, vector, managed);
	per_cpu(vector_irq, cpu)[vector] = VECTOR_UNUSED;
	hlist_del_init(&apicd->clist);
	apicd->prev_vector = 0;
	apicd->move_in_progress = 0;
}

static void __vector_cleanup(struct vector_cleanup *cl, bool check_irr)
{
	struct apic_chip_data *apicd;
	struct hlist_node *tmp;
	bool rearm = false;

	lockdep_assert_held(&vector_lock);

	hlist_for_each_entry_safe(apicd, tmp, &cl->head, clist) {
		unsigned int irr, vector = apicd->prev_vector;

		// Still requested on the old CPU: it must be handled there
		// before the vector can go. Try again next tick.
		irr = check_irr ? apic_read(APIC_IRR + (vector / 32 * 0x10)) : 0;
		if (irr & (1U << (vector % 32))) {
			pr_warn_once("Moved interrupt pending in old target APIC %u\n", apicd->irq);
			rearm = true;
			continue;
		}
		free_moved_vector(apicd);
	}

	if (rearm) {
		cl->timer.expires = jiffies + 1;
		add_timer_on(&cl->timer, smp_processor_id());
	}
}

void vector_cleanup_callback(struct timer_list *tmr)
{
	struct vector_cleanup *cl = timer_container_of(cl, tmr, timer);

	// Runs on the old CPU, which holds the vectors to free.
	raw_spin_lock_irq(&vector_lock);
	__vector_cleanup(cl, true);
	raw_spin_unlock_irq(&vector_lock);
}

static void __vector_schedule_cleanup(struct apic_chip_data *apicd)
{
	unsigned int cpu = apicd->prev_cpu;

	raw_spin_lock(&vector_lock);
	apicd->move_in_progress = 0;
	if (cpumask_test_cpu(cpu, cpu_online_mask)) {
		struct vector_cleanup *cl = per_cpu_ptr(&vector_cleanup, cpu);

		hlist_add_head(&apicd->clist, &cl->head);

		// Unlocked check: insertion and re-arming both happen under the
		// lock, so a timer seen pending will see this entry.
		if (!timer_pending(&cl->timer)) {
			cl->timer.expires = jiffies + 1;
			add_timer_on(&cl->timer, static_cast<int>(cpu));
		}
	} else {
		pr_warn("IRQ %u schedule cleanup for offline CPU %u\n", apicd->irq, cpu);
		free_moved_vector(apicd);
	}
	raw_spin_unlock(&vector_lock);
}

void vector_schedule_cleanup(struct irq_cfg *cfg)
{
	struct apic_chip_data *apicd;

	apicd = container_of(cfg, &apic_chip_data::hw_irq_cfg);
	if (apicd->move_in_progress)
		__vector_schedule_cleanup(apicd);
}

void irq_complete_move(struct irq_cfg *cfg)
{
	struct apic_chip_data *apicd;

	if (!cfg)
		return;
	apicd = container_of(cfg, &apic_chip_data::hw_irq_cfg);
	if (likely(!apicd->move_in_progress))
		return;

	// The first interrupt on the new vector, on the new CPU, ends the move.
	if (apicd->cpu == static_cast<unsigned int>(smp_processor_id()))
		__vector_schedule_cleanup(apicd);
}

static void apic_force_complete_move(struct irq_data *irqd)
{
	unsigned int cpu = smp_processor_id();
	struct apic_chip_data *apicd;
	unsigned int vector;

	raw_spin_lock(&vector_lock);
	apicd = apic_chip_data(irqd);
	if (!apicd)
		goto unlock;

	// Nothing to clean up, or this CPU is neither end of the move.
	vector = apicd->prev_vector;
	if (!vector || (apicd->cpu != cpu && apicd->prev_cpu != cpu))
		goto unlock;

	if (apicd->move_in_progress)
		pr_warn("IRQ fixup: irq %d move in progress, old vector %d\n", irqd->irq, vector);
	free_moved_vector(apicd);
unlock:
	raw_spin_unlock(&vector_lock);
}

int lapic_can_unplug_cpu(void)
{
	unsigned int rsvd, avl, tomove, cpu = smp_processor_id();
	int ret = 0;

	raw_spin_lock(&vector_lock);
	tomove = irq_matrix_allocated(vector_matrix);
	avl = irq_matrix_available(vector_matrix, true);
	if (avl < tomove) {
		pr_warn("CPU %u has %u vectors, %u available. Cannot disable CPU\n", cpu, tomove, avl);
		ret = -ENOSPC;
		goto out;
	}
	rsvd = irq_matrix_reserved(vector_matrix);
	if (avl < rsvd) {
		pr_warn("Reserved vectors %u > available %u. IRQ request may fail\n", rsvd, avl);
	}
out:
	raw_spin_unlock(&vector_lock);
	return ret;
}
