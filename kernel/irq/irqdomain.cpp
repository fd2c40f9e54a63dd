/*
 * Interrupt domains: creation and naming, lookup by firmware specification,
 * the hwirq reverse map, simple mappings, and hierarchies whose levels are
 * allocated outermost first, trimmed where an implementation disconnected
 * them, activated innermost first and freed as a whole.
 */
#include "internals.h"

#include <vorex/bug.h>
#include <vorex/err.h>
#include <vorex/errno.h>
#include <vorex/interrupt.h>
#include <vorex/irqdomain.h>
#include <vorex/kasprintf.h>
#include <vorex/printk.h>
#include <vorex/rcupdate.h>
#include <vorex/slab.h>

#undef pr_fmt
#define pr_fmt(fmt) "irq: " fmt

#ifndef NUMA_NO_NODE
#define NUMA_NO_NODE (-1)
#endif

static LIST_HEAD(irq_domain_list);
static DEFINE_MUTEX(irq_domain_mutex);
static struct irq_domain *irq_default_domain;
static atomic_t unknown_domains;

/* Without a device tree every node name prints as this. */
static const char no_node_name[] = "<no-node>";

static const char *irqchip_fwnode_get_name(const struct fwnode_handle *fwnode)
{
	const struct irqchip_fwid *fwid = container_of(fwnode, &irqchip_fwid::fwnode);

	return fwid->name;
}

const struct fwnode_operations irqchip_fwnode_ops = {
	.get_name = irqchip_fwnode_get_name,
	.get_name_prefix = nullptr,
	.get_parent = nullptr,
};

struct fwnode_handle *__irq_domain_alloc_fwnode(unsigned int type, int id, const char *name, phys_addr_t *pa)
{
	struct irqchip_fwid *fwid = static_cast<struct irqchip_fwid *>(kzalloc(sizeof(*fwid), GFP_KERNEL));
	char *n;

	switch (type) {
	case IRQCHIP_FWNODE_NAMED:
		n = kasprintf(GFP_KERNEL, "%s", name);
		break;
	case IRQCHIP_FWNODE_NAMED_ID:
		n = kasprintf(GFP_KERNEL, "%s-%d", name, id);
		break;
	default:
		n = kasprintf(GFP_KERNEL, "irqchip@%pa", pa);
		break;
	}

	if (!fwid || !n) {
		kfree(n);
		kfree(fwid);
		return nullptr;
	}

	fwid->type = type;
	fwid->name = n;
	fwid->pa = pa;
	fwid->fwnode.ops = &irqchip_fwnode_ops;
	return &fwid->fwnode;
}

void irq_domain_free_fwnode(struct fwnode_handle *fwnode)
{
	if (!fwnode || WARN_ON(!is_fwnode_irqchip(fwnode)))
		return;

	struct irqchip_fwid *fwid = container_of(fwnode, &irqchip_fwid::fwnode);
	kfree(fwid->name);
	kfree(fwid);
}

static int alloc_name(struct irq_domain *domain, const char *base, enum irq_domain_bus_token type)
{
	if (type == DOMAIN_BUS_ANY)
		domain->name = kasprintf(GFP_KERNEL, "%s", base);
	else
		domain->name = kasprintf(GFP_KERNEL, "%s-%d", base, type);
	if (!domain->name)
		return -ENOMEM;
	domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	return 0;
}

static int alloc_unknown_name(struct irq_domain *domain, enum irq_domain_bus_token type)
{
	int id = atomic_inc_return(&unknown_domains);

	if (type == DOMAIN_BUS_ANY)
		domain->name = kasprintf(GFP_KERNEL, "unknown-%d", id);
	else
		domain->name = kasprintf(GFP_KERNEL, "unknown-%d-%d", id, type);
	if (!domain->name)
		return -ENOMEM;
	domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	return 0;
}

static int irq_domain_set_name(struct irq_domain *domain, const struct irq_domain_info *info)
{
	enum irq_domain_bus_token bus_token = info->bus_token;
	const struct fwnode_handle *fwnode = info->fwnode;

	if (is_fwnode_irqchip(fwnode)) {
		const struct irqchip_fwid *fwid = container_of(fwnode, &irqchip_fwid::fwnode);

		/* The node's name is the domain's; nothing may be added to it. */
		if (info->name_suffix)
			return -EINVAL;

		switch (fwid->type) {
		case IRQCHIP_FWNODE_NAMED:
		case IRQCHIP_FWNODE_NAMED_ID:
			return alloc_name(domain, fwid->name, bus_token);
		default:
			if (fwid->name) {
				if (bus_token == DOMAIN_BUS_ANY) {
					domain->name = fwid->name;
					return 0;
				}
				return alloc_name(domain, fwid->name, bus_token);
			}
			break;
		}
		pr_err("Invalid fwnode type for irqdomain\n");
	} else if (fwnode) {
		/* No ACPI device or software nodes exist yet to name a domain after. */
		pr_err("Invalid fwnode type for irqdomain\n");
	}

	return alloc_unknown_name(domain, bus_token);
}

