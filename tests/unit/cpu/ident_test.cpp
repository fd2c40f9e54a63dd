// Identification passes, capability words, command-line keys and match tables.
#include <gtest/gtest.h>

#include "fixture.h"
#include "host_shim.h"

#include <asm/cpu_device_id.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>

#include "../../../arch/x86/kernel/cpu/cpu.h"

TEST(CpuIdent, Qemu64EarlyAndFullPass)
{
	use_cpuid_table(qemu64_table(), "fred=on");
	early_cpu_init();
	struct cpuinfo_x86 *c = &boot_cpu_data;

	EXPECT_STREQ(c->x86_vendor_id, "AuthenticAMD");
	EXPECT_EQ(c->x86_vendor, X86_VENDOR_AMD);
	EXPECT_EQ(c->x86, 15);
	EXPECT_EQ(c->x86_model, 0x6b);
	EXPECT_EQ(c->x86_stepping, 1);
	EXPECT_EQ(c->x86_vfm, VFM_MAKE(X86_VENDOR_AMD, 15, 0x6b));
	EXPECT_EQ(c->x86_phys_bits, 40);
	EXPECT_EQ(c->x86_virt_bits, 48);
	EXPECT_EQ(c->x86_clflush_size, 64);
	EXPECT_EQ(c->extended_cpuid_level, 0x8000000au);
	// The CPUID-sourced words as read, plus the bits the kernel forces.
	EXPECT_EQ(c->x86_capability[0], 0x078bfbfdu);
	EXPECT_EQ(c->x86_capability[4], 0x80802001u);
	EXPECT_EQ(c->x86_capability[1], 0x20100800u);
	EXPECT_EQ(c->x86_capability[6], 0x00000065u);
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_CPUID));
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_ALWAYS));
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_NOPL));
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_HYPERVISOR));
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_LA57));

	arch_cpu_finalize_init();
	EXPECT_STREQ(c->x86_model_id, "QEMU Virtual CPU version 2.5+");
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_APIC_MSRS_FENCE));
	EXPECT_EQ(host_taints, 0);

	host_log.clear();
	print_cpu_info(c);
	EXPECT_EQ(host_log, "AMD QEMU Virtual CPU version 2.5+ (family: 0xf, model: 0x6b, stepping: 0x1)\n");
}

TEST(CpuIdent, UnknownVendorIsGenericAndReportedOnce)
{
	cpuid_table t = qemu64_table();
	set_vendor(t, "NoSuchVendor", 0xd);
	use_cpuid_table(t);
	early_cpu_init();
	identify_cpu(&boot_cpu_data);
	EXPECT_EQ(boot_cpu_data.x86_vendor, X86_VENDOR_UNKNOWN);
	EXPECT_EQ(current_cpu_dev->c_vendor, std::string("Unknown"));
	EXPECT_LE(log_count("CPU: vendor_id 'NoSuchVendor' unknown, using generic init.\n"
			    "CPU: Your system may be unstable.\n"), 1);
}

TEST(CpuIdent, AddressWidthsAndClflushFallbacks)
{
	// Leaf 0x80000000 outside the extended range: no extended level.
	cpuid_table t = qemu64_table();
	t[{ 0x80000000, 0 }] = { 0x00000007, 0, 0, 0 };
	use_cpuid_table(t);
	identify_cpu(&boot_cpu_data);
	EXPECT_EQ(boot_cpu_data.extended_cpuid_level, 0u);
	EXPECT_EQ(boot_cpu_data.x86_capability[1], 0u);
	EXPECT_EQ(boot_cpu_data.x86_virt_bits, 48);
	EXPECT_EQ(boot_cpu_data.x86_phys_bits, 36);
	EXPECT_EQ(boot_cpu_data.x86_clflush_size, 64);
	// No model string: family and model in hex.
	EXPECT_STREQ(boot_cpu_data.x86_model_id, "0f/6b");

	// No CLFLUSH in leaf 1, extended leaf 0x80000008 present: 32 bytes
	// (the early pass; a full pass starts from 64).
	t = qemu64_table();
	t[{ 1, 0 }].edx &= ~(1u << 19);
	use_cpuid_table(t);
	early_cpu_init();
	EXPECT_EQ(boot_cpu_data.x86_clflush_size, 32);
	EXPECT_EQ(boot_cpu_data.x86_cache_alignment, 32);
}

