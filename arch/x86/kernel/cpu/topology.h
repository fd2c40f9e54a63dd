/* Topology scan state shared by the parsers. */
#pragma once

#include <asm/processor.h>
#include <asm/topology.h>

struct topo_scan {
	struct cpuinfo_x86 *c;
	unsigned int dom_shifts[TOPO_MAX_DOMAIN];
	unsigned int dom_ncpus[TOPO_MAX_DOMAIN];
	unsigned int ebx1_nproc_shift;	/* order of leaf 1 EBX bits 16-23 */
	u16 amd_nodes_per_pkg;
	u16 amd_node_id;
};

void topology_set_dom(struct topo_scan *tscan, enum x86_topology_domains dom, unsigned int shift,
		      unsigned int ncpus);
bool cpu_parse_topology_ext(struct topo_scan *tscan);
void cpu_parse_topology_amd(struct topo_scan *tscan);

static inline u32 topo_shift_apicid(u32 apicid, enum x86_topology_domains dom)
{
	if (dom == TOPO_SMT_DOMAIN)
		return apicid;
	return apicid >> x86_topo_system.dom_shifts[dom - 1];
}

/* The unit id of a domain: the bits below the shift of the domain beneath cleared. */
static inline u32 topo_apicid(u32 apicid, enum x86_topology_domains dom)
{
	if (dom == TOPO_SMT_DOMAIN)
		return apicid;
	return apicid & ~((1U << x86_topo_system.dom_shifts[dom - 1]) - 1);
}

static inline u32 topo_relative_domain_id(u32 apicid, enum x86_topology_domains dom)
{
	if (dom != TOPO_SMT_DOMAIN)
		apicid >>= x86_topo_system.dom_shifts[dom - 1];
	return apicid & (x86_topo_system.dom_size[dom] - 1);
}

static inline u32 topo_domain_mask(enum x86_topology_domains dom)
{
	return (1U << x86_topo_system.dom_shifts[dom]) - 1;
}

/* The order (ceiling log2) of a count; -1 (all ones) for 0. */
static inline unsigned int topo_order(unsigned int n)
{
	if (!n)
		return ~0U;
	return n == 1 ? 0 : 32 - __builtin_clz(n - 1);
}

/* Seams the parsers call: the AMD and Hygon LLC ids, the local APIC id. */
void cacheinfo_amd_init_llc_id(struct cpuinfo_x86 *c, u16 die_id);
void cacheinfo_hygon_init_llc_id(struct cpuinfo_x86 *c);
u32 read_apic_id(void);
