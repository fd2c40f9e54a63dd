// x2APIC in cluster (logical) destination mode: one ICR write reaches up to
// 16 CPUs of a cluster.
#include <asm/irqflags.h>
#include <vorex/bug.h>
#include <vorex/cpuhotplug.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/printk.h>
#include <vorex/slab.h>
#include <vorex/start_kernel.h>

#include "local.h"

#define apic_cluster(apic_id) ((apic_id) >> 4)

static u32 *x2apic_logical_ids;
static DEFINE_PER_CPU(struct cpumask *, cluster_masks);
static DEFINE_PER_CPU(struct cpumask, ipi_mask);

static int x2apic_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	return x2apic_enabled();
}

static void x2apic_send_IPI(int cpu, int vector)
{
	u32 dest = x2apic_logical_ids[cpu];

	__x2apic_send_IPI_dest(dest, vector, APIC_DEST_LOGICAL);
}

static void __x2apic_send_IPI_mask_cluster(const struct cpumask *mask, int vector, int apic_dest)
{
	unsigned int cpu, clustercpu;
	struct cpumask *tmpmsk;
	unsigned long flags;
	u32 dest;

	local_irq_save(flags);

	tmpmsk = this_cpu_ptr(&ipi_mask);
	cpumask_copy(tmpmsk, mask);
	// Without the shorthand the caller may be in the mask: drop it.
	if (apic_dest != APIC_DEST_ALLINC)
		cpumask_clear_cpu(smp_processor_id(), tmpmsk);

	// Every CPU of one cluster in a single logical IPI.
	for_each_cpu(cpu, tmpmsk) {
		struct cpumask *cmsk = per_cpu(cluster_masks, cpu);

		dest = 0;
		for_each_cpu(clustercpu, cmsk) {
			if (cpumask_test_cpu(clustercpu, tmpmsk))
				dest |= x2apic_logical_ids[clustercpu];
		}

		if (!dest)
			continue;

		__x2apic_send_IPI_dest(dest, vector, APIC_DEST_LOGICAL);
		// The CPUs just reached leave the scratch mask.
		cpumask_andnot(tmpmsk, tmpmsk, cmsk);
	}

	local_irq_restore(flags);
}

static void x2apic_send_IPI_mask_cluster(const struct cpumask *mask, int vector)
{
	__x2apic_send_IPI_mask_cluster(mask, vector, APIC_DEST_ALLINC);
}

static void x2apic_send_IPI_mask_allbutself_cluster(const struct cpumask *mask, int vector)
{
	__x2apic_send_IPI_mask_cluster(mask, vector, APIC_DEST_ALLBUT);
}

static u32 x2apic_calc_apicid(unsigned int cpu)
{
	return x2apic_logical_ids[cpu];
}

static void init_x2apic_ldr(void)
{
	struct cpumask *cmsk = this_cpu_read(cluster_masks);

	if (WARN_ON_ONCE(!cmsk))
		return;
	cpumask_set_cpu(smp_processor_id(), cmsk);
}

// At boot: every present CPU of the cluster gets the same mask.
static void prefill_clustermask(struct cpumask *cmsk, unsigned int cpu, u32 cluster)
{
	for (unsigned int cpu_i = cpumask_first(cpu_present_mask); cpu_i < nr_cpu_ids;
	     cpu_i = cpumask_next(cpu_i, cpu_present_mask)) {
		struct cpumask **cpu_cmsk = &per_cpu(cluster_masks, cpu_i);
		u32 apicid = apic->cpu_present_to_apicid(static_cast<int>(cpu_i));

		if (apicid == BAD_APICID || cpu_i == cpu || apic_cluster(apicid) != cluster)
			continue;

		if (WARN_ON_ONCE(*cpu_cmsk == cmsk))
			continue;

		BUG_ON(*cpu_cmsk);
		*cpu_cmsk = cmsk;
	}
}

