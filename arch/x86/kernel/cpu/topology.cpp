/*
 * Registration of the APICs the firmware tables enumerate: logical CPU
 * numbers, the possible and present CPUs, and the package, die, core and
 * thread counts derived from the domain maps.
 */
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/topology.h>
#include <vorex/bitops.h>
#include <vorex/bug.h>
#include <vorex/find.h>
#include <vorex/cpumask.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/kstrtox.h>
#include <vorex/percpu.h>
#include <vorex/printk.h>
#include <vorex/smp.h>

#include "cpu.h"
#include "topology.h"

#undef pr_fmt
#define pr_fmt(fmt) "CPU topo: " fmt

#define MSR_IA32_APICBASE_BSP (1UL << 8)

/* Logical CPU number -> APIC id, and the per-CPU mirrors. */
struct apicid_table {
	u32 ids[NR_CPUS];
	constexpr apicid_table() : ids()
	{
		for (u32 &id : ids)
			id = BAD_APICID;
	}
};
static apicid_table cpuid_apicid_table;
u32 *const cpuid_to_apicid_ptr = cpuid_apicid_table.ids;

extern u32 *x86_cpu_to_apicid_early_ptr;
extern u32 *x86_cpu_to_acpiid_early_ptr;
extern u32 x86_cpu_to_apicid;
extern u32 x86_cpu_to_acpiid;

/* The physically present APICs. */
static unsigned long phys_cpu_present_map[BITS_TO_LONGS(MAX_LOCAL_APIC)];

/* Set by the firmware-table parsers; read to decide whether SMP is possible. */
extern int smp_found_config;
extern bool apic_is_disabled;
extern unsigned int setup_max_cpus;

/* CPUs that are the first thread of their core. */
static struct cpumask __cpu_primary_thread_mask;

/* Possible CPUs are numbered 0..nr_cpu_ids-1. */
void set_cpu_possible(unsigned int cpu, bool possible);
void init_cpu_possible_one(void);

static void set_nr_cpu_ids(unsigned int n)
{
	nr_cpu_ids = n;
}

static void init_cpu_present_one(void)
{
	cpumask_clear(&__cpu_present_mask);
	cpumask_set_cpu(0, &__cpu_present_mask);
}

struct {
	/* Registered unit ids per domain. */
	unsigned long apic_maps[TOPO_MAX_DOMAIN][BITS_TO_LONGS(MAX_LOCAL_APIC)];
	unsigned int nr_assigned_cpus;
	unsigned int nr_disabled_cpus;
	unsigned int nr_rejected_cpus;
	u32 boot_cpu_apic_id;
	u32 real_bsp_apic_id;
} topo_info = {
	.apic_maps = {},
	.nr_assigned_cpus = 1,
	.nr_disabled_cpus = 0,
	.nr_rejected_cpus = 0,
	.boot_cpu_apic_id = BAD_APICID,
	.real_bsp_apic_id = BAD_APICID,
};

/* The most CPU numbers given out: "possible_cpus" and the counts lower it. */
static unsigned int max_possible_cpus __initdata = NR_CPUS;
static unsigned int topo_cpu_limit = NR_CPUS;

unsigned int __max_logical_packages = 1;
unsigned int __max_dies_per_package = 1;
unsigned int __max_threads_per_core = 1;
unsigned int __num_cores_per_package = 1;
unsigned int __num_threads_per_package = 1;

#define domain_weight(_dom) bitmap_count(topo_info.apic_maps[_dom], MAX_LOCAL_APIC)

static unsigned int bitmap_count(const unsigned long *map, unsigned int nbits)
{
	unsigned int n = 0;

	for (unsigned int i = 0; i < BITS_TO_LONGS(nbits); i++)
		for (unsigned long w = map[i]; w; w &= w - 1)
			n++;
	return n;
}

static unsigned int bitmap_count_range(const unsigned long *map, unsigned int start, unsigned int end)
{
	unsigned int n = 0;

	for (unsigned int i = start; i < end; i++)
		n += test_bit(i, map);
	return n;
}

static void set_apicid_mirrors(unsigned int cpu, u32 apic_id, u32 acpi_id)
{
	if (x86_cpu_to_apicid_early_ptr) {
		x86_cpu_to_apicid_early_ptr[cpu] = apic_id;
		x86_cpu_to_acpiid_early_ptr[cpu] = acpi_id;
	} else {
		per_cpu(x86_cpu_to_apicid, cpu) = apic_id;
		per_cpu(x86_cpu_to_acpiid, cpu) = acpi_id;
	}
}