static void irq_domain_free(struct irq_domain *domain)
{
	if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
		kfree(domain->name);
	kfree(domain);
}

static void irq_domain_publish(struct irq_domain *domain)
{
	mutex_lock(&irq_domain_mutex);
	list_add(&domain->link, &irq_domain_list);
	mutex_unlock(&irq_domain_mutex);
}

static struct irq_domain *__irq_domain_instantiate(const struct irq_domain_info *info, bool cond_alloc_descs,
						   bool force_associate)
{
	struct irq_domain *domain;
	int err;

	if (WARN_ON(info->direct_max))
		return static_cast<struct irq_domain *>(ERR_PTR(-EINVAL));

	domain = static_cast<struct irq_domain *>(
		kzalloc(sizeof(*domain) + sizeof(domain->revmap[0]) * info->size, GFP_KERNEL));
	if (!domain)
		return static_cast<struct irq_domain *>(ERR_PTR(-ENOMEM));

	err = irq_domain_set_name(domain, info);
	if (err) {
		kfree(domain);
		return static_cast<struct irq_domain *>(ERR_PTR(err));
	}

	domain->fwnode = info->fwnode;
	INIT_RADIX_TREE(&domain->revmap_tree, GFP_KERNEL);
	domain->ops = info->ops;
	domain->host_data = info->host_data;
	domain->bus_token = info->bus_token;
	domain->hwirq_max = info->hwirq_max;
	domain->revmap_size = info->size;
	mutex_init(&domain->mutex);
	domain->root = domain;
	if (domain->ops && domain->ops->alloc)
		domain->flags |= IRQ_DOMAIN_FLAG_HIERARCHY;

	domain->flags |= info->domain_flags;
	domain->exit = info->exit;
	domain->dev = info->dev;
	if (info->parent) {
		domain->root = info->parent->root;
		domain->parent = info->parent;
	}

	/* Generic chips are not supported. */
	if (info->dgc_info) {
		err = -EINVAL;
		goto err_domain_free;
	}

	if (info->init) {
		err = info->init(domain);
		if (err)
			goto err_domain_free;
	}

	irq_domain_publish(domain);

	if (cond_alloc_descs && info->virq_base > 0) {
		int rv = irq_alloc_descs(info->virq_base, info->virq_base, info->size, NUMA_NO_NODE);
		if (rv < 0)
			pr_info("Cannot allocate irq_descs @ IRQ%d, assuming pre-allocated\n", info->virq_base);
		force_associate = true;
	}
	if (force_associate)
		irq_domain_associate_many(domain, info->virq_base, info->hwirq_base, info->size - info->hwirq_base);

	return domain;

err_domain_free:
	irq_domain_free(domain);
	return static_cast<struct irq_domain *>(ERR_PTR(err));
}

struct irq_domain *irq_domain_instantiate(const struct irq_domain_info *info)
{
	return __irq_domain_instantiate(info, false, false);
}

struct irq_domain *irq_domain_create_simple(struct fwnode_handle *fwnode, unsigned int size, unsigned int first_irq,
					    const struct irq_domain_ops *ops, void *host_data)
{
	struct irq_domain_info info = {};
	info.fwnode = fwnode;
	info.size = size;
	info.hwirq_max = size;
	info.virq_base = first_irq;
	info.ops = ops;
	info.host_data = host_data;

	struct irq_domain *d = __irq_domain_instantiate(&info, true, false);
	return IS_ERR(d) ? nullptr : d;
}

struct irq_domain *irq_domain_create_legacy(struct fwnode_handle *fwnode, unsigned int size, unsigned int first_irq,
					    irq_hw_number_t first_hwirq, const struct irq_domain_ops *ops,
					    void *host_data)
{
	struct irq_domain_info info = {};
	info.fwnode = fwnode;
	info.size = first_hwirq + size;
	info.hwirq_max = first_hwirq + size;
	info.hwirq_base = first_hwirq;
	info.virq_base = first_irq;
	info.ops = ops;
	info.host_data = host_data;

	struct irq_domain *d = __irq_domain_instantiate(&info, false, true);
	return IS_ERR(d) ? nullptr : d;
}

void irq_domain_remove(struct irq_domain *domain)
{
	if (domain->exit)
		domain->exit(domain);

	mutex_lock(&irq_domain_mutex);
	WARN_ON(!radix_tree_empty(&domain->revmap_tree));
	list_del(&domain->link);
	if (irq_default_domain == domain)
		irq_default_domain = nullptr;
	mutex_unlock(&irq_domain_mutex);

	irq_domain_free(domain);
}

void irq_domain_update_bus_token(struct irq_domain *domain, enum irq_domain_bus_token bus_token)
{
	char *name;

	if (domain->bus_token == bus_token)
		return;

	mutex_lock(&irq_domain_mutex);
	domain->bus_token = bus_token;

	name = kasprintf(GFP_KERNEL, "%s-%d", domain->name, bus_token);
	if (!name) {
		mutex_unlock(&irq_domain_mutex);
		return;
	}

	if (domain->flags & IRQ_DOMAIN_NAME_ALLOCATED)
		kfree(domain->name);
	else
		domain->flags |= IRQ_DOMAIN_NAME_ALLOCATED;
	domain->name = name;
	mutex_unlock(&irq_domain_mutex);
}