static int alloc_clustermask(unsigned int cpu, u32 cluster, int node)
{
	struct cpumask *cmsk = nullptr;

	if (per_cpu(cluster_masks, cpu))
		return 0;

	if (system_state < SYSTEM_RUNNING)
		goto alloc;

	// A CPU added after boot joins an existing cluster's mask when one of
	// its CPUs already has one.
	for (unsigned int cpu_i = 0; cpu_i < nr_cpu_ids; cpu_i++) {
		u32 apicid = apic->cpu_present_to_apicid(static_cast<int>(cpu_i));

		if (apicid == BAD_APICID || cpu_i == cpu || apic_cluster(apicid) != cluster)
			continue;
		cmsk = per_cpu(cluster_masks, cpu_i);
		if (cmsk) {
			per_cpu(cluster_masks, cpu) = cmsk;
			return 0;
		}
	}

alloc:
	cmsk = static_cast<struct cpumask *>(kzalloc_node(sizeof(*cmsk), GFP_KERNEL, node));
	if (!cmsk)
		return -ENOMEM;
	per_cpu(cluster_masks, cpu) = cmsk;

	if (system_state < SYSTEM_RUNNING)
		prefill_clustermask(cmsk, cpu, cluster);
	return 0;
}

static int x2apic_prepare_cpu(unsigned int cpu)
{
	u32 phys_apicid = apic->cpu_present_to_apicid(static_cast<int>(cpu));
	u32 cluster = apic_cluster(phys_apicid);
	u32 logical_apicid = (cluster << 16) | (1U << (phys_apicid & 0xf));

	x2apic_logical_ids[cpu] = logical_apicid;

	if (alloc_clustermask(cpu, cluster, 0) < 0)
		return -ENOMEM;

	cpumask_clear(&per_cpu(ipi_mask, cpu));
	return 0;
}

static int x2apic_dead_cpu(unsigned int dead_cpu)
{
	struct cpumask *cmsk = per_cpu(cluster_masks, dead_cpu);

	if (cmsk)
		cpumask_clear_cpu(dead_cpu, cmsk);
	return 0;
}

static int x2apic_cluster_probe(void)
{
	u32 slots;

	if (!x2apic_mode)
		return 0;

	slots = nr_cpu_ids > 16 ? nr_cpu_ids : 16;
	x2apic_logical_ids = static_cast<u32 *>(kcalloc(slots, sizeof(u32), GFP_KERNEL));
	if (!x2apic_logical_ids)
		return 0;

	if (cpuhp_setup_state_nocalls(CPUHP_X2APIC_PREPARE, "x86/x2apic:prepare", x2apic_prepare_cpu,
				      x2apic_dead_cpu) < 0 ||
	    x2apic_prepare_cpu(smp_processor_id()) < 0) {
		pr_err("Failed to register X2APIC_PREPARE\n");
		kfree(x2apic_logical_ids);
		x2apic_logical_ids = nullptr;
		return 0;
	}
	init_x2apic_ldr();
	return 1;
}

struct apic apic_x2apic_cluster = {
	.eoi = native_apic_msr_eoi,
	.native_eoi = nullptr,
	.write = native_apic_msr_write,
	.read = native_apic_msr_read,
	.wait_icr_idle = nullptr,
	.safe_wait_icr_idle = nullptr,
	.send_IPI = x2apic_send_IPI,
	.send_IPI_mask = x2apic_send_IPI_mask_cluster,
	.send_IPI_mask_allbutself = x2apic_send_IPI_mask_allbutself_cluster,
	.send_IPI_allbutself = x2apic_send_IPI_allbutself,
	.send_IPI_all = x2apic_send_IPI_all,
	.send_IPI_self = x2apic_send_IPI_self,
	.disable_esr = 0,
	.dest_mode_logical = 1,
	.x2apic_set_max_apicid = 1,
	.nmi_to_offline_cpu = 1,
	.calc_dest_apicid = x2apic_calc_apicid,
	.icr_read = native_x2apic_icr_read,
	.icr_write = native_x2apic_icr_write,
	.max_apic_id = 0,
	.probe = x2apic_cluster_probe,
	.setup = nullptr,
	.teardown = nullptr,
	.acpi_madt_oem_check = x2apic_acpi_madt_oem_check,
	.init_apic_ldr = init_x2apic_ldr,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.get_apic_id = x2apic_get_apic_id,
	.wakeup_secondary_cpu = nullptr,
	.wakeup_secondary_cpu_64 = nullptr,
	.update_vector = nullptr,
	.name = "cluster x2apic",
};
