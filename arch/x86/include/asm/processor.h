/* Processor identification record and state helpers. */
#pragma once

#include <vorex/compiler.h>
#include <vorex/types.h>
#include <asm/processor-flags.h>
#include <asm/special_insns.h>

/* The CPUID instruction itself; leaf in *eax, subleaf in *ecx. */
static __always_inline void native_cpuid(unsigned int *eax, unsigned int *ebx,
					 unsigned int *ecx, unsigned int *edx)
{
	asm volatile("cpuid" : "=a"(*eax), "=b"(*ebx), "=c"(*ecx), "=d"(*edx) : "0"(*eax), "2"(*ecx) : "memory");
}

/* CPUID through the paravirtual operation table, so a guest layer can filter it. */
void __cpuid(unsigned int *eax, unsigned int *ebx, unsigned int *ecx, unsigned int *edx);

static inline void cpuid_count(unsigned int op, unsigned int count, unsigned int *eax, unsigned int *ebx,
			       unsigned int *ecx, unsigned int *edx)
{
	*eax = op;
	*ecx = count;
	__cpuid(eax, ebx, ecx, edx);
}

static inline void cpuid(unsigned int op, unsigned int *eax, unsigned int *ebx, unsigned int *ecx,
			 unsigned int *edx)
{
	cpuid_count(op, 0, eax, ebx, ecx, edx);
}

static inline unsigned int cpuid_eax(unsigned int op)
{
	unsigned int eax, ebx, ecx, edx;
	cpuid(op, &eax, &ebx, &ecx, &edx);
	return eax;
}

static inline unsigned int cpuid_ebx(unsigned int op)
{
	unsigned int eax, ebx, ecx, edx;
	cpuid(op, &eax, &ebx, &ecx, &edx);
	return ebx;
}

static inline unsigned int cpuid_ecx(unsigned int op)
{
	unsigned int eax, ebx, ecx, edx;
	cpuid(op, &eax, &ebx, &ecx, &edx);
	return ecx;
}

static inline unsigned int cpuid_edx(unsigned int op)
{
	unsigned int eax, ebx, ecx, edx;
	cpuid(op, &eax, &ebx, &ecx, &edx);
	return edx;
}

/* APIC identifiers and the topology ids derived from them. */
struct cpuinfo_topology {
	u32 apicid;
	u32 initial_apicid;
	u32 pkg_id;
	u32 die_id;
	u32 cu_id;
	u32 core_id;
	u32 logical_pkg_id;
	u32 logical_die_id;
	u32 logical_core_id;
	u32 amd_node_id;
	u32 llc_id;
	u32 l2c_id;
	/* Core type word: Intel and AMD read it differently. */
	union {
		u32 cpu_type;
		struct {
			u32 intel_native_model_id : 24;
			u32 intel_type : 8;
		};
		struct {
			u32 amd_num_processors : 16;
			u32 amd_power_eff_ranking : 8;
			u32 amd_native_model_id : 4;
			u32 amd_type : 4;
		};
	};
};

/* Per-CPU identification record. */
struct cpuinfo_x86 {
	union {
		struct {
			u8 x86_model;
			u8 x86;		/* family */
			u8 x86_vendor;
			u8 x86_reserved;
		};
		/* Model in bits 0-7, family 8-15, vendor 16-23. */
		u32 x86_vfm;
	};
	u8 x86_stepping;
	int x86_tlbsize;
	u32 vmx_capability[5];
	u8 x86_virt_bits;
	u8 x86_phys_bits;
	u32 extended_cpuid_level;
	int cpuid_level;	/* -1: no CPUID */
	/* Words 0-21 features, 22-23 bugs; aligned for the bit operations. */
	union {
		u32 x86_capability[22 + 2];
		unsigned long x86_capability_alignment;
	};
	char x86_vendor_id[16];
	char x86_model_id[64];
	struct cpuinfo_topology topo;
	unsigned int x86_cache_size;	/* KB */
	int x86_cache_alignment;
	int x86_cache_max_rmid;
	int x86_cache_occ_scale;
	int x86_cache_mbm_width_offset;
	int x86_power;
	unsigned long loops_per_jiffy;
	u64 ppin;
	u16 x86_clflush_size;
	u16 booted_cores;
	u16 cpu_index;
	bool smt_active;
	u32 microcode;
	u8 x86_cache_bits;
	unsigned initialized : 1;
};

static_assert(__builtin_offsetof(struct cpuinfo_x86, x86_vfm) == 0);
static_assert(__builtin_offsetof(struct cpuinfo_x86, x86_vendor) == 2);

#define X86_VENDOR_INTEL	0
#define X86_VENDOR_CYRIX	1
#define X86_VENDOR_AMD		2
#define X86_VENDOR_UMC		3
#define X86_VENDOR_CENTAUR	5
#define X86_VENDOR_TRANSMETA	7
#define X86_VENDOR_NSC		8
#define X86_VENDOR_HYGON	9
#define X86_VENDOR_ZHAOXIN	10
#define X86_VENDOR_VORTEX	11
#define X86_VENDOR_NUM		12
#define X86_VENDOR_UNKNOWN	0xff

/* Packed vendor/family/model, as x86_vfm holds it. */
#define VFM_MAKE(vendor, family, model) (((u32)(vendor) << 16) | ((u32)(family) << 8) | (u32)(model))
#define VFM_MODEL(vfm) ((vfm) & 0xff)
#define VFM_FAMILY(vfm) (((vfm) >> 8) & 0xff)
#define VFM_VENDOR(vfm) (((vfm) >> 16) & 0xff)

extern "C" struct cpuinfo_x86 boot_cpu_data;

/* Each CPU's own record (per-CPU variable). */
extern struct cpuinfo_x86 cpu_info;

void early_cpu_init(void);
void identify_cpu(struct cpuinfo_x86 *c);
void identify_secondary_cpu(unsigned int cpu);
void arch_cpu_finalize_init(void);
void print_cpu_info(struct cpuinfo_x86 *c);
void cpu_detect(struct cpuinfo_x86 *c);
void get_cpu_vendor(struct cpuinfo_x86 *c);
void get_cpu_cap(struct cpuinfo_x86 *c);
void get_cpu_address_sizes(struct cpuinfo_x86 *c);
void filter_cpuid_features(struct cpuinfo_x86 *c, bool warn);
void check_cpufeature_deps(struct cpuinfo_x86 *c);
void cpu_detect_cache_sizes(struct cpuinfo_x86 *c);
void check_null_seg_clears_base(struct cpuinfo_x86 *c);
void x86_init_rdrand(struct cpuinfo_x86 *c);
void store_cpu_caps(struct cpuinfo_x86 *c);
void microcode_check(struct cpuinfo_x86 *prev);
u64 x86_read_arch_cap_msr(void);
