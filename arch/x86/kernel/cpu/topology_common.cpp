/*
 * Topology parse: how many low APIC-id bits select each domain level, from
 * the topology leaves of CPUID, and the package, die and core ids derived
 * from them.
 */
#include <asm/cpufeature.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/topology.h>
#include <vorex/printk.h>
#include <vorex/string.h>

#include "cpu.h"
#include "topology.h"

struct x86_topology_system x86_topo_system;
unsigned int __amd_nodes_per_pkg;

void topology_set_dom(struct topo_scan *tscan, enum x86_topology_domains dom, unsigned int shift,
		      unsigned int ncpus)
{
	// A domain's shift and count hold for every domain above it too.
	for (int d = dom; d < TOPO_MAX_DOMAIN; d++) {
		tscan->dom_shifts[d] = shift;
		tscan->dom_ncpus[d] = ncpus;
	}
}

enum x86_topology_cpu_type get_topology_cpu_type(struct cpuinfo_x86 *c)
{
	if (c->x86_vendor == X86_VENDOR_INTEL) {
		switch (c->topo.intel_type) {
		case 0x20: return TOPO_CPU_TYPE_EFFICIENCY;
		case 0x40: return TOPO_CPU_TYPE_PERFORMANCE;
		}
	}
	if (c->x86_vendor == X86_VENDOR_AMD) {
		switch (c->topo.amd_type) {
		case 0: return TOPO_CPU_TYPE_PERFORMANCE;
		case 1: return TOPO_CPU_TYPE_EFFICIENCY;
		}
	}
	return TOPO_CPU_TYPE_UNKNOWN;
}

const char *get_topology_cpu_type_name(struct cpuinfo_x86 *c)
{
	switch (get_topology_cpu_type(c)) {
	case TOPO_CPU_TYPE_PERFORMANCE: return "performance";
	case TOPO_CPU_TYPE_EFFICIENCY: return "efficiency";
	default: return "unknown";
	}
}

/* Cores from leaf 4 and threads from leaf 1, for CPUs without topology leaves. */
static void parse_legacy(struct topo_scan *tscan)
{
	unsigned int cores, core_shift, smt_shift = 0;
	unsigned int eax, ebx, ecx, edx;

	cores = 1;
	if (tscan->c->cpuid_level >= 4) {
		cpuid_count(4, 0, &eax, &ebx, &ecx, &edx);
		if (eax & 0x1f)
			cores += (eax >> 26) & 0x3f;
	}
	core_shift = topo_order(cores);

	if (cpu_has(tscan->c, X86_FEATURE_HT)) {
		// Leaf 1 counts every thread of the package.
		if ((int)tscan->ebx1_nproc_shift < (int)core_shift) {
			pr_warn("CPU topo: Invalid SMT shift, assuming no SMT\n");
		} else {
			smt_shift = tscan->ebx1_nproc_shift - core_shift;
			core_shift = tscan->ebx1_nproc_shift;
		}
	}

	topology_set_dom(tscan, TOPO_SMT_DOMAIN, smt_shift, 1U << smt_shift);
	topology_set_dom(tscan, TOPO_CORE_DOMAIN, core_shift, cores << smt_shift);
}

static void topo_set_ids(struct topo_scan *tscan, bool early)
{
	struct cpuinfo_x86 *c = tscan->c;
	u32 apicid = c->topo.apicid;

	c->topo.pkg_id = topo_shift_apicid(apicid, TOPO_PKG_DOMAIN);
	c->topo.die_id = topo_shift_apicid(apicid, TOPO_DIE_DOMAIN);

	if (!early) {
		c->topo.logical_pkg_id = topology_get_logical_id(apicid, TOPO_PKG_DOMAIN);
		c->topo.logical_die_id = topology_get_logical_id(apicid, TOPO_DIE_DOMAIN);
		c->topo.logical_core_id = topology_get_logical_id(apicid, TOPO_CORE_DOMAIN);
	}

	// Package relative core id.
	c->topo.core_id = (apicid & topo_domain_mask(TOPO_PKG_DOMAIN)) >> x86_topo_system.dom_shifts[TOPO_SMT_DOMAIN];

	c->topo.amd_node_id = tscan->amd_node_id;

	if (c->x86_vendor == X86_VENDOR_AMD && c->x86 <= 0x16 && tscan->amd_nodes_per_pkg > 1) {
		unsigned int per_node = tscan->dom_ncpus[TOPO_CORE_DOMAIN] / tscan->amd_nodes_per_pkg;

		if (per_node)
			c->topo.core_id %= per_node;
	}
}

