// Feature dependencies: clearing a feature clears every feature that needs it.
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <vorex/bug.h>
#include <vorex/printk.h>
#include <vorex/sprintf.h>

struct cpuid_dep {
	unsigned int feature;
	unsigned int depends;
};

// "feature needs depends", in the order the walk visits them.
static const struct cpuid_dep cpuid_deps[] = {
	{ X86_FEATURE_FXSR, X86_FEATURE_FPU },
	{ X86_FEATURE_XSAVEOPT, X86_FEATURE_XSAVE },
	{ X86_FEATURE_XSAVEC, X86_FEATURE_XSAVE },
	{ X86_FEATURE_XSAVES, X86_FEATURE_XSAVE },
	{ X86_FEATURE_AVX, X86_FEATURE_XSAVE },
	{ X86_FEATURE_PKU, X86_FEATURE_XSAVE },
	{ X86_FEATURE_MPX, X86_FEATURE_XSAVE },
	{ X86_FEATURE_XGETBV1, X86_FEATURE_XSAVE },
	{ X86_FEATURE_CPUID_7_1_EDX21, X86_FEATURE_XSAVE },
	{ X86_FEATURE_CMOV, X86_FEATURE_FXSR },
	{ X86_FEATURE_MMX, X86_FEATURE_FXSR },
	{ X86_FEATURE_MMXEXT, X86_FEATURE_MMX },
	{ X86_FEATURE_FXSR_OPT, X86_FEATURE_FXSR },
	{ X86_FEATURE_XSAVE, X86_FEATURE_FXSR },
	{ X86_FEATURE_SSE, X86_FEATURE_FXSR },
	{ X86_FEATURE_SSE2, X86_FEATURE_SSE },
	{ X86_FEATURE_PNI, X86_FEATURE_SSE2 },
	{ X86_FEATURE_SSE4_1, X86_FEATURE_SSE2 },
	{ X86_FEATURE_SSE4_2, X86_FEATURE_SSE2 },
	{ X86_FEATURE_PNI, X86_FEATURE_SSE2 },
	{ X86_FEATURE_PCLMULQDQ, X86_FEATURE_SSE2 },
	{ X86_FEATURE_SSSE3, X86_FEATURE_SSE2 },
	{ X86_FEATURE_F16C, X86_FEATURE_SSE2 },
	{ X86_FEATURE_AES, X86_FEATURE_SSE2 },
	{ X86_FEATURE_SHA_NI, X86_FEATURE_SSE2 },
	{ X86_FEATURE_GFNI, X86_FEATURE_SSE2 },
	{ X86_FEATURE_AVX_VNNI, X86_FEATURE_AVX },
	{ X86_FEATURE_FMA, X86_FEATURE_AVX },
	{ X86_FEATURE_VAES, X86_FEATURE_AVX },
	{ X86_FEATURE_VPCLMULQDQ, X86_FEATURE_AVX },
	{ X86_FEATURE_AVX2, X86_FEATURE_AVX },
	{ X86_FEATURE_AVX512F, X86_FEATURE_AVX },
	{ X86_FEATURE_AVX512IFMA, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512PF, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512ER, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512CD, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512DQ, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512BW, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512VL, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512VBMI, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512_VBMI2, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_AVX512_VNNI, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_AVX512_BITALG, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_AVX512_4VNNIW, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512_4FMAPS, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512_VPOPCNTDQ, X86_FEATURE_AVX512F },
	{ X86_FEATURE_AVX512_VP2INTERSECT, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_CQM_OCCUP_LLC, X86_FEATURE_CQM_LLC },
	{ X86_FEATURE_CQM_MBM_TOTAL, X86_FEATURE_CQM_LLC },
	{ X86_FEATURE_CQM_MBM_LOCAL, X86_FEATURE_CQM_LLC },
	{ X86_FEATURE_BMEC, X86_FEATURE_CQM_MBM_TOTAL },
	{ X86_FEATURE_BMEC, X86_FEATURE_CQM_MBM_LOCAL },
	{ X86_FEATURE_AVX512_BF16, X86_FEATURE_AVX512VL },
	{ X86_FEATURE_AVX512_FP16, X86_FEATURE_AVX512BW },
	{ X86_FEATURE_ENQCMD, X86_FEATURE_XSAVES },
	{ X86_FEATURE_MBA_7_10_3, X86_FEATURE_MBA },
	{ X86_FEATURE_SGX_LC, X86_FEATURE_SGX },
	{ X86_FEATURE_SGX1, X86_FEATURE_SGX },
	{ X86_FEATURE_SGX2, X86_FEATURE_SGX1 },
	{ X86_FEATURE_SGX_EDECCSSA, X86_FEATURE_SGX1 },
	{ X86_FEATURE_XFD, X86_FEATURE_XSAVES },
	{ X86_FEATURE_XFD, X86_FEATURE_XGETBV1 },
	{ X86_FEATURE_AMX_TILE, X86_FEATURE_XFD },
	{ X86_FEATURE_AMX_FP16, X86_FEATURE_AMX_TILE },
	{ X86_FEATURE_AMX_BF16, X86_FEATURE_AMX_TILE },
	{ X86_FEATURE_AMX_INT8, X86_FEATURE_AMX_TILE },
	{ X86_FEATURE_SHSTK, X86_FEATURE_XSAVES },
	{ X86_FEATURE_FRED, X86_FEATURE_LKGS },
	{ X86_FEATURE_SPEC_CTRL_SSBD, X86_FEATURE_SPEC_CTRL },
	{ X86_FEATURE_INVLPGB, X86_FEATURE_PCID },
	{}
};
static_assert(sizeof(cpuid_deps) / sizeof(cpuid_deps[0]) == 71);