TEST(CpuIdent, BrandStringTrimming)
{
	const struct {
		const char *brand, *want;
	} cases[] = {
		{ "                                               ", " " },
		{ "    Padded CPU  ", "Padded CPU" },
		{ "Plain", "Plain" },
	};
	for (const auto &bc : cases) {
		cpuid_table t = qemu64_table();
		set_brand(t, bc.brand);
		use_cpuid_table(t);
		identify_cpu(&boot_cpu_data);
		EXPECT_STREQ(boot_cpu_data.x86_model_id, bc.want) << '"' << bc.brand << '"';
	}
}

TEST(CpuIdent, ClearcpuidXsaveClearsEveryDependant)
{
	cpuid_table t = qemu64_table();
	// Leaf 7 and 0xD.1 with the AVX family, PKU, AMX and the XSAVE variants.
	t[{ 0, 0 }].eax = 0xd;
	t[{ 1, 0 }].ecx |= (1u << 26) | (1u << 28) | (1u << 12) | (1u << 29);
	t[{ 7, 0 }] = { 0, (1u << 5) | (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31) | (1u << 14),
			(1u << 3) | (1u << 11), (1u << 24) | (1u << 22) | (1u << 25) };
	t[{ 0xd, 1 }] = { 0x1f, 0, 0, 0 };
	use_cpuid_table(t, "clearcpuid=xsave");
	early_cpu_init();

	for (unsigned int bit : { X86_FEATURE_XSAVE, X86_FEATURE_XSAVEOPT, X86_FEATURE_XSAVEC, X86_FEATURE_XSAVES,
				  X86_FEATURE_AVX, X86_FEATURE_PKU, X86_FEATURE_MPX, X86_FEATURE_XGETBV1,
				  X86_FEATURE_AVX2, X86_FEATURE_FMA, X86_FEATURE_AVX512F,
				  X86_FEATURE_AVX512DQ, X86_FEATURE_AVX512BW, X86_FEATURE_AVX512VL,
				  X86_FEATURE_AVX512_VNNI, X86_FEATURE_XFD, X86_FEATURE_AMX_TILE, X86_FEATURE_AMX_BF16,
				  X86_FEATURE_AMX_INT8 })
		EXPECT_FALSE(boot_cpu_has(bit)) << bit / 32 << ":" << bit % 32;
	// Not dependent on XSAVE: kept.
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_F16C));
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_SSE2));
	EXPECT_EQ(log_count("clearcpuid: force-disabling CPU feature flag: xsave\n"), 1);
	EXPECT_EQ(host_taints, 1);

	// The forced mask keeps them off in every later pass.
	identify_cpu(&boot_cpu_data);
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_AVX2));
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_XSAVE));
}

TEST(CpuIdent, SetAndClearCpuidItems)
{
	const struct {
		const char *cmdline;
		const char *log;	// expected message, nullptr for none
		int taints;
		unsigned int bit;	// bit to check, with its expected state
		bool set;
	} cases[] = {
		{ "clearcpuid=999", nullptr, 0, 0, false },
		{ "clearcpuid=nosuchflag", "clearcpuid: unknown CPU flag: nosuchflag", 0, 0, false },
		{ "setcpuid=spectre_v1", "setcpuid: force-enabling CPU bug flag: spectre_v1\n", 1, X86_BUG_SPECTRE_V1, true },
		{ "setcpuid=719", nullptr, 0, X86_BUG_SPECTRE_V1, false },
		{ "clearcpuid=sse2,19", "clearcpuid: force-disabling CPU feature flag: sse2\n", 1, X86_FEATURE_CLFLUSH,
		  false },
		{ "clearcpuid=4*", "clearcpuid: unknown CPU flag: 4*", 0, 0, false },
		{ "setcpuid=100", "setcpuid: force-enabling CPU feature flag: 3:4\n", 1, 3 * 32 + 4, true },
	};
	for (const auto &tc : cases) {
		use_cpuid_table(qemu64_table(), tc.cmdline);
		early_cpu_init();
		if (tc.log)
			EXPECT_EQ(log_count(tc.log), 1) << tc.cmdline << "\n" << host_log;
		else
			EXPECT_EQ(host_log.find("cpuid"), std::string::npos) << tc.cmdline << "\n" << host_log;
		EXPECT_EQ(host_taints, tc.taints) << tc.cmdline;
		if (tc.bit)
			EXPECT_EQ(boot_cpu_has(tc.bit), tc.set) << tc.cmdline;
	}
}

TEST(CpuIdent, FredStaysOffUnlessOn)
{
	cpuid_table t = qemu64_table();
	t[{ 7, 0 }] = { 1, 0, 0, 0 };
	t[{ 7, 1 }] = { (1u << 17) | (1u << 18), 0, 0, 0 };
	for (const char *cmdline : { "", "fred", "fred=off", "fred=1" }) {
		use_cpuid_table(t, cmdline);
		early_cpu_init();
		EXPECT_FALSE(boot_cpu_has(X86_FEATURE_FRED)) << cmdline;
	}
	use_cpuid_table(t, "fred=on");
	early_cpu_init();
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_FRED));
}