static void parse_topology(struct topo_scan *tscan, bool early)
{
	const struct cpuinfo_topology topo_defaults = {
		.cu_id = 0xff,
		.llc_id = BAD_APICID,
		.l2c_id = BAD_APICID,
		.cpu_type = TOPO_CPU_TYPE_UNKNOWN,
	};
	struct cpuinfo_x86 *c = tscan->c;
	unsigned int eax, ebx, ecx, edx;

	c->topo = topo_defaults;

	for (int d = 0; d < TOPO_MAX_DOMAIN; d++) {
		tscan->dom_shifts[d] = 0;
		tscan->dom_ncpus[d] = 1;
	}

	if (c->cpuid_level < 1)
		return;

	cpuid(1, &eax, &ebx, &ecx, &edx);
	c->topo.initial_apicid = ebx >> 24;
	c->topo.apicid = early ? c->topo.initial_apicid : read_apic_id();
	tscan->ebx1_nproc_shift = topo_order((ebx >> 16) & 0xff);

	switch (c->x86_vendor) {
	case X86_VENDOR_AMD:
	case X86_VENDOR_HYGON:
		cpu_parse_topology_amd(tscan);
		break;
	case X86_VENDOR_CENTAUR:
	case X86_VENDOR_ZHAOXIN:
		parse_legacy(tscan);
		break;
	case X86_VENDOR_INTEL:
		if (!cpu_parse_topology_ext(tscan))
			parse_legacy(tscan);
		if (c->cpuid_level >= 0x1a)
			c->topo.cpu_type = cpuid_eax(0x1a);
		break;
	}
}

void cpu_parse_topology(struct cpuinfo_x86 *c)
{
	unsigned int dom, cpu = c->cpu_index;
	struct topo_scan tscan = { .c = c };

	parse_topology(&tscan, false);

	if (c->topo.initial_apicid != c->topo.apicid)
		pr_err("[Firmware Bug]: CPU%4u: APIC ID mismatch. CPUID: 0x%04x APIC: 0x%04x\n", cpu,
		       c->topo.initial_apicid, c->topo.apicid);

	if (c->topo.apicid != cpuid_to_apicid[cpu])
		pr_err("[Firmware Bug]: CPU%4u: APIC ID mismatch. Firmware: 0x%04x APIC: 0x%04x\n", cpu,
		       cpuid_to_apicid[cpu], c->topo.apicid);

	for (dom = TOPO_SMT_DOMAIN; dom < TOPO_MAX_DOMAIN; dom++) {
		if (tscan.dom_shifts[dom] == x86_topo_system.dom_shifts[dom])
			continue;
		pr_err("[Firmware Bug]: CPU%d: Topology domain %u shift %u != %u\n", cpu, dom, tscan.dom_shifts[dom],
		       x86_topo_system.dom_shifts[dom]);
	}

	topo_set_ids(&tscan, false);
}

void cpu_init_topology(struct cpuinfo_x86 *c)
{
	struct topo_scan tscan = { .c = c };
	unsigned int dom, sft;

	parse_topology(&tscan, true);

	// Copy the shift values and calculate the unit sizes.
	memcpy(x86_topo_system.dom_shifts, tscan.dom_shifts, sizeof(x86_topo_system.dom_shifts));

	x86_topo_system.dom_size[TOPO_SMT_DOMAIN] = 1U << x86_topo_system.dom_shifts[TOPO_SMT_DOMAIN];
	for (dom = TOPO_CORE_DOMAIN; dom < TOPO_MAX_DOMAIN; dom++) {
		sft = x86_topo_system.dom_shifts[dom] - x86_topo_system.dom_shifts[dom - 1];
		x86_topo_system.dom_size[dom] = 1U << sft;
	}

	topo_set_ids(&tscan, true);

	__amd_nodes_per_pkg = tscan.amd_nodes_per_pkg;
}
