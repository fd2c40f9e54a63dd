/*
 * x86 per-CPU areas: the first chunk for every possible CPU, each CPU's
 * offset, number and early identity fields, and the boot CPU's move onto
 * its own GDT and GS base.
 */
#define pr_fmt(fmt) "setup_percpu: " fmt

#include <asm/desc.h>
#include <asm/head64.h>
#include <asm/msr.h>
#include <asm/segment.h>
#include <asm/special_insns.h>
#include <vorex/cpumask.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/panic.h>
#include <vorex/percpu.h>
#include <vorex/printk.h>

/* Each CPU's per-CPU offset; 0 (the template) until the areas exist. */
__section(".data") unsigned long __per_cpu_offset[NR_CPUS];

DEFINE_PER_CPU_READ_MOSTLY(unsigned long, this_cpu_off);
DEFINE_PER_CPU_READ_MOSTLY(int, cpu_number);
DEFINE_PER_CPU_READ_MOSTLY(u32, x86_cpu_to_apicid);
DEFINE_PER_CPU_READ_MOSTLY(u32, x86_cpu_to_acpiid);

/* The early tables, until the per-CPU copies take over. */
u32 *x86_cpu_to_apicid_early_ptr = x86_cpu_to_apicid_early_map;
u32 *x86_cpu_to_acpiid_early_ptr = x86_cpu_to_acpiid_early_map;

#define PERCPU_FIRST_CHUNK_RESERVE PERCPU_MODULE_RESERVE
#define PMD_SIZE_ATOM (2UL << 20)

/* Every CPU is on node 0; CPU-local masks need nothing. */
static void setup_cpu_local_masks(void) {}

void __init setup_per_cpu_areas(void)
{
	int rc = -EINVAL;

	pr_info("NR_CPUS:%d nr_cpumask_bits:%d nr_cpu_ids:%u nr_node_ids:%u\n", NR_CPUS, nr_cpumask_bits,
		nr_cpu_ids, 1u);

	if (pcpu_chosen_fc != PCPU_FC_PAGE) {
		rc = pcpu_embed_first_chunk(PERCPU_FIRST_CHUNK_RESERVE, PERCPU_DYNAMIC_RESERVE, PMD_SIZE_ATOM);
		if (rc < 0)
			pr_warn("%s allocator failed (%d), falling back to page size\n", pcpu_fc_names[PCPU_FC_EMBED],
				rc);
	}
	if (rc < 0)
		rc = pcpu_page_first_chunk(PERCPU_FIRST_CHUNK_RESERVE);
	if (rc < 0)
		panic("cannot initialize percpu area (err=%d)", rc);

	unsigned long delta = reinterpret_cast<unsigned long>(pcpu_base_addr) -
			      reinterpret_cast<unsigned long>(__per_cpu_start);
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		per_cpu_offset(cpu) = delta + pcpu_unit_offsets[cpu];
		per_cpu(this_cpu_off, cpu) = per_cpu_offset(cpu);
		per_cpu(cpu_number, cpu) = cpu;
		per_cpu(x86_cpu_to_apicid, cpu) = x86_cpu_to_apicid_early_ptr[cpu];
		per_cpu(x86_cpu_to_acpiid, cpu) = x86_cpu_to_acpiid_early_ptr[cpu];
		/* The boot CPU moves to its own copy at once. */
		if (!cpu)
			switch_gdt_and_percpu_base(cpu);
	}

	/* Later accesses go to the per-CPU copies. */
	x86_cpu_to_apicid_early_ptr = nullptr;
	x86_cpu_to_acpiid_early_ptr = nullptr;

	setup_cpu_local_masks();
}