void irq_set_default_domain(struct irq_domain *domain)
{
	mutex_lock(&irq_domain_mutex);
	irq_default_domain = domain;
	mutex_unlock(&irq_domain_mutex);
}

struct irq_domain *irq_get_default_domain(void) { return irq_default_domain; }

struct irq_domain *irq_find_matching_fwspec(struct irq_fwspec *fwspec, enum irq_domain_bus_token bus_token)
{
	struct irq_domain *h, *found = nullptr;
	struct fwnode_handle *fwnode = fwspec->fwnode;
	int rc;

	mutex_lock(&irq_domain_mutex);
	list_for_each_entry(h, &irq_domain_list, link) {
		if (h->ops->select && bus_token != DOMAIN_BUS_ANY)
			rc = h->ops->select(h, fwspec, bus_token);
		else if (h->ops->match)
			rc = h->ops->match(h, nullptr, bus_token);
		else
			rc = fwnode != nullptr && h->fwnode == fwnode &&
			     (bus_token == DOMAIN_BUS_ANY || h->bus_token == bus_token);
		if (rc) {
			found = h;
			break;
		}
	}
	mutex_unlock(&irq_domain_mutex);
	return found;
}

/* Reverse map: linear slots below revmap_size, the radix tree above. */

static void irq_domain_set_mapping(struct irq_domain *domain, irq_hw_number_t hwirq, struct irq_data *irq_data)
{
	if (hwirq < domain->revmap_size)
		rcu_assign_pointer(domain->revmap[hwirq], irq_data);
	else
		radix_tree_insert(&domain->revmap_tree, hwirq, irq_data);
}

static void irq_domain_clear_mapping(struct irq_domain *domain, irq_hw_number_t hwirq)
{
	if (hwirq < domain->revmap_size)
		rcu_assign_pointer(domain->revmap[hwirq], static_cast<struct irq_data *>(nullptr));
	else
		radix_tree_delete(&domain->revmap_tree, hwirq);
}

static void irq_domain_replace_mapping(struct irq_domain *domain, irq_hw_number_t hwirq, struct irq_data *irq_data)
{
	if (hwirq < domain->revmap_size) {
		rcu_assign_pointer(domain->revmap[hwirq], irq_data);
		return;
	}
	void **slot = radix_tree_lookup_slot(&domain->revmap_tree, hwirq);
	if (slot)
		radix_tree_replace_slot(&domain->revmap_tree, slot, irq_data);
}

struct irq_desc *__irq_resolve_mapping(struct irq_domain *domain, irq_hw_number_t hwirq, unsigned int *irq)
{
	struct irq_desc *desc = nullptr;
	struct irq_data *data;

	if (!domain)
		domain = irq_default_domain;
	if (!domain)
		return nullptr;

	rcu_read_lock();
	if (hwirq < domain->revmap_size)
		data = rcu_dereference(domain->revmap[hwirq]);
	else
		data = static_cast<struct irq_data *>(radix_tree_lookup(&domain->revmap_tree, hwirq));
	if (data) {
		desc = irq_data_to_desc(data);
		if (irq)
			*irq = data->irq;
	}
	rcu_read_unlock();
	return desc;
}

struct irq_data *irq_domain_get_irq_data(struct irq_domain *domain, unsigned int virq)
{
	for (struct irq_data *irq_data = irq_get_irq_data(virq); irq_data; irq_data = irq_data->parent_data)
		if (irq_data->domain == domain)
			return irq_data;
	return nullptr;
}

/* Simple (one-level) mappings. */

static int irq_domain_associate_locked(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);
	int ret;

	if (WARN(hwirq >= domain->hwirq_max, "error: hwirq 0x%x is too large for %s\n", (int)hwirq, domain->name))
		return -EINVAL;
	if (WARN(!irq_data, "error: virq%i is not allocated", virq))
		return -EINVAL;
	if (WARN(irq_data->domain, "error: virq%i is already associated", virq))
		return -EINVAL;

	irq_data->hwirq = hwirq;
	irq_data->domain = domain;
	if (domain->ops->map) {
		ret = domain->ops->map(domain, virq, hwirq);
		if (ret != 0) {
			/* -EPERM: the controller declines the line on purpose, quietly. */
			if (ret != -EPERM)
				pr_info("%s didn't like hwirq-0x%lx to VIRQ%i mapping (rc=%d)\n", domain->name, hwirq,
					virq, ret);
			irq_data->domain = nullptr;
			irq_data->hwirq = 0;
			return ret;
		}
	}

	domain->mapcount++;
	irq_domain_set_mapping(domain, hwirq, irq_data);
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
	return 0;
}

int irq_domain_associate(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq)
{
	int ret;

	mutex_lock(&domain->root->mutex);
	ret = irq_domain_associate_locked(domain, virq, hwirq);
	mutex_unlock(&domain->root->mutex);
	return ret;
}

