// Seams: what interrupt dispatch and the I/O APIC take from the local APIC
// and the vector domain before those are built. The system-vector bitmap is
// empty; the boot-CPU APIC set-up does nothing. The vector table is a plain
// per-CPU table under one lock, as the legacy PIC's fixed vectors need; no
// interrupt has a vector-domain target (no configuration, nothing to move or
// acknowledge), and vector assignment records nothing.
#include <asm/hw_irq.h>
#include <vorex/bitmap.h>
#include <vorex/compiler.h>
#include <vorex/spinlock.h>
#include <vorex/string.h>

__weak DECLARE_BITMAP(system_vectors, 256);
__weak void init_bsp_APIC(void) {}

__weak DEFINE_PER_CPU(vector_irq_t, vector_irq);

static DEFINE_RAW_SPINLOCK(vector_lock_seam);
__weak void lock_vector_lock(void) { raw_spin_lock(&vector_lock_seam); }
__weak void unlock_vector_lock(void) { raw_spin_unlock(&vector_lock_seam); }

__weak void init_irq_alloc_info(struct irq_alloc_info *info, const struct cpumask *mask)
{
	memset(info, 0, sizeof(*info));
	info->mask = mask;
}

__weak void copy_irq_alloc_info(struct irq_alloc_info *dst, struct irq_alloc_info *src)
{
	if (src)
		*dst = *src;
	else
		memset(dst, 0, sizeof(*dst));
}

__weak struct irq_cfg *irqd_cfg(struct irq_data *irq_data) { return nullptr; }
__weak struct irq_cfg *irq_cfg(unsigned int irq) { return nullptr; }
__weak void irq_complete_move(struct irq_cfg *cfg) {}
__weak void apic_ack_irq(struct irq_data *data) {}
__weak void lapic_assign_legacy_vector(unsigned int isairq, bool replace) {}
__weak void lapic_assign_system_vectors(void) {}