bool arch_match_cpu_phys_id(int cpu, u64 phys_id)
{
	return phys_id == (u64)cpuid_to_apicid[cpu];
}

bool topology_is_primary_thread(unsigned int cpu)
{
	return cpumask_test_cpu(cpu, &__cpu_primary_thread_mask);
}

static void cpu_mark_primary_thread(unsigned int cpu, unsigned int apicid)
{
	// A primary thread has none of the thread bits set.
	if (!(apicid & (__max_threads_per_core - 1)))
		cpumask_set_cpu(cpu, &__cpu_primary_thread_mask);
}

static int topo_lookup_cpuid(u32 apic_id)
{
	// CPU numbers are given out in registration order.
	for (unsigned int i = 0; i < topo_info.nr_assigned_cpus; i++) {
		if (cpuid_to_apicid[i] == apic_id)
			return (int)i;
	}
	return -ENODEV;
}

static int topo_get_cpunr(u32 apic_id)
{
	int cpu = topo_lookup_cpuid(apic_id);

	if (cpu >= 0)
		return cpu;
	return (int)topo_info.nr_assigned_cpus++;
}

static void topo_set_cpuids(unsigned int cpu, u32 apic_id, u32 acpi_id)
{
	set_apicid_mirrors(cpu, apic_id, acpi_id);
	cpuid_to_apicid[cpu] = apic_id;
	cpumask_set_cpu(cpu, &__cpu_present_mask);
}

static bool check_for_real_bsp(u32 apic_id)
{
	bool is_bsp = false, has_apic_base = boot_cpu_data.x86 >= 6;

	// Only once: the real boot CPU, or a crash kernel on another CPU.
	if (topo_info.real_bsp_apic_id != BAD_APICID)
		return false;

	if (has_apic_base) {
		u64 msr = paravirt_read_msr(MSR_IA32_APICBASE);

		is_bsp = !!(msr & MSR_IA32_APICBASE_BSP);
	}

	if (apic_id == topo_info.boot_cpu_apic_id) {
		// The boot CPU's id. Without the BSP bit this is a crash
		// kernel started on a secondary CPU: stay on one CPU, so the
		// real BSP is never sent INIT.
		topo_info.real_bsp_apic_id = apic_id;
		if (!has_apic_base || is_bsp)
			return false;
		pr_warn("Enumerated BSP APIC %x is not marked in APICBASE MSR\n", apic_id);
		pr_warn("Assuming crash kernel. Limiting to one CPU to prevent machine INIT\n");
		topo_cpu_limit = 1;
		goto fwbug;
	}

	pr_warn("Boot CPU APIC ID not the first enumerated APIC ID: %x != %x\n", topo_info.boot_cpu_apic_id,
		apic_id);

	if (is_bsp) {
		// The boot CPU is the real BSP: only the order is off.
		topo_info.real_bsp_apic_id = topo_info.boot_cpu_apic_id;
		goto fwbug;
	}

	pr_warn("Crash kernel detected. Disabling real BSP to prevent machine INIT\n");
	topo_info.real_bsp_apic_id = apic_id;
	return true;

fwbug:
	pr_warn("[Firmware Bug]: APIC enumeration order not specification compliant\n");
	return false;
}

static void topo_register_apic(u32 apic_id, u32 acpi_id, bool present)
{
	int cpu, dom;

	if (present) {
		set_bit(apic_id, phys_cpu_present_map);

		// The boot CPU is always number 0; the others take the next
		// free number, or keep the one they were given before.
		if (apic_id == topo_info.boot_cpu_apic_id)
			cpu = 0;
		else
			cpu = topo_get_cpunr(apic_id);

		cpuid_to_apicid[cpu] = apic_id;
		topo_set_cpuids(cpu, apic_id, acpi_id);
	} else {
		topo_info.nr_disabled_cpus++;
	}

	// Register the unit ids of all domains.
	for (dom = TOPO_SMT_DOMAIN; dom < TOPO_MAX_DOMAIN; dom++)
		set_bit(topo_apicid(apic_id, (enum x86_topology_domains)dom), topo_info.apic_maps[dom]);
}