void irq_domain_associate_many(struct irq_domain *domain, unsigned int irq_base, irq_hw_number_t hwirq_base,
			       int count)
{
	for (int i = 0; i < count; i++)
		irq_domain_associate(domain, irq_base + i, hwirq_base + i);
}

int irq_domain_alloc_descs(int virq, unsigned int cnt, irq_hw_number_t hwirq, int node,
			   const struct irq_affinity_desc *affinity)
{
	unsigned int hint;

	if (virq >= 0) {
		virq = __irq_alloc_descs(virq, virq, cnt, node, nullptr, affinity);
	} else {
		hint = hwirq % irq_get_nr_irqs();
		if (hint == 0)
			hint++;
		virq = __irq_alloc_descs(-1, hint, cnt, node, nullptr, affinity);
		if (virq <= 0 && hint > 1)
			virq = __irq_alloc_descs(-1, 1, cnt, node, nullptr, affinity);
	}
	return virq;
}

static unsigned int irq_create_mapping_affinity_locked(struct irq_domain *domain, irq_hw_number_t hwirq,
						       const struct irq_affinity_desc *affinity)
{
	int virq = irq_domain_alloc_descs(-1, 1, hwirq, NUMA_NO_NODE, affinity);

	if (virq <= 0)
		return 0;
	if (irq_domain_associate_locked(domain, virq, hwirq)) {
		irq_free_desc(virq);
		return 0;
	}
	return virq;
}

unsigned int irq_create_mapping_affinity(struct irq_domain *domain, irq_hw_number_t hwirq,
					 const struct irq_affinity_desc *affinity)
{
	unsigned int virq;

	if (!domain)
		domain = irq_default_domain;
	if (!domain) {
		WARN(1, "%s(, %lx) called with NULL domain\n", "irq_create_mapping_affinity", hwirq);
		return 0;
	}

	mutex_lock(&domain->root->mutex);
	virq = irq_find_mapping(domain, hwirq);
	if (!virq)
		virq = irq_create_mapping_affinity_locked(domain, hwirq, affinity);
	mutex_unlock(&domain->root->mutex);
	return virq;
}

static int irq_domain_translate(struct irq_domain *d, struct irq_fwspec *fwspec, irq_hw_number_t *hwirq,
				unsigned int *type)
{
	if (d->ops->translate)
		return d->ops->translate(d, fwspec, hwirq, type);
	if (d->ops->xlate)
		return d->ops->xlate(d, nullptr, fwspec->param, fwspec->param_count, hwirq, type);

	*hwirq = fwspec->param[0];
	*type = IRQ_TYPE_NONE;
	return 0;
}

static int irq_domain_alloc_irqs_locked(struct irq_domain *domain, int irq_base, unsigned int nr_irqs, int node,
					void *arg, bool realloc, const struct irq_affinity_desc *affinity);

unsigned int irq_create_fwspec_mapping(struct irq_fwspec *fwspec)
{
	struct irq_domain *domain;
	struct irq_data *irq_data;
	irq_hw_number_t hwirq;
	unsigned int type = IRQ_TYPE_NONE;
	int virq;

	if (fwspec->fwnode) {
		domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_WIRED);
		if (!domain)
			domain = irq_find_matching_fwspec(fwspec, DOMAIN_BUS_ANY);
	} else {
		domain = irq_default_domain;
	}

	if (!domain) {
		pr_warn("no irq domain found for %s !\n", no_node_name);
		return 0;
	}

	if (irq_domain_translate(domain, fwspec, &hwirq, &type))
		return 0;

	if (WARN_ON(type & ~IRQ_TYPE_SENSE_MASK))
		type &= IRQ_TYPE_SENSE_MASK;

	mutex_lock(&domain->root->mutex);

	virq = irq_find_mapping(domain, hwirq);
	if (virq) {
		/* Same specification again: the existing number, unless the trigger disagrees. */
		if (type == IRQ_TYPE_NONE || type == irq_get_trigger_type(virq))
			goto out;

		if (irq_get_trigger_type(virq) == IRQ_TYPE_NONE) {
			irq_data = irq_get_irq_data(virq);
			if (!irq_data) {
				virq = 0;
				goto out;
			}
			irqd_set_trigger_type(irq_data, type);
			goto out;
		}

		pr_warn("type mismatch, failed to map hwirq-%lu for %s!\n", hwirq, no_node_name);
		virq = 0;
		goto out;
	}

	if (irq_domain_is_hierarchy(domain)) {
		/* Per-device MSI domains allocate wired lines through the MSI core, which does not exist yet. */
		if (irq_domain_is_msi_device(domain))
			virq = 0;
		else
			virq = irq_domain_alloc_irqs_locked(domain, -1, 1, NUMA_NO_NODE, fwspec, false, nullptr);
		if (virq <= 0) {
			virq = 0;
			goto out;
		}
	} else {
		virq = irq_create_mapping_affinity_locked(domain, hwirq, nullptr);
		if (!virq)
			goto out;
	}

	irq_data = irq_get_irq_data(virq);
	if (WARN_ON(!irq_data)) {
		virq = 0;
		goto out;
	}
	irqd_set_trigger_type(irq_data, type);