TEST(CpuIdent, LevelFilterAndDependencyWarning)
{
	// MONITOR needs leaf 5: with a basic level of 4 it goes, with a warning
	// in the full pass.
	cpuid_table t = qemu64_table();
	t[{ 0, 0 }].eax = 4;
	t[{ 1, 0 }].ecx |= 1u << 3;
	use_cpuid_table(t);
	identify_cpu(&boot_cpu_data);
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_MONITOR));
	EXPECT_EQ(log_count("CPU: CPU feature monitor disabled, no CPUID level 0x5\n"), 1);

	// FXSR without FPU: reported, left set.
	t = qemu64_table();
	t[{ 1, 0 }].edx &= ~1u;
	use_cpuid_table(t);
	identify_cpu(&boot_cpu_data);
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_FXSR));
	EXPECT_LE(log_count("x86 CPU feature dependency check failure: CPU0 has 'fxsr' enabled but 'fpu' disabled."), 1);
}

TEST(CpuIdent, SecondaryCpuNarrowsBootFeaturesAndInheritsBugs)
{
	use_cpuid_table(qemu64_table());
	identify_cpu(&boot_cpu_data);
	set_cpu_cap(&boot_cpu_data, X86_BUG_SPECTRE_V2);

	struct cpuinfo_x86 sec = boot_cpu_data;
	cpuid_table t = qemu64_table();
	t[{ 1, 0 }].ecx &= ~(1u << 23);	// no POPCNT on this one
	use_cpuid_table(t);
	// use_cpuid_table clears boot_cpu_data; restore it.
	boot_cpu_data = sec;
	sec.cpu_index = 1;
	identify_cpu(&sec);
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_POPCNT));
	EXPECT_TRUE(cpu_has(&sec, X86_BUG_SPECTRE_V2));
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_CX16));
}

TEST(CpuIdent, ClearOfOutOfRangeBitWarns)
{
	use_cpuid_table(qemu64_table());
	identify_cpu(&boot_cpu_data);
	u32 before[NCAPWORDS];
	memcpy(before, boot_cpu_data.x86_capability, sizeof(before));
	int warns = host_warn_count();
	setup_clear_cpu_cap(768);
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_EQ(memcmp(before, boot_cpu_data.x86_capability, sizeof(before)), 0);
}

TEST(CpuMatch, FirstMatchingRowWins)
{
	use_cpuid_table(qemu64_table());
	identify_cpu(&boot_cpu_data);
	boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
	boot_cpu_data.x86 = 6;
	boot_cpu_data.x86_model = 0x8e;
	boot_cpu_data.x86_stepping = 4;
	boot_cpu_data.topo.intel_type = 0x40;

	const struct x86_cpu_id any_model[] = { X86_MATCH(X86_VENDOR_INTEL, 6, 0, 0, 0, 1), {} };
	const struct x86_cpu_id steppings[] = {
		X86_MATCH(X86_VENDOR_INTEL, 6, 0x8e, 0x0008, 0, 1),	// stepping 3
		X86_MATCH(X86_VENDOR_INTEL, 6, 0x8e, 0x0010, 0, 2),	// stepping 4
		{},
	};
	const struct x86_cpu_id feature[] = { X86_MATCH(X86_VENDOR_ANY, 0, 0, 0, X86_FEATURE_LA57, 1), {} };
	struct x86_cpu_id typed[] = { X86_MATCH(X86_VENDOR_INTEL, 6, 0, 0, 0, 1), {} };
	typed[0].type = 0x20;

	ASSERT_NE(x86_match_cpu(any_model), nullptr);
	ASSERT_NE(x86_match_cpu(steppings), nullptr);
	EXPECT_EQ(x86_match_cpu(steppings)->driver_data, 2u);
	EXPECT_EQ(x86_match_cpu(feature), nullptr);
	EXPECT_EQ(x86_match_cpu(typed), nullptr);
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_HYBRID_CPU);
	EXPECT_NE(x86_match_cpu(typed), nullptr);

	boot_cpu_data.microcode = 0x7f;
	const struct x86_cpu_id ucode[] = { X86_MATCH(X86_VENDOR_INTEL, 6, 0x8e, 0, 0, 0x80), {} };
	EXPECT_FALSE(x86_match_min_microcode_rev(ucode));
	boot_cpu_data.microcode = 0x80;
	EXPECT_TRUE(x86_match_min_microcode_rev(ucode));
}