void topology_register_apic(u32 apic_id, u32 acpi_id, bool present)
{
	if (apic_id >= MAX_LOCAL_APIC) {
		pr_err_once("APIC ID %x exceeds kernel limit of: %x\n", apic_id, MAX_LOCAL_APIC - 1);
		topo_info.nr_rejected_cpus++;
		return;
	}

	if (check_for_real_bsp(apic_id)) {
		topo_info.nr_rejected_cpus++;
		return;
	}

	// CPU numbers are handed out up to the limit; the boot CPU always fits.
	if (apic_id != topo_info.boot_cpu_apic_id && topo_info.nr_assigned_cpus >= topo_cpu_limit) {
		pr_warn_once("CPU limit of %d reached. Ignoring further CPUs\n", topo_cpu_limit);
		topo_info.nr_rejected_cpus++;
		return;
	}

	topo_register_apic(apic_id, acpi_id, present);
}

void topology_register_boot_apic(u32 apic_id)
{
	WARN_ON_ONCE(topo_info.boot_cpu_apic_id != BAD_APICID);

	topo_info.boot_cpu_apic_id = apic_id;
	topo_register_apic(apic_id, CPU_ACPIID_INVALID, true);
}

int topology_get_logical_id(u32 apicid, enum x86_topology_domains at_level)
{
	// Remove the bits below at_level to get the proper level id.
	unsigned int lvlid = topo_apicid(apicid, at_level);

	if (lvlid >= MAX_LOCAL_APIC)
		return -ERANGE;
	if (!test_bit(lvlid, topo_info.apic_maps[at_level]))
		return -ENODEV;
	// The logical id is the number of registered units below this one.
	return (int)bitmap_count_range(topo_info.apic_maps[at_level], 0, lvlid);
}

unsigned int topology_unit_count(u32 apicid, enum x86_topology_domains which_units,
				 enum x86_topology_domains at_level)
{
	// Units of which_units inside the at_level unit holding apicid.
	unsigned int id, end, first;

	if (at_level >= TOPO_MAX_DOMAIN || which_units >= TOPO_MAX_DOMAIN || which_units > at_level)
		return 0;
	if (which_units == at_level)
		return 1;
	if (apicid >= MAX_LOCAL_APIC)
		return 0;

	first = topo_apicid(apicid, at_level);
	end = first + (1U << x86_topo_system.dom_shifts[at_level - 1]);
	if (end > MAX_LOCAL_APIC)
		end = MAX_LOCAL_APIC;

	unsigned int n = 0;
	for (id = first; id < end; id++) {
		if (test_bit(id, topo_info.apic_maps[which_units]))
			n++;
	}
	return n;
}

int topology_get_primary_thread(unsigned int cpu)
{
	u32 apic_id = cpuid_to_apicid[cpu];

	// The first thread of the core: the thread bits cleared.
	return topo_lookup_cpuid(topo_apicid(apic_id, TOPO_CORE_DOMAIN));
}

int topology_hotplug_apic(u32 apic_id, u32 acpi_id)
{
	int cpu;

	if (apic_id >= MAX_LOCAL_APIC)
		return -EINVAL;

	// Reject a never-registered id.
	if (!test_bit(apic_id, topo_info.apic_maps[TOPO_SMT_DOMAIN]))
		return -ENODEV;

	cpu = topo_lookup_cpuid(apic_id);
	if (cpu < 0)
		return -ENOSPC;

	set_bit(apic_id, phys_cpu_present_map);
	topo_set_cpuids(cpu, apic_id, acpi_id);
	cpu_mark_primary_thread(cpu, apic_id);
	return cpu;
}

void topology_hotunplug_apic(unsigned int cpu)
{
	u32 apic_id = cpuid_to_apicid[cpu];

	if (apic_id == BAD_APICID)
		return;

	set_apicid_mirrors(cpu, BAD_APICID, CPU_ACPIID_INVALID);
	clear_bit(apic_id, phys_cpu_present_map);
	cpumask_clear_cpu(cpu, &__cpu_present_mask);
}

/* SMP restricted to one CPU: no SMP configuration found, or the APIC off. */
static bool restrict_to_up(void)
{
	return !smp_found_config || apic_is_disabled;
}

void __init topology_apply_cmdline_limits_early(void)
{
	unsigned int possible = topo_cpu_limit;

	// "maxcpus=0" or no APIC: one CPU.
	if (!setup_max_cpus || apic_is_disabled)
		possible = 1;

	if (possible > max_possible_cpus)
		possible = max_possible_cpus;
	if (possible < topo_cpu_limit) {
		pr_info("Limiting to %u possible CPUs\n", possible);
		topo_cpu_limit = possible;
		set_nr_cpu_ids(possible);
	}
}