out:
	mutex_unlock(&domain->root->mutex);
	return virq;
}

void of_phandle_args_to_fwspec(struct device_node *np, const u32 *args, unsigned int count,
			       struct irq_fwspec *fwspec)
{
	fwspec->fwnode = nullptr;
	fwspec->param_count = count;
	for (unsigned int i = 0; i < count && i < IRQ_DOMAIN_IRQ_SPEC_PARAMS; i++)
		fwspec->param[i] = args[i];
}

unsigned int irq_create_of_mapping(struct of_phandle_args *irq_data)
{
	struct irq_fwspec fwspec;

	of_phandle_args_to_fwspec(irq_data->np, irq_data->args, irq_data->args_count, &fwspec);
	return irq_create_fwspec_mapping(&fwspec);
}

static void irq_domain_disassociate(struct irq_domain *domain, unsigned int irq)
{
	struct irq_data *irq_data = irq_get_irq_data(irq);
	irq_hw_number_t hwirq;

	if (WARN(!irq_data || irq_data->domain != domain, "virq%i doesn't exist; cannot disassociate\n", irq))
		return;

	mutex_lock(&domain->root->mutex);
	hwirq = irq_data->hwirq;

	irq_set_status_flags(irq, IRQ_NOREQUEST);
	irq_set_chip_and_handler(irq, nullptr, nullptr);
	synchronize_irq(irq);

	if (domain->ops->unmap)
		domain->ops->unmap(domain, irq);
	smp_mb();

	irq_data->domain = nullptr;
	irq_data->hwirq = 0;
	domain->mapcount--;
	irq_domain_clear_mapping(domain, hwirq);
	mutex_unlock(&domain->root->mutex);
}

void irq_dispose_mapping(unsigned int virq)
{
	struct irq_data *irq_data = virq ? irq_get_irq_data(virq) : nullptr;
	struct irq_domain *domain;

	if (!irq_data)
		return;

	domain = irq_data->domain;
	if (WARN_ON(domain == nullptr))
		return;

	if (irq_domain_is_hierarchy(domain)) {
		/* Wired lines of per-device MSI domains belong to the MSI core (not built yet). */
		if (!irq_domain_is_msi_device(domain))
			irq_domain_free_irqs(virq, 1);
	} else {
		irq_domain_disassociate(domain, virq);
		irq_free_desc(virq);
	}
}

/* Hierarchies. */

static struct irq_data *irq_domain_insert_irq_data(struct irq_domain *domain, struct irq_data *child)
{
	struct irq_data *irq_data = static_cast<struct irq_data *>(kzalloc_node(sizeof(*irq_data), GFP_KERNEL, 0));

	if (irq_data) {
		child->parent_data = irq_data;
		irq_data->irq = child->irq;
		irq_data->common = child->common;
		irq_data->domain = domain;
	}
	return irq_data;
}

static void __irq_domain_free_hierarchy(struct irq_data *irq_data)
{
	while (irq_data) {
		struct irq_data *tmp = irq_data;
		irq_data = irq_data->parent_data;
		kfree(tmp);
	}
}

static void irq_domain_free_irq_data(unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_get_irq_data(virq + i);
		struct irq_data *tail = irq_data->parent_data;

		irq_data->parent_data = nullptr;
		irq_data->domain = nullptr;
		__irq_domain_free_hierarchy(tail);
	}
}

static int irq_domain_alloc_irq_data(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_get_irq_data(virq + i);

		irq_data->domain = domain;
		for (struct irq_domain *parent = domain->parent; parent; parent = parent->parent) {
			irq_data = irq_domain_insert_irq_data(parent, irq_data);
			if (!irq_data) {
				irq_domain_free_irq_data(virq, i + 1);
				return -ENOMEM;
			}
		}
	}
	return 0;
}

/* Whether an allocated chain is well formed: a real chip on top, and a
 * disconnected marker followed only by chip-less levels. */
static int irq_domain_check_hierarchy(unsigned int virq, struct irq_data **marked)
{
	struct irq_data *irq_data = irq_get_irq_data(virq), *tail = nullptr;

	if (!irq_data->chip || IS_ERR(irq_data->chip))
		return -EINVAL;

	for (struct irq_data *irqd = irq_data->parent_data; irqd; irq_data = irqd, irqd = irqd->parent_data) {
		if (irqd->chip && tail)
			return -EINVAL;
		if (!irqd->chip && !tail)
			return -EINVAL;
		if (IS_ERR(irqd->chip)) {
			if (PTR_ERR(irqd->chip) != -ENOTCONN)
				return -EINVAL;
			tail = irq_data;
		}
	}
	*marked = tail;
	return 0;
}

