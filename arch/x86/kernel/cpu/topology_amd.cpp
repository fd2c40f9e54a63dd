// Topology of AMD and Hygon processors: extended leaves, leaf 0x80000008,
// leaf 0x8000001E and the node-id MSR.
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <vorex/printk.h>

#include "cpu.h"
#include "topology.h"

#define MSR_AMD64_TOPOEXT_ENABLES	0xc0011005
#define MSR_FAM10H_NODE_ID		0xc001100c

static bool parse_8000_0008(struct topo_scan *tscan)
{
	unsigned int ecx = cpuid_ecx(0x80000008);
	unsigned int nc = ecx & 0xff;		// threads - 1
	unsigned int apicidsize = (ecx >> 12) & 0xf;
	unsigned int sft = apicidsize ? apicidsize : topo_order(nc + 1);

	// No SMT information here: one thread per core, the count given is cores.
	topology_set_dom(tscan, TOPO_SMT_DOMAIN, 0, 1);
	topology_set_dom(tscan, TOPO_CORE_DOMAIN, sft, nc + 1);
	return true;
}

static void store_node(struct topo_scan *tscan, u16 nr_nodes, u16 node_id)
{
	tscan->amd_nodes_per_pkg = nr_nodes;
	tscan->amd_node_id = node_id;
}

static bool parse_8000_001e(struct topo_scan *tscan, bool has_topoext)
{
	struct cpuinfo_x86 *c = tscan->c;
	unsigned int eax, ebx, ecx, edx;

	if (!boot_cpu_has(X86_FEATURE_TOPOEXT))
		return false;

	cpuid(0x8000001e, &eax, &ebx, &ecx, &edx);

	// The extended leaves already gave the x2APIC id and the thread domain.
	if (!has_topoext) {
		c->topo.initial_apicid = eax;
		if (c->x86 > 0x16) {
			unsigned int nthreads = ((ebx >> 8) & 0xff) + 1;

			// The thread domain only.
			tscan->dom_shifts[TOPO_SMT_DOMAIN] = topo_order(nthreads);
			tscan->dom_ncpus[TOPO_SMT_DOMAIN] = nthreads;
		}
	}

	store_node(tscan, ((ecx >> 8) & 0x7) + 1, ecx & 0xff);

	if (c->x86_vendor == X86_VENDOR_AMD) {
		if (c->x86 == 0x15)
			c->topo.cu_id = ebx & 0xff;
		cacheinfo_amd_init_llc_id(c, tscan->amd_node_id);
	} else {
		// Hygon models up to 3 have a gap in the APIC ids above the cores.
		if (!boot_cpu_has(X86_FEATURE_HYPERVISOR) && c->x86_model <= 0x3)
			topology_set_dom(tscan, TOPO_CORE_DOMAIN, 6, tscan->dom_ncpus[TOPO_CORE_DOMAIN]);
		cacheinfo_hygon_init_llc_id(c);
	}
	return true;
}

static void parse_fam10h_node_id(struct topo_scan *tscan)
{
	u64 value;

	if (!boot_cpu_has(X86_FEATURE_NODEID_MSR))
		return;

	value = paravirt_read_msr(MSR_FAM10H_NODE_ID);
	store_node(tscan, ((value >> 3) & 7) + 1, value & 7);
	tscan->c->topo.llc_id = value & 7;
}

static void legacy_set_llc(struct topo_scan *tscan)
{
	unsigned int apicid = tscan->c->topo.initial_apicid;

	tscan->c->topo.llc_id = apicid >> tscan->dom_shifts[TOPO_CORE_DOMAIN];
}

static void topoext_fixup(struct topo_scan *tscan)
{
	struct cpuinfo_x86 *c = tscan->c;
	u64 msrval;

	// Some family 0x15 firmware switches Topology Extensions off.
	if (cpu_has(c, X86_FEATURE_TOPOEXT) || c->x86_vendor != X86_VENDOR_AMD || c->x86 != 0x15 ||
	    c->x86_model < 0x10 || c->x86_model > 0x6f)
		return;

	if (rdmsrq_safe(MSR_AMD64_TOPOEXT_ENABLES, &msrval))
		return;
	if (msrval & (1ULL << 54))
		return;
	if (wrmsrq_safe(MSR_AMD64_TOPOEXT_ENABLES, msrval | (1ULL << 54)))
		return;
	if (rdmsrq_safe(MSR_AMD64_TOPOEXT_ENABLES, &msrval) || !(msrval & (1ULL << 54)))
		return;

	set_cpu_cap(c, X86_FEATURE_TOPOEXT);
	pr_info_once("[Firmware Info]: CPU: Re-enabling disabled Topology Extensions Support.\n");
}

void cpu_parse_topology_amd(struct topo_scan *tscan)
{
	bool has_topoext = false;

	tscan->amd_nodes_per_pkg = 1;
	topoext_fixup(tscan);

	if (cpu_has(tscan->c, X86_FEATURE_AMD_HETEROGENEOUS_CORES))
		tscan->c->topo.cpu_type = cpuid_ebx(0x80000026);

	// The extended leaves, else leaf 0x80000008.
	if (cpu_parse_topology_ext(tscan))
		has_topoext = true;
	else if (tscan->c->extended_cpuid_level >= 0x80000008)
		parse_8000_0008(tscan);

	has_topoext = cpu_has(tscan->c, X86_FEATURE_XTOPOLOGY) || has_topoext;

	if (!parse_8000_001e(tscan, has_topoext))
		parse_fam10h_node_id(tscan);

	if (tscan->c->topo.llc_id == BAD_APICID)
		legacy_set_llc(tscan);

	if (tscan->amd_nodes_per_pkg > 1)
		set_cpu_cap(tscan->c, X86_FEATURE_AMD_DCM);
}
