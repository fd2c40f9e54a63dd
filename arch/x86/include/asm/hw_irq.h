/*
 * The x86 side of the interrupt hierarchy: the allocation argument passed
 * down the x86 interrupt domains (it doubles as the MSI allocation info),
 * an interrupt's hardware target, and the per-CPU table from vector to
 * interrupt descriptor.
 */
#pragma once

#include <vorex/percpu.h>
#include <vorex/types.h>

struct cpumask;
struct irq_data;
struct irq_desc;
struct msi_desc;
struct irq_fwspec;
struct msi_msg;

enum irq_alloc_type {
	X86_IRQ_ALLOC_TYPE_IOAPIC = 1,
	X86_IRQ_ALLOC_TYPE_HPET,
	X86_IRQ_ALLOC_TYPE_PCI_MSI,
	X86_IRQ_ALLOC_TYPE_PCI_MSIX,
	X86_IRQ_ALLOC_TYPE_DMAR,
	X86_IRQ_ALLOC_TYPE_AMDVI,
	X86_IRQ_ALLOC_TYPE_UV,
};

struct ioapic_alloc_info {
	int pin;
	int node;
	u32 is_level : 1;
	u32 active_low : 1;
	u32 valid : 1;
};

struct uv_alloc_info {
	int limit;
	int blade;
	unsigned long offset;
	char *name;
};

/* A legacy ISA interrupt that keeps its vector 0x30 + irq. */
#define X86_IRQ_ALLOC_LEGACY	0x1

struct irq_alloc_info {
	enum irq_alloc_type type;
	u32 flags;
	u32 devid;
	unsigned long hwirq;
	const struct cpumask *mask;
	struct msi_desc *desc;
	void *data;

	union {
		struct ioapic_alloc_info ioapic;
		struct uv_alloc_info uv;
	};
};
typedef struct irq_alloc_info msi_alloc_info_t;

/* An interrupt's (destination, vector) target. */
struct irq_cfg {
	unsigned int dest_apicid;
	unsigned int vector;
};

/* MSI messages may carry destination ID bits 8-14 (a hypervisor feature). */
extern bool x86_msi_msg_ext_dest_id;
/* The MSI message for a target; dmar: the IOMMU's own form. */
void __irq_msi_compose_msg(struct irq_cfg *cfg, struct msi_msg *msg, bool dmar);

void init_irq_alloc_info(struct irq_alloc_info *info, const struct cpumask *mask);
void copy_irq_alloc_info(struct irq_alloc_info *dst, struct irq_alloc_info *src);

struct irq_cfg *irq_cfg(unsigned int irq);
struct irq_cfg *irqd_cfg(struct irq_data *irq_data);
void lock_vector_lock(void);
void unlock_vector_lock(void);
void vector_schedule_cleanup(struct irq_cfg *cfg);
void irq_complete_move(struct irq_cfg *cfg);
void apic_ack_irq(struct irq_data *data);
void apic_ack_edge(struct irq_data *data);
int x86_fwspec_is_ioapic(struct irq_fwspec *fwspec);
int x86_fwspec_is_hpet(struct irq_fwspec *fwspec);

void lapic_assign_legacy_vector(unsigned int isairq, bool replace);
void lapic_assign_system_vectors(void);
void lapic_update_legacy_vectors(void);
void lapic_online(void);
void lapic_offline(void);
int lapic_can_unplug_cpu(void);
int arch_probe_nr_irqs(void);
int arch_early_irq_init(void);

/* The root interrupt domain "VECTOR". */
struct irq_domain;
extern struct irq_domain *x86_vector_domain;

/* vector_irq entries that are not descriptors. */
#define VECTOR_UNUSED		nullptr
#define VECTOR_SHUTDOWN		(reinterpret_cast<struct irq_desc *>(-1L))
#define VECTOR_RETRIGGERED	(reinterpret_cast<struct irq_desc *>(-2L))

typedef struct irq_desc *vector_irq_t[256];
DECLARE_PER_CPU(vector_irq_t, vector_irq);

/* Any value in the top 4095 bytes of the address space is not a descriptor. */
static inline bool is_vector_desc(const struct irq_desc *d)
{
	return reinterpret_cast<unsigned long>(d) < static_cast<unsigned long>(-4095L) && d != nullptr;
}