/* Cuts the chain before the disconnected level (tail is the level above it). */
static void irq_domain_trim_hierarchy(unsigned int virq, struct irq_data *tail)
{
	struct irq_data *cut = tail->parent_data;

	pr_info("IRQ%d: trimming hierarchy from %s\n", virq, cut->domain->name);
	tail->parent_data = nullptr;
	__irq_domain_free_hierarchy(cut);
}

static void irq_domain_insert_irq(int virq)
{
	for (struct irq_data *data = irq_get_irq_data(virq); data; data = data->parent_data) {
		struct irq_domain *domain = data->domain;

		domain->mapcount++;
		irq_domain_set_mapping(domain, data->hwirq, data);
	}
	irq_clear_status_flags(virq, IRQ_NOREQUEST);
}

static void irq_domain_remove_irq(int virq)
{
	irq_set_status_flags(virq, IRQ_NOREQUEST);
	irq_set_chip_and_handler(virq, nullptr, nullptr);
	synchronize_irq(virq);
	smp_mb();

	for (struct irq_data *data = irq_get_irq_data(virq); data; data = data->parent_data) {
		struct irq_domain *domain = data->domain;

		domain->mapcount--;
		irq_domain_clear_mapping(domain, data->hwirq);
	}
}

static int irq_domain_alloc_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base,
					   unsigned int nr_irqs, void *arg)
{
	if (!domain->ops->alloc)
		return -ENOSYS;
	return domain->ops->alloc(domain, irq_base, nr_irqs, arg);
}

static void irq_domain_free_irqs_hierarchy(struct irq_domain *domain, unsigned int irq_base,
					   unsigned int nr_irqs)
{
	if (!domain->ops->free)
		return;
	for (unsigned int i = 0; i < nr_irqs; i++) {
		if (irq_domain_get_irq_data(domain, irq_base + i))
			domain->ops->free(domain, irq_base + i, 1);
	}
}

static int irq_domain_alloc_irqs_locked(struct irq_domain *domain, int irq_base, unsigned int nr_irqs, int node,
					void *arg, bool realloc, const struct irq_affinity_desc *affinity)
{
	int i, ret, virq;

	if (realloc && irq_base >= 0) {
		virq = irq_base;
	} else {
		virq = irq_domain_alloc_descs(irq_base, nr_irqs, 0, node, affinity);
		if (virq < 0)
			return virq;
	}

	if (irq_domain_alloc_irq_data(domain, virq, nr_irqs)) {
		ret = -ENOMEM;
		goto out_free_desc;
	}

	ret = irq_domain_alloc_irqs_hierarchy(domain, virq, nr_irqs, arg);
	if (ret < 0)
		goto out_free_irq_data;

	/* Check every chain before cutting any, so a bad one undoes a whole, untrimmed allocation. */
	for (i = 0; i < (int)nr_irqs; i++) {
		struct irq_data *tail;

		if (irq_domain_check_hierarchy(virq + i, &tail)) {
			irq_domain_free_irqs_hierarchy(domain, virq, nr_irqs);
			ret = -EINVAL;
			goto out_free_irq_data;
		}
	}
	for (i = 0; i < (int)nr_irqs; i++) {
		struct irq_data *tail;

		irq_domain_check_hierarchy(virq + i, &tail);
		if (tail)
			irq_domain_trim_hierarchy(virq + i, tail);
	}

	for (i = 0; i < (int)nr_irqs; i++)
		irq_domain_insert_irq(virq + i);

	return virq;

out_free_irq_data:
	irq_domain_free_irq_data(virq, nr_irqs);
out_free_desc:
	if (!(realloc && irq_base >= 0))
		irq_free_descs(virq, nr_irqs);
	return ret;
}

int __irq_domain_alloc_irqs(struct irq_domain *domain, int irq_base, unsigned int nr_irqs, int node, void *arg,
			    bool realloc, const struct irq_affinity_desc *affinity)
{
	int ret;

	if (!domain) {
		domain = irq_default_domain;
		if (WARN(!domain, "domain is NULL; cannot allocate IRQ\n"))
			return -EINVAL;
	}

	mutex_lock(&domain->root->mutex);
	ret = irq_domain_alloc_irqs_locked(domain, irq_base, nr_irqs, node, arg, realloc, affinity);
	mutex_unlock(&domain->root->mutex);
	return ret;
}

void irq_domain_free_irqs(unsigned int virq, unsigned int nr_irqs)
{
	struct irq_data *data = irq_get_irq_data(virq);
	struct irq_domain *domain;

	if (WARN(!data || !data->domain || !data->domain->ops->free, "NULL pointer, cannot free irq\n"))
		return;

	domain = data->domain;
	mutex_lock(&domain->root->mutex);
	for (unsigned int i = 0; i < nr_irqs; i++)
		irq_domain_remove_irq(virq + i);
	irq_domain_free_irqs_hierarchy(domain, virq, nr_irqs);
	mutex_unlock(&domain->root->mutex);

	irq_domain_free_irq_data(virq, nr_irqs);
	irq_free_descs(virq, nr_irqs);
}

int irq_domain_alloc_irqs_parent(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs, void *arg)
{
	if (!domain->parent)
		return -ENOSYS;
	return irq_domain_alloc_irqs_hierarchy(domain->parent, irq_base, nr_irqs, arg);
}

