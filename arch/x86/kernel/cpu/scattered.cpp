// Capability bits whose CPUID source does not map a whole register onto a word.
#include <asm/cpufeature.h>
#include <asm/processor.h>

enum cpuid_regs_idx { CPUID_EAX = 0, CPUID_EBX, CPUID_ECX, CPUID_EDX };

struct cpuid_bit {
	u16 feature;
	u8 reg;
	u8 bit;
	u32 level;
	u32 sub_leaf;
};

static const struct cpuid_bit cpuid_bits[] = {
	{ X86_FEATURE_APERFMPERF, CPUID_ECX, 0, 0x00000006, 0 },
	{ X86_FEATURE_EPB, CPUID_ECX, 3, 0x00000006, 0 },
	{ X86_FEATURE_INTEL_PPIN, CPUID_EBX, 0, 0x00000007, 1 },
	{ X86_FEATURE_CPUID_7_1_ECX5, CPUID_ECX, 5, 0x00000007, 1 },
	{ X86_FEATURE_CPUID_7_1_EDX21, CPUID_EDX, 21, 0x00000007, 1 },
	{ X86_FEATURE_BHI_CTRL, CPUID_EDX, 2, 0x00000007, 2 },
	{ X86_FEATURE_CPUID_7_2_EDX4, CPUID_EDX, 4, 0x00000007, 2 },
	{ X86_FEATURE_CQM_LLC, CPUID_EDX, 1, 0x0000000f, 0 },
	{ X86_FEATURE_CQM_OCCUP_LLC, CPUID_EDX, 0, 0x0000000f, 1 },
	{ X86_FEATURE_CQM_MBM_TOTAL, CPUID_EDX, 1, 0x0000000f, 1 },
	{ X86_FEATURE_CQM_MBM_LOCAL, CPUID_EDX, 2, 0x0000000f, 1 },
	{ X86_FEATURE_CAT_L3, CPUID_EBX, 1, 0x00000010, 0 },
	{ X86_FEATURE_CAT_L2, CPUID_EBX, 2, 0x00000010, 0 },
	{ X86_FEATURE_CDP_L3, CPUID_ECX, 2, 0x00000010, 1 },
	{ X86_FEATURE_CDP_L2, CPUID_ECX, 2, 0x00000010, 2 },
	{ X86_FEATURE_MBA, CPUID_EBX, 3, 0x00000010, 0 },
	{ X86_FEATURE_MBA_7_10_3, CPUID_ECX, 0, 0x00000010, 3 },
	{ X86_FEATURE_SGX1, CPUID_EAX, 0, 0x00000012, 0 },
	{ X86_FEATURE_SGX2, CPUID_EAX, 1, 0x00000012, 0 },
	{ X86_FEATURE_SGX_EDECCSSA, CPUID_EAX, 11, 0x00000012, 0 },
	{ X86_FEATURE_HW_PSTATE, CPUID_EDX, 7, 0x80000007, 0 },
	{ X86_FEATURE_CPB, CPUID_EDX, 9, 0x80000007, 0 },
	{ X86_FEATURE_PROC_FEEDBACK, CPUID_EDX, 11, 0x80000007, 0 },
	{ X86_FEATURE_CPUID_80000007_EDX15, CPUID_EDX, 15, 0x80000007, 0 },
	{ X86_FEATURE_MBA, CPUID_EBX, 6, 0x80000008, 0 },
	{ X86_FEATURE_CPUID_8000001F_EBX31, CPUID_EBX, 31, 0x8000001f, 0 },
	{ X86_FEATURE_SMBA, CPUID_EBX, 2, 0x80000020, 0 },
	{ X86_FEATURE_BMEC, CPUID_EBX, 3, 0x80000020, 0 },
	{ X86_FEATURE_CPUID_80000020_EBX5, CPUID_EBX, 5, 0x80000020, 0 },
	{ X86_FEATURE_TSA_SQ_NO, CPUID_ECX, 1, 0x80000021, 0 },
	{ X86_FEATURE_TSA_L1_NO, CPUID_ECX, 2, 0x80000021, 0 },
	{ X86_FEATURE_CLEAR_CPU_BUF_VM, CPUID_ECX, 7, 0x80000021, 0 },
	{ X86_FEATURE_CPUID_80000021_EAX22, CPUID_EAX, 22, 0x80000021, 0 },
	{ X86_FEATURE_CPUID_80000021_ECX8, CPUID_ECX, 8, 0x80000021, 0 },
	{ X86_FEATURE_PERFMON_V2, CPUID_EAX, 0, 0x80000022, 0 },
	{ X86_FEATURE_AMD_LBR_V2, CPUID_EAX, 1, 0x80000022, 0 },
	{ X86_FEATURE_AMD_LBR_PMC_FREEZE, CPUID_EAX, 2, 0x80000022, 0 },
	{ X86_FEATURE_AMD_HETEROGENEOUS_CORES, CPUID_EAX, 30, 0x80000026, 0 },
	{ 0, 0, 0, 0, 0 }
};
static_assert(sizeof(cpuid_bits) / sizeof(cpuid_bits[0]) == 39);

void init_scattered_cpuid_features(struct cpuinfo_x86 *c)
{
	for (const struct cpuid_bit *cb = cpuid_bits; cb->feature; cb++) {
		unsigned int regs[4];

		// The range's base leaf tells its highest leaf.
		unsigned int max_level = cpuid_eax(cb->level & 0xffff0000);
		if (max_level < cb->level || max_level > (cb->level | 0xffff))
			continue;

		cpuid_count(cb->level, cb->sub_leaf, &regs[CPUID_EAX], &regs[CPUID_EBX], &regs[CPUID_ECX],
			    &regs[CPUID_EDX]);
		if (regs[cb->reg] & (1u << cb->bit))
			set_cpu_cap(c, cb->feature);
	}
}