#define MAX_FEATURE_BITS ((NCAPINTS + NBUGINTS) * 32)

static void clear_feature(struct cpuinfo_x86 *c, unsigned int feature)
{
	if (!c) {
		clear_cap_bit(boot_cpu_data.x86_capability, feature);
		set_cap_bit(forced_clear_caps, feature);
	} else {
		clear_cap_bit(c->x86_capability, feature);
	}
}

void do_clear_cpu_cap(struct cpuinfo_x86 *c, unsigned int feature)
{
	u32 disable[MAX_FEATURE_BITS / 32] = {};
	bool changed;

	if (WARN_ON(feature >= MAX_FEATURE_BITS))
		return;
	if (boot_cpu_has(feature))
		WARN_ON(alternatives_patched);

	clear_feature(c, feature);
	set_cap_bit(disable, feature);

	// Repeat whole walks until one clears nothing more.
	do {
		changed = false;
		for (const struct cpuid_dep *d = cpuid_deps; d->feature; d++) {
			if (!test_cap_bit(disable, d->depends) || test_cap_bit(disable, d->feature))
				continue;
			changed = true;
			set_cap_bit(disable, d->feature);
			clear_feature(c, d->feature);
		}
	} while (changed);
}

void clear_cpu_cap(struct cpuinfo_x86 *c, unsigned int feature)
{
	do_clear_cpu_cap(c, feature);
}

void setup_clear_cpu_cap(unsigned int feature)
{
	do_clear_cpu_cap(nullptr, feature);
}

static const char *x86_feature_name(unsigned int bit, char *buf, size_t len)
{
	if (bit < NCAPINTS * 32 && cpu_flag_names[bit])
		return cpu_flag_names[bit];
	snprintf(buf, len, "%d*32+%2d", bit / 32, bit % 32);
	return buf;
}

void check_cpufeature_deps(struct cpuinfo_x86 *c)
{
	for (const struct cpuid_dep *d = cpuid_deps; d->feature; d++) {
		if (cpu_has(c, d->feature) && !cpu_has(c, d->depends)) {
			char feature_buf[16], depends_buf[16];

			pr_warn_once("x86 CPU feature dependency check failure: CPU%d has '%s' enabled but '%s' disabled. Kernel might be fine, but no guarantees.\n",
				     c->cpu_index, x86_feature_name(d->feature, feature_buf, sizeof(feature_buf)),
				     x86_feature_name(d->depends, depends_buf, sizeof(depends_buf)));
		}
	}
}