void irq_domain_free_irqs_parent(struct irq_domain *domain, unsigned int irq_base, unsigned int nr_irqs)
{
	if (!domain->parent)
		return;
	irq_domain_free_irqs_hierarchy(domain->parent, irq_base, nr_irqs);
}

int irq_domain_set_hwirq_and_chip(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq,
				  const struct irq_chip *chip, void *chip_data)
{
	struct irq_data *irq_data = irq_domain_get_irq_data(domain, virq);

	if (!irq_data)
		return -ENOENT;

	irq_data->hwirq = hwirq;
	irq_data->chip = const_cast<struct irq_chip *>(chip ? chip : &no_irq_chip);
	irq_data->chip_data = chip_data;
	return 0;
}

void irq_domain_set_info(struct irq_domain *domain, unsigned int virq, irq_hw_number_t hwirq,
			 const struct irq_chip *chip, void *chip_data, irq_flow_handler_t handler, void *handler_data,
			 const char *handler_name)
{
	irq_domain_set_hwirq_and_chip(domain, virq, hwirq, chip, chip_data);
	__irq_set_handler(virq, handler, 0, handler_name);
	irq_set_handler_data(virq, handler_data);
}

void irq_domain_reset_irq_data(struct irq_data *irq_data)
{
	irq_data->hwirq = 0;
	irq_data->chip = &no_irq_chip;
	irq_data->chip_data = nullptr;
}

void irq_domain_free_irqs_common(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *irq_data = irq_domain_get_irq_data(domain, virq + i);
		if (irq_data)
			irq_domain_reset_irq_data(irq_data);
	}
	irq_domain_free_irqs_parent(domain, virq, nr_irqs);
}

void irq_domain_free_irqs_top(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		irq_set_handler_data(virq + i, nullptr);
		irq_set_handler(virq + i, nullptr);
	}
	irq_domain_free_irqs_common(domain, virq, nr_irqs);
}

int irq_domain_disconnect_hierarchy(struct irq_domain *domain, unsigned int virq)
{
	struct irq_data *irqd = irq_domain_get_irq_data(domain, virq);

	if (!irqd)
		return -EINVAL;
	irqd->chip = static_cast<struct irq_chip *>(ERR_PTR(-ENOTCONN));
	return 0;
}

int irq_domain_push_irq(struct irq_domain *domain, int virq, void *arg)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);
	struct irq_data *parent_irq_data;
	struct irq_desc *desc;
	int rv = 0;

	desc = irq_to_desc(virq);
	if (!desc)
		return -EINVAL;
	if (WARN_ON(desc->action))
		return -EBUSY;

	if (domain == nullptr)
		return -EINVAL;
	if (WARN_ON(!irq_domain_is_hierarchy(domain)))
		return -EINVAL;
	if (!irq_data)
		return -EINVAL;
	if (domain->parent != irq_data->domain)
		return -EINVAL;

	parent_irq_data = static_cast<struct irq_data *>(kzalloc_node(sizeof(*parent_irq_data), GFP_KERNEL, 0));
	if (!parent_irq_data)
		return -ENOMEM;

	mutex_lock(&domain->root->mutex);

	/* Copy the original top level into the new inner level. */
	*parent_irq_data = *irq_data;

	/* The top level now belongs to the pushed domain. */
	irq_data->parent_data = parent_irq_data;
	irq_data->domain = domain;
	irq_data->mask = 0;
	irq_data->hwirq = 0;
	irq_data->chip = nullptr;
	irq_data->chip_data = nullptr;

	rv = irq_domain_alloc_irqs_hierarchy(domain, virq, 1, arg);
	if (rv) {
		/* Restore the original irq_data. */
		*irq_data = *parent_irq_data;
		kfree(parent_irq_data);
		goto error;
	}

	irq_domain_replace_mapping(parent_irq_data->domain, parent_irq_data->hwirq, parent_irq_data);
	domain->mapcount++;
	irq_domain_set_mapping(domain, irq_data->hwirq, irq_data);
error:
	mutex_unlock(&domain->root->mutex);
	return rv;
}

int irq_domain_pop_irq(struct irq_domain *domain, int virq)
{
	struct irq_data *irq_data = irq_get_irq_data(virq);
	struct irq_data *parent_irq_data;
	struct irq_data *tmp_irq_data;
	struct irq_desc *desc;

	desc = irq_to_desc(virq);
	if (!desc)
		return -EINVAL;
	if (WARN_ON(desc->action))
		return -EBUSY;

	if (domain == nullptr)
		return -EINVAL;
	if (!irq_data)
		return -EINVAL;

	tmp_irq_data = irq_domain_get_irq_data(domain, virq);
	/* Only the top level can be popped. */
	if (WARN_ON(tmp_irq_data != irq_data))
		return -EINVAL;
	if (WARN_ON(irq_data->domain != domain))
		return -EINVAL;

	parent_irq_data = irq_data->parent_data;
	if (WARN_ON(!parent_irq_data))
		return -EINVAL;

	mutex_lock(&domain->root->mutex);

	irq_data->parent_data = nullptr;
	domain->mapcount--;
	irq_domain_clear_mapping(domain, irq_data->hwirq);
	irq_domain_free_irqs_hierarchy(domain, virq, 1);

	/* Restore the inner level as the top. */
	*irq_data = *parent_irq_data;
	irq_domain_replace_mapping(irq_data->domain, irq_data->hwirq, irq_data);

	mutex_unlock(&domain->root->mutex);
	kfree(parent_irq_data);
	return 0;
}

