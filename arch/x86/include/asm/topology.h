/* CPU topology: domains of APIC ids, registration of the firmware's APICs. */
#pragma once

#include <vorex/types.h>

struct cpuinfo_x86;

enum x86_topology_domains {
	TOPO_SMT_DOMAIN,
	TOPO_CORE_DOMAIN,
	TOPO_MODULE_DOMAIN,
	TOPO_TILE_DOMAIN,
	TOPO_DIE_DOMAIN,
	TOPO_DIEGRP_DOMAIN,
	TOPO_PKG_DOMAIN,
	TOPO_MAX_DOMAIN,
};

enum x86_topology_cpu_type {
	TOPO_CPU_TYPE_PERFORMANCE,
	TOPO_CPU_TYPE_EFFICIENCY,
	TOPO_CPU_TYPE_UNKNOWN,
};

struct x86_topology_system {
	u32 dom_shifts[TOPO_MAX_DOMAIN];
	u32 dom_size[TOPO_MAX_DOMAIN];
};
extern struct x86_topology_system x86_topo_system;

#define BAD_APICID 0xFFFFu
#define MAX_LOCAL_APIC 32768
#define CPU_ACPIID_INVALID 0xffffffffU

extern unsigned int __max_logical_packages;
extern unsigned int __max_dies_per_package;
extern unsigned int __max_threads_per_core;
extern unsigned int __num_cores_per_package;
extern unsigned int __num_threads_per_package;
extern unsigned int __amd_nodes_per_pkg;

/* Logical CPU number -> APIC id (BAD_APICID for none). */
extern u32 *const cpuid_to_apicid_ptr;
#define cpuid_to_apicid cpuid_to_apicid_ptr

void topology_register_apic(u32 apic_id, u32 acpi_id, bool present);
void topology_register_boot_apic(u32 apic_id);
void topology_init_possible_cpus(void);
void topology_apply_cmdline_limits_early(void);
void topology_reset_possible_cpus_up(void);
int topology_get_logical_id(u32 apicid, enum x86_topology_domains at_level);
unsigned int topology_unit_count(u32 apicid, enum x86_topology_domains which_units,
				 enum x86_topology_domains at_level);
int topology_get_primary_thread(unsigned int cpu);
int topology_hotplug_apic(u32 apic_id, u32 acpi_id);
void topology_hotunplug_apic(unsigned int cpu);
bool arch_match_cpu_phys_id(int cpu, u64 phys_id);
enum x86_topology_cpu_type get_topology_cpu_type(struct cpuinfo_x86 *c);
const char *get_topology_cpu_type_name(struct cpuinfo_x86 *c);

/* CPUs that are the first thread of their core. */
bool topology_is_primary_thread(unsigned int cpu);