void __init topology_init_possible_cpus(void)
{
	unsigned int assigned = topo_info.nr_assigned_cpus;
	unsigned int disabled = topo_info.nr_disabled_cpus;
	unsigned int cnta, cntb, cpu, allowed = 1;
	unsigned int total = assigned + disabled;
	u32 apicid, firstid;

	// Without a registered boot APIC, APIC id 0 is the boot CPU.
	if (topo_info.boot_cpu_apic_id == BAD_APICID)
		topology_register_boot_apic(0);

	if (!restrict_to_up()) {
		allowed = total < topo_cpu_limit ? total : topo_cpu_limit;
		if (assigned > allowed) {
			pr_warn("%u assigned CPUs exceed the limit of %u\n", assigned, allowed);
			disabled += assigned - allowed;
			assigned = allowed;
		}
	}

	if (total > allowed)
		pr_warn("%u possible CPUs exceed the limit of %u\n", total, allowed);

	assigned = assigned < allowed ? assigned : allowed;
	disabled = allowed - assigned;

	topo_info.nr_assigned_cpus = assigned;
	topo_info.nr_disabled_cpus = disabled;

	topo_cpu_limit = allowed;
	set_nr_cpu_ids(allowed);

	cnta = domain_weight(TOPO_PKG_DOMAIN);
	cntb = domain_weight(TOPO_DIE_DOMAIN);
	__max_logical_packages = cnta;
	__max_dies_per_package = 1U << (get_count_order(cntb) - get_count_order(cnta));

	pr_info("Max. logical packages: %3u\n", cnta);
	pr_info("Max. logical dies:     %3u\n", cntb);
	pr_info("Max. dies per package: %3u\n", __max_dies_per_package);

	cnta = domain_weight(TOPO_CORE_DOMAIN);
	cntb = domain_weight(TOPO_SMT_DOMAIN);
	// Power of two for the primary-thread test.
	__max_threads_per_core = cnta ? (cntb + cnta - 1) / cnta : 1;
	pr_info("Max. threads per core: %3u\n", __max_threads_per_core);

	firstid = (u32)find_first_bit(topo_info.apic_maps[TOPO_SMT_DOMAIN], MAX_LOCAL_APIC);
	__num_cores_per_package = topology_unit_count(firstid, TOPO_CORE_DOMAIN, TOPO_PKG_DOMAIN);
	pr_info("Num. cores per package:   %3u\n", __num_cores_per_package);
	__num_threads_per_package = topology_unit_count(firstid, TOPO_SMT_DOMAIN, TOPO_PKG_DOMAIN);
	pr_info("Num. threads per package: %3u\n", __num_threads_per_package);

	pr_info("Allowing %u present CPUs plus %u hotplug CPUs\n", assigned, disabled);
	if (topo_info.nr_rejected_cpus)
		pr_info("Rejected CPUs %u\n", topo_info.nr_rejected_cpus);

	init_cpu_present_one();
	init_cpu_possible_one();

	// Registered but not present APIC ids take the next CPU numbers.
	for (apicid = 0; disabled && apicid < MAX_LOCAL_APIC; apicid++) {
		if (!test_bit(apicid, topo_info.apic_maps[TOPO_SMT_DOMAIN]) || test_bit(apicid, phys_cpu_present_map))
			continue;
		if (topo_lookup_cpuid(apicid) >= 0)
			continue;
		cpu = topo_info.nr_assigned_cpus++;
		cpuid_to_apicid[cpu] = apicid;
		disabled--;
	}

	for (cpu = 0; cpu < allowed; cpu++) {
		apicid = cpuid_to_apicid[cpu];

		set_cpu_possible(cpu, true);
		if (apicid == BAD_APICID)
			continue;
		cpu_mark_primary_thread(cpu, apicid);
		if (apicid < MAX_LOCAL_APIC && test_bit(apicid, phys_cpu_present_map))
			cpumask_set_cpu(cpu, &__cpu_present_mask);
		else
			cpumask_clear_cpu(cpu, &__cpu_present_mask);
	}
}

void __init topology_reset_possible_cpus_up(void)
{
	init_cpu_present_one();
	init_cpu_possible_one();

	for (unsigned int i = 0; i < BITS_TO_LONGS(MAX_LOCAL_APIC); i++)
		phys_cpu_present_map[i] = 0;
	if (topo_info.boot_cpu_apic_id != BAD_APICID)
		set_bit(topo_info.boot_cpu_apic_id, phys_cpu_present_map);
}

static int __init setup_possible_cpus(char *str)
{
	if (!str)
		return -EINVAL;
	return kstrtouint(str, 0, &max_possible_cpus);
}
early_param("possible_cpus", setup_possible_cpus);
