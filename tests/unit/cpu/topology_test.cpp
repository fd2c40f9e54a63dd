// Topology leaves, the legacy rule, and APIC registration with the totals.
#include <gtest/gtest.h>

#include "fixture.h"

#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/topology.h>
#include <vorex/cpumask.h>
#include <vorex/smp.h>

#include "../../../arch/x86/kernel/cpu/cpu.h"

extern int smp_found_config;

static cpuid_table intel_table(unsigned int level)
{
	cpuid_table t;
	set_vendor(t, "GenuineIntel", level);
	// Family 6, HT, APIC id 0.
	t[{ 1, 0 }] = { 0x000906a3, 0x00000800, 0, (1u << 28) | (1u << 19) };
	t[{ 0x80000000, 0 }] = { 0x80000008, 0, 0, 0 };
	t[{ 0x80000008, 0 }] = { 0x3027, 0, 0, 0 };
	return t;
}

TEST(CpuTopology, LegacyRuleFromLeaves1And4)
{
	cpuid_table t = intel_table(4);
	t[{ 1, 0 }].ebx = 8u << 16;		// 8 logical processors
	t[{ 4, 0 }] = { (3u << 26) | 1, 0, 0, 0 };	// 4 cores
	use_cpuid_table(t);
	early_cpu_init();
	EXPECT_EQ(x86_topo_system.dom_shifts[TOPO_SMT_DOMAIN], 1u);
	EXPECT_EQ(x86_topo_system.dom_shifts[TOPO_CORE_DOMAIN], 3u);
	EXPECT_EQ(x86_topo_system.dom_size[TOPO_SMT_DOMAIN], 2u);
	EXPECT_EQ(x86_topo_system.dom_size[TOPO_CORE_DOMAIN], 4u);
}

TEST(CpuTopology, ExtendedLeafQuirks)
{
	// Leaf 0xB subleaf 0: shift 0 but 2 threads -> fixed up to shift 1.
	cpuid_table t = intel_table(0xb);
	t[{ 0xb, 0 }] = { 0, 2, 0x100, 0 };
	t[{ 0xb, 1 }] = { 4, 8, 0x201, 0 };
	use_cpuid_table(t);
	early_cpu_init();
	EXPECT_EQ(x86_topo_system.dom_shifts[TOPO_SMT_DOMAIN], 1u);
	EXPECT_EQ(x86_topo_system.dom_shifts[TOPO_CORE_DOMAIN], 4u);
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_XTOPOLOGY));
	EXPECT_LE(log_count("[Firmware Bug]: CPUID leaf 0xb subleaf 0 has shift level 0 but 2 CPUs. Fixing it up.\n"), 1);

	// Leaf 0x1F with an unknown level type 8 after the core level: stored in
	// the domain above the core (module) and everything above it.
	t = intel_table(0x1f);
	t[{ 0x1f, 0 }] = { 1, 2, 0x100, 0 };
	t[{ 0x1f, 1 }] = { 4, 8, 0x201, 0 };
	t[{ 0x1f, 2 }] = { 6, 32, 0x802, 0 };
	use_cpuid_table(t);
	early_cpu_init();
	EXPECT_EQ(x86_topo_system.dom_shifts[TOPO_CORE_DOMAIN], 4u);
	EXPECT_EQ(x86_topo_system.dom_shifts[TOPO_MODULE_DOMAIN], 6u);
	EXPECT_EQ(x86_topo_system.dom_shifts[TOPO_PKG_DOMAIN], 6u);
}

// Registration runs once per process: the registry only grows at boot.
TEST(CpuTopology, RegistrationAndTotals)
{
	// Two packages of 8 cores with 2 threads: thread shift 1, core shift 4.
	cpuid_table t = intel_table(0xb);
	t[{ 0xb, 0 }] = { 1, 2, 0x100, 0 };
	t[{ 0xb, 1 }] = { 4, 16, 0x201, 0 };
	use_cpuid_table(t);
	early_cpu_init();
	smp_found_config = 1;

	// The firmware's first entry is the boot CPU, marked BSP in APICBASE.
	host_write_msr(MSR_IA32_APICBASE, 1u << 8);
	topology_register_boot_apic(0);
	topology_register_apic(0, 0, true);
	for (u32 pkg = 0; pkg < 2; pkg++)
		for (u32 core = 0; core < 8; core++)
			for (u32 thr = 0; thr < 2; thr++) {
				u32 id = (pkg << 4) | (core << 1) | thr;
				if (id)
					topology_register_apic(id, id, true);
			}
	// An id beyond the limit is rejected with one message.
	topology_register_apic(0x8000, 0, true);
	topology_register_apic(0x8001, 0, true);
	EXPECT_EQ(log_count("CPU topo: APIC ID 8000 exceeds kernel limit of: 7fff\n"), 1);

	unsigned int saved_nr = nr_cpu_ids;
	host_log.clear();
	topology_init_possible_cpus();
	EXPECT_EQ(__max_logical_packages, 2u);
	EXPECT_EQ(__num_cores_per_package, 8u);
	EXPECT_EQ(__num_threads_per_package, 16u);
	EXPECT_EQ(__max_threads_per_core, 2u);
	EXPECT_EQ(nr_cpu_ids, 32u);
	EXPECT_EQ(log_count("CPU topo: Max. logical packages:   2\n"), 1);
	EXPECT_EQ(log_count("CPU topo: Allowing 32 present CPUs plus 0 hotplug CPUs\n"), 1);
	EXPECT_EQ(log_count("CPU topo: Rejected CPUs 2\n"), 1);

	EXPECT_EQ(topology_get_logical_id(0x10, TOPO_PKG_DOMAIN), 1);
	EXPECT_EQ(topology_get_logical_id(0x13, TOPO_CORE_DOMAIN), 9);
	EXPECT_EQ(topology_get_logical_id(0x40, TOPO_PKG_DOMAIN), -ENODEV);
	EXPECT_EQ(topology_get_logical_id(0x8000, TOPO_SMT_DOMAIN), -ERANGE);
	EXPECT_EQ(topology_unit_count(0x13, TOPO_SMT_DOMAIN, TOPO_CORE_DOMAIN), 2u);
	EXPECT_EQ(topology_unit_count(0x13, TOPO_PKG_DOMAIN, TOPO_CORE_DOMAIN), 0u);
	EXPECT_EQ(topology_unit_count(0x13, TOPO_CORE_DOMAIN, TOPO_CORE_DOMAIN), 1u);
	EXPECT_TRUE(arch_match_cpu_phys_id(0, 0));
	EXPECT_EQ(topology_get_primary_thread(1), 0);
	EXPECT_TRUE(topology_is_primary_thread(0));
	EXPECT_FALSE(topology_is_primary_thread(1));

	EXPECT_EQ(topology_hotplug_apic(0x8000, 0), -EINVAL);
	EXPECT_EQ(topology_hotplug_apic(0x41, 0), -ENODEV);
	EXPECT_EQ(topology_hotplug_apic(0x13, 0x13), 19);
	topology_hotunplug_apic(19);
	EXPECT_FALSE(cpumask_test_cpu(19, cpu_present_mask));

	nr_cpu_ids = saved_nr;
}