/* Activation: innermost level first; deactivation outermost first. */

static void __irq_domain_deactivate_irq(struct irq_data *irq_data)
{
	if (irq_data && irq_data->domain) {
		struct irq_domain *domain = irq_data->domain;

		if (domain->ops->deactivate)
			domain->ops->deactivate(domain, irq_data);
		if (irq_data->parent_data)
			__irq_domain_deactivate_irq(irq_data->parent_data);
	}
}

static int __irq_domain_activate_irq(struct irq_data *irqd, bool reserve)
{
	int ret = 0;

	if (irqd && irqd->domain) {
		struct irq_domain *domain = irqd->domain;

		if (irqd->parent_data)
			ret = __irq_domain_activate_irq(irqd->parent_data, reserve);
		if (!ret && domain->ops->activate) {
			ret = domain->ops->activate(domain, irqd, reserve);
			/* Roll back the levels below on failure. */
			if (ret && irqd->parent_data)
				__irq_domain_deactivate_irq(irqd->parent_data);
		}
	}
	return ret;
}

int irq_domain_activate_irq(struct irq_data *irq_data, bool reserve)
{
	int ret = 0;

	if (!irqd_is_activated(irq_data))
		ret = __irq_domain_activate_irq(irq_data, reserve);
	if (!ret)
		irqd_set_is_activated(irq_data);
	return ret;
}

void irq_domain_deactivate_irq(struct irq_data *irq_data)
{
	if (irqd_is_activated(irq_data)) {
		__irq_domain_deactivate_irq(irq_data);
		irqd_clr_is_activated(irq_data);
	}
}

/* Cell translation. */

int irq_domain_xlate_onecell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
			     unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	if (WARN_ON(intsize < 1))
		return -EINVAL;
	*out_hwirq = intspec[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_translate_twocell(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type)
{
	if (WARN_ON(fwspec->param_count < 2))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = fwspec->param[1] & IRQ_TYPE_SENSE_MASK;
	return 0;
}

int irq_domain_xlate_twocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
			     unsigned int intsize, irq_hw_number_t *out_hwirq, unsigned int *out_type)
{
	struct irq_fwspec fwspec;

	of_phandle_args_to_fwspec(ctrlr, intspec, intsize, &fwspec);
	return irq_domain_translate_twocell(d, &fwspec, out_hwirq, out_type);
}

int irq_domain_xlate_onetwocell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
				unsigned int intsize, unsigned long *out_hwirq, unsigned int *out_type)
{
	if (intsize < 1)
		return -EINVAL;
	*out_hwirq = intspec[0];
	if (intsize > 1)
		*out_type = intspec[1] & IRQ_TYPE_SENSE_MASK;
	else
		*out_type = IRQ_TYPE_NONE;
	return 0;
}

int irq_domain_translate_twothreecell(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
				      unsigned int *out_type)
{
	if (fwspec->param_count == 2) {
		*out_hwirq = fwspec->param[0];
		*out_type = fwspec->param[1] & IRQ_TYPE_SENSE_MASK;
		return 0;
	}
	if (fwspec->param_count == 3) {
		*out_hwirq = fwspec->param[1];
		*out_type = fwspec->param[2] & IRQ_TYPE_SENSE_MASK;
		return 0;
	}
	return -EINVAL;
}

int irq_domain_xlate_twothreecell(struct irq_domain *d, struct device_node *ctrlr, const u32 *intspec,
				  unsigned int intsize, irq_hw_number_t *out_hwirq, unsigned int *out_type)
{
	struct irq_fwspec fwspec;

	of_phandle_args_to_fwspec(ctrlr, intspec, intsize, &fwspec);
	return irq_domain_translate_twothreecell(d, &fwspec, out_hwirq, out_type);
}

int irq_domain_translate_onecell(struct irq_domain *d, struct irq_fwspec *fwspec, unsigned long *out_hwirq,
				 unsigned int *out_type)
{
	if (WARN_ON(fwspec->param_count < 1))
		return -EINVAL;
	*out_hwirq = fwspec->param[0];
	*out_type = IRQ_TYPE_NONE;
	return 0;
}

const struct irq_domain_ops irq_domain_simple_ops = {
	.match = nullptr,
	.select = nullptr,
	.map = nullptr,
	.unmap = nullptr,
	.xlate = irq_domain_xlate_onetwocell,
	.alloc = nullptr,
	.free = nullptr,
	.activate = nullptr,
	.deactivate = nullptr,
	.translate = nullptr,
};
