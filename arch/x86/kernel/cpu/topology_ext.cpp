// Topology from the extended leaves 0x1F, 0x80000026 and 0xB.
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <vorex/printk.h>

#include "topology.h"

enum topo_types {
	INVALID_TYPE = 0,
	SMT_TYPE = 1,
	CORE_TYPE = 2,
	MAX_TYPE_0B = 3,
	MODULE_TYPE = 3,
	AMD_CCD_TYPE = 3,
	TILE_TYPE = 4,
	AMD_SOCKET_TYPE = 4,
	MAX_TYPE_80000026 = 5,
	DIE_TYPE = 5,
	DIEGRP_TYPE = 6,
	MAX_TYPE_1F = 7,
};

/* Level type of each leaf -> domain. */
static const unsigned int topo_domain_map_0b_1f[MAX_TYPE_1F] = {
	0,			/* invalid */
	TOPO_SMT_DOMAIN,	/* SMT_TYPE */
	TOPO_CORE_DOMAIN,	/* CORE_TYPE */
	TOPO_MODULE_DOMAIN,	/* MODULE_TYPE */
	TOPO_TILE_DOMAIN,	/* TILE_TYPE */
	TOPO_DIE_DOMAIN,	/* DIE_TYPE */
	TOPO_DIEGRP_DOMAIN,	/* DIEGRP_TYPE */
};

static const unsigned int topo_domain_map_amd[MAX_TYPE_80000026] = {
	0,			/* invalid */
	TOPO_SMT_DOMAIN,	/* SMT_TYPE */
	TOPO_CORE_DOMAIN,	/* CORE_TYPE */
	TOPO_TILE_DOMAIN,	/* AMD_CCD_TYPE */
	TOPO_DIE_DOMAIN,	/* AMD_SOCKET_TYPE */
};

static bool parse_topology_leaf(struct topo_scan *tscan, u32 leaf)
{
	const unsigned int *map;
	unsigned int maxtype;
	unsigned int dom, prev_dom = 0;
	int subleaf;

	switch (leaf) {
	case 0x0b: maxtype = MAX_TYPE_0B; map = topo_domain_map_0b_1f; break;
	case 0x1f: maxtype = MAX_TYPE_1F; map = topo_domain_map_0b_1f; break;
	case 0x80000026: maxtype = MAX_TYPE_80000026; map = topo_domain_map_amd; break;
	default: return false;
	}

	for (subleaf = 0;; subleaf++) {
		unsigned int eax, ebx, ecx, edx;

		cpuid_count(leaf, subleaf, &eax, &ebx, &ecx, &edx);
		unsigned int x2apic_shift = eax & 0x1f;
		unsigned int num_processors = ebx & 0xffff;
		unsigned int type = (ecx >> 8) & 0xff;

		if (!num_processors || type == INVALID_TYPE)
			break;

		if (type >= maxtype) {
			pr_err_once("Topology: leaf 0x%x:%d Unknown domain type %u\n", leaf, subleaf, type);
			// Stored in the domain above the last known one.
			dom = prev_dom + 1;
			if (dom >= TOPO_MAX_DOMAIN)
				dom = TOPO_MAX_DOMAIN - 1;
		} else {
			dom = map[type];
		}

		if (!dom) {
			tscan->c->topo.initial_apicid = edx;
		} else if (tscan->c->topo.initial_apicid != edx) {
			pr_warn_once("[Firmware Bug]: CPUID leaf 0x%x subleaf %d APIC ID mismatch %x != %x\n", leaf,
				     subleaf, tscan->c->topo.initial_apicid, edx);
		}

		topology_set_dom(tscan, (enum x86_topology_domains)dom, x2apic_shift, num_processors);
		prev_dom = dom;
	}

	if (!subleaf)
		return false;

	if (!tscan->dom_shifts[TOPO_SMT_DOMAIN] && tscan->dom_ncpus[TOPO_SMT_DOMAIN] > 1) {
		unsigned int sft = topo_order(tscan->dom_ncpus[TOPO_SMT_DOMAIN]);

		pr_warn_once("[Firmware Bug]: CPUID leaf 0x%x subleaf 0 has shift level 0 but %u CPUs. Fixing it up.\n",
			     leaf, tscan->dom_ncpus[TOPO_SMT_DOMAIN]);
		tscan->dom_shifts[TOPO_SMT_DOMAIN] = sft;
	}

	set_cpu_cap(tscan->c, X86_FEATURE_XTOPOLOGY);
	return true;
}

bool cpu_parse_topology_ext(struct topo_scan *tscan)
{
	// Intel: try leaf 0x1F first.
	if (tscan->c->cpuid_level >= 0x1f && parse_topology_leaf(tscan, 0x1f))
		return true;
	// AMD: leaf 0x80000026.
	if (tscan->c->extended_cpuid_level >= 0x80000026 && parse_topology_leaf(tscan, 0x80000026))
		return true;
	// Intel/AMD: the legacy leaf 0xB.
	return tscan->c->cpuid_level >= 0x0b && parse_topology_leaf(tscan, 0x0b);
}
