/*
 * CPU identification: the vendor description, family/model/stepping, address
 * widths, the model string and the capability words of every CPU, with the
 * bits forced on or off from the command line and by other code.
 */
#include <asm/cmdline.h>
#include <asm/cpu_device_id.h>
#include <asm/cpu_init.h>
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/tlbflush.h>
#include <vorex/bug.h>
#include <vorex/ctype.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/kstrtox.h>
#include <vorex/panic.h>
#include <vorex/percpu.h>
#include <vorex/printk.h>
#include <vorex/start_kernel.h>
#include <vorex/sprintf.h>
#include <vorex/string.h>
#include <asm/topology.h>

#include "../paravirt_natives.h"
#include "cpu.h"

#undef pr_fmt
#define pr_fmt(fmt) fmt

struct cpuinfo_x86 boot_cpu_data;
DEFINE_PER_CPU(struct cpuinfo_x86, cpu_info);

u32 forced_clear_caps[NCAPWORDS];
u32 forced_set_caps[NCAPWORDS];

const struct cpu_dev *cpu_vendor_table[X86_VENDOR_TABLE_SIZE];
u16 tlb_lli_4k, tlb_lli_2m, tlb_lli_4m;
u16 tlb_lld_4k, tlb_lld_2m, tlb_lld_4m, tlb_lld_1g;

extern unsigned long loops_per_jiffy;
void init_scattered_cpuid_features(struct cpuinfo_x86 *c);

static void default_init(struct cpuinfo_x86 *c)
{
	cpu_detect_cache_sizes(c);
}

static const struct cpu_dev default_cpu = {
	.c_vendor = "Unknown",
	.c_ident = {},
	.c_early_init = nullptr,
	.c_bsp_init = nullptr,
	.c_init = default_init,
	.c_identify = nullptr,
	.c_detect_tlb = nullptr,
	.c_x86_vendor = X86_VENDOR_UNKNOWN,
};

const struct cpu_dev *current_cpu_dev = &default_cpu;

#ifdef VOREX_HOST_TEST
extern const struct cpu_dev *const __start_x86_cpu_dev[], *const __stop_x86_cpu_dev[];
#define __x86_cpu_dev_start __start_x86_cpu_dev
#define __x86_cpu_dev_end __stop_x86_cpu_dev
#else
extern const struct cpu_dev *const __x86_cpu_dev_start[], *const __x86_cpu_dev_end[];
#endif

/* Capability tests and changes. */

bool cpu_has(const struct cpuinfo_x86 *c, unsigned int bit)
{
	return bit < NCAPWORDS * 32 && test_cap_bit(c->x86_capability, bit);
}

bool boot_cpu_has(unsigned int bit)
{
	return cpu_has(&boot_cpu_data, bit);
}

void set_cpu_cap(struct cpuinfo_x86 *c, unsigned int bit)
{
	set_cap_bit(c->x86_capability, bit);
}

void setup_force_cpu_cap(unsigned int bit)
{
	if (!boot_cpu_has(bit))
		WARN_ON(alternatives_patched);
	set_cap_bit(boot_cpu_data.x86_capability, bit);
	set_cap_bit(forced_set_caps, bit);
}

void apply_forced_caps(struct cpuinfo_x86 *c)
{
	for (int i = 0; i < NCAPWORDS; i++) {
		c->x86_capability[i] &= ~forced_clear_caps[i];
		c->x86_capability[i] |= forced_set_caps[i];
	}
}

/* Identification steps. */

void cpu_detect(struct cpuinfo_x86 *c)
{
	unsigned int eax, ebx, ecx, edx;

	cpuid(0x00000000, &eax, &ebx, &ecx, &edx);
	c->cpuid_level = (int)eax;
	memcpy(&c->x86_vendor_id[0], &ebx, 4);
	memcpy(&c->x86_vendor_id[4], &edx, 4);
	memcpy(&c->x86_vendor_id[8], &ecx, 4);
	c->x86_vendor_id[12] = '\0';

	c->x86 = 4;
	if (c->cpuid_level >= 0x00000001) {
		unsigned int tfms, misc, junk, cap0;

		cpuid(0x00000001, &tfms, &misc, &junk, &cap0);
		unsigned int fam = (tfms >> 8) & 0xf;
		unsigned int model = (tfms >> 4) & 0xf;
		if (fam == 0xf)
			fam += (tfms >> 20) & 0xff;
		if (((tfms >> 8) & 0xf) >= 0x6)
			model += ((tfms >> 16) & 0xf) << 4;
		c->x86 = fam;
		c->x86_model = model;
		c->x86_stepping = tfms & 0xf;

		if (cap0 & (1u << 19)) {
			c->x86_clflush_size = ((misc >> 8) & 0xff) * 8;
			c->x86_cache_alignment = c->x86_clflush_size;
		}
	}
}

void get_cpu_vendor(struct cpuinfo_x86 *c)
{
	const char *v = c->x86_vendor_id;

	for (int i = 0; i < X86_VENDOR_TABLE_SIZE && cpu_vendor_table[i]; i++) {
		const struct cpu_dev *d = cpu_vendor_table[i];

		if (!strcmp(v, d->c_ident[0]) || (d->c_ident[1] && !strcmp(v, d->c_ident[1]))) {
			current_cpu_dev = d;
			c->x86_vendor = d->c_x86_vendor;
			return;
		}
	}

	pr_err_once("CPU: vendor_id '%s' unknown, using generic init.\n"
		    "CPU: Your system may be unstable.\n", v);
	c->x86_vendor = X86_VENDOR_UNKNOWN;
	current_cpu_dev = &default_cpu;
}

void get_cpu_cap(struct cpuinfo_x86 *c)
{
	unsigned int eax, ebx, ecx, edx;

	if (c->cpuid_level >= 0x00000001) {
		cpuid(0x00000001, &eax, &ebx, &ecx, &edx);
		c->x86_capability[4] = ecx;
		c->x86_capability[0] = edx;
	}
	if (c->cpuid_level >= 0x00000006)
		c->x86_capability[14] = cpuid_eax(0x00000006);
	if (c->cpuid_level >= 0x00000007) {
		cpuid_count(0x00000007, 0, &eax, &ebx, &ecx, &edx);
		c->x86_capability[9] = ebx;
		c->x86_capability[16] = ecx;
		c->x86_capability[18] = edx;
		if (eax) {
			cpuid_count(0x00000007, 1, &eax, &ebx, &ecx, &edx);
			c->x86_capability[12] = eax;
		}
	}
	if (c->cpuid_level >= 0x0000000d) {
		cpuid_count(0x0000000d, 1, &eax, &ebx, &ecx, &edx);
		c->x86_capability[10] = eax;
	}

	eax = cpuid_eax(0x80000000);
	c->extended_cpuid_level = (eax & 0xffff0000) == 0x80000000 ? eax : 0;

	if (c->extended_cpuid_level >= 0x80000001) {
		cpuid(0x80000001, &eax, &ebx, &ecx, &edx);
		c->x86_capability[6] = ecx;
		c->x86_capability[1] = edx;
	}
	if (c->extended_cpuid_level >= 0x80000007) {
		cpuid(0x80000007, &eax, &ebx, &ecx, &edx);
		c->x86_capability[17] = ebx;
		c->x86_power = (int)edx;
	}
	if (c->extended_cpuid_level >= 0x80000008)
		c->x86_capability[13] = cpuid_ebx(0x80000008);
	if (c->extended_cpuid_level >= 0x8000000a)
		c->x86_capability[15] = cpuid_edx(0x8000000a);
	if (c->extended_cpuid_level >= 0x8000001f)
		c->x86_capability[19] = cpuid_eax(0x8000001f);
	if (c->extended_cpuid_level >= 0x80000021)
		c->x86_capability[20] = cpuid_eax(0x80000021);

	init_scattered_cpuid_features(c);

	// Speculation-control bits, from the two vendors' enumerations.
	if (cpu_has(c, X86_FEATURE_SPEC_CTRL)) {
		set_cpu_cap(c, X86_FEATURE_IBRS);
		set_cpu_cap(c, X86_FEATURE_IBPB);
		set_cpu_cap(c, X86_FEATURE_MSR_SPEC_CTRL);
	}
	if (cpu_has(c, X86_FEATURE_INTEL_STIBP))
		set_cpu_cap(c, X86_FEATURE_STIBP);
	if (cpu_has(c, X86_FEATURE_SPEC_CTRL_SSBD) || cpu_has(c, X86_FEATURE_VIRT_SSBD))
		set_cpu_cap(c, X86_FEATURE_SSBD);
	if (cpu_has(c, X86_FEATURE_AMD_IBRS)) {
		set_cpu_cap(c, X86_FEATURE_IBRS);
		set_cpu_cap(c, X86_FEATURE_MSR_SPEC_CTRL);
	}
	if (cpu_has(c, X86_FEATURE_AMD_IBPB))
		set_cpu_cap(c, X86_FEATURE_IBPB);
	if (cpu_has(c, X86_FEATURE_AMD_STIBP)) {
		set_cpu_cap(c, X86_FEATURE_STIBP);
		set_cpu_cap(c, X86_FEATURE_MSR_SPEC_CTRL);
	}
	if (cpu_has(c, X86_FEATURE_AMD_SSBD)) {
		set_cpu_cap(c, X86_FEATURE_SSBD);
		set_cpu_cap(c, X86_FEATURE_MSR_SPEC_CTRL);
		clear_cpu_cap(c, X86_FEATURE_VIRT_SSBD);
	}

	apply_forced_caps(c);
}

void get_cpu_address_sizes(struct cpuinfo_x86 *c)
{
	if (c->extended_cpuid_level < 0x80000008) {
		c->x86_virt_bits = 48;
		c->x86_phys_bits = 36;
		c->x86_clflush_size = 64;
	} else {
		unsigned int eax = cpuid_eax(0x80000008);

		c->x86_phys_bits = eax & 0xff;
		c->x86_virt_bits = (eax >> 8) & 0xff;
		if (!c->x86_clflush_size)
			c->x86_clflush_size = 32;
	}
	c->x86_cache_bits = c->x86_phys_bits;
	c->x86_cache_alignment = c->x86_clflush_size;
}

/* Features whose CPUID leaf the processor does not report. */
struct cpuid_dependent_feature {
	u32 feature;
	u32 level;
};

static const struct cpuid_dependent_feature cpuid_dependent_features[] = {
	{ X86_FEATURE_MONITOR, 0x00000005 },
	{ X86_FEATURE_DCA, 0x00000009 },
	{ X86_FEATURE_XSAVE, 0x0000000d },
	{ 0, 0 }
};

void filter_cpuid_features(struct cpuinfo_x86 *c, bool warn)
{
	for (const struct cpuid_dependent_feature *df = cpuid_dependent_features; df->feature; df++) {
		if (!cpu_has(c, df->feature))
			continue;
		// Extended levels are compared with the extended level, basic
		// ones with the basic level (as signed: -1 has no CPUID).
		if (!((s32)df->level < 0 ? (u32)df->level > (u32)c->extended_cpuid_level
					 : (s32)df->level > (s32)c->cpuid_level))
			continue;

		clear_cpu_cap(c, df->feature);
		if (!warn)
			continue;
		pr_warn("CPU: CPU feature %s disabled, no CPUID level 0x%x\n", cpu_flag_names[df->feature],
			df->level);
	}
}

/* Brand string from leaves 0x80000002-4, leading blanks dropped, trailing white space cut. */
static void get_model_name(struct cpuinfo_x86 *c)
{
	unsigned int *v;
	char *p, *q, *s;

	if (c->extended_cpuid_level < 0x80000004)
		return;

	v = reinterpret_cast<unsigned int *>(c->x86_model_id);
	cpuid(0x80000002, &v[0], &v[1], &v[2], &v[3]);
	cpuid(0x80000003, &v[4], &v[5], &v[6], &v[7]);
	cpuid(0x80000004, &v[8], &v[9], &v[10], &v[11]);
	c->x86_model_id[48] = 0;

	// Trim whitespace.
	p = q = s = &c->x86_model_id[0];
	while (*p == ' ')
		p++;
	while (*p) {
		// Note the last non-whitespace index.
		if (!isspace(*p))
			s = q;
		*q++ = *p++;
	}
	*(s + 1) = '\0';
}

void cpu_detect_cache_sizes(struct cpuinfo_x86 *c)
{
	unsigned int n = c->extended_cpuid_level;
	unsigned int dummy, ebx, ecx, edx;

	if (n >= 0x80000005) {
		cpuid(0x80000005, &dummy, &ebx, &ecx, &edx);
		c->x86_cache_size = (ecx >> 24) + (edx >> 24);
		c->x86_tlbsize = 0;
	}
	if (n < 0x80000006)
		return;

	cpuid(0x80000006, &dummy, &ebx, &ecx, &edx);
	c->x86_cache_size = ecx >> 16;
	c->x86_tlbsize += ((ebx >> 16) & 0xfff) + (ebx & 0xfff);
}

/* Command line. */

/* Parses one "clearcpuid="/"setcpuid=" list; true when an item took effect. */
static bool parse_set_clear_cpuid(char *arg, bool set)
{
	const char *op = set ? "setcpuid" : "clearcpuid";
	bool taint = false;
	char *opt;

	while (arg) {
		unsigned int bit;

		opt = strsep(&arg, ",");

		// A number: a feature bit; bug bits can only be named.
		if (!kstrtouint(opt, 10, &bit)) {
			if (bit < NCAPINTS * 32) {
				if (set) {
					pr_warn("setcpuid: force-enabling CPU feature flag:");
					setup_force_cpu_cap(bit);
				} else {
					pr_warn("clearcpuid: force-disabling CPU feature flag:");
					setup_clear_cpu_cap(bit);
				}
				if (cpu_flag_names[bit])
					pr_cont(" %s\n", cpu_flag_names[bit]);
				else
					pr_cont(" %d:%d\n", bit >> 5, bit & 31);
				taint = true;
			}
			continue;
		}

		bool found = false;
		for (unsigned int i = 0; i < NCAPINTS * 32 + NBUGINTS * 32; i++) {
			const char *name = i < NCAPINTS * 32 ? cpu_flag_names[i] : cpu_bug_names[i - NCAPINTS * 32];
			const char *kind = i < NCAPINTS * 32 ? "feature" : "bug";

			if (!name || strcmp(name, opt))
				continue;
			if (set) {
				pr_warn("setcpuid: force-enabling CPU %s flag: %s\n", kind, name);
				setup_force_cpu_cap(i);
			} else {
				pr_warn("clearcpuid: force-disabling CPU %s flag: %s\n", kind, name);
				setup_clear_cpu_cap(i);
			}
			taint = true;
			found = true;
			break;
		}
		if (!found)
			pr_warn("%s: unknown CPU flag: %s", op, opt);
	}
	return taint;
}

static void __init cpu_parse_early_param(void)
{
	char arg[128];
	bool taint = false;
	int ret;

	if (cmdline_find_option_bool(boot_cmdline, "noxsave"))
		setup_clear_cpu_cap(X86_FEATURE_XSAVE);
	if (cmdline_find_option_bool(boot_cmdline, "noxsaveopt"))
		setup_clear_cpu_cap(X86_FEATURE_XSAVEOPT);
	if (cmdline_find_option_bool(boot_cmdline, "noxsaves"))
		setup_clear_cpu_cap(X86_FEATURE_XSAVES);
	if (cmdline_find_option_bool(boot_cmdline, "nousershstk"))
		setup_clear_cpu_cap(X86_FEATURE_USER_SHSTK);

	// FRED stays off unless asked for with exactly "fred=on".
	ret = cmdline_find_option(boot_cmdline, "fred", arg, sizeof(arg));
	if (ret < 0 || strcmp(arg, "on"))
		setup_clear_cpu_cap(X86_FEATURE_FRED);

	ret = cmdline_find_option(boot_cmdline, "clearcpuid", arg, sizeof(arg));
	if (ret > 0)
		taint |= parse_set_clear_cpuid(arg, false);

	ret = cmdline_find_option(boot_cmdline, "setcpuid", arg, sizeof(arg));
	if (ret > 0)
		taint |= parse_set_clear_cpuid(arg, true);

	if (taint) {
		pr_warn("!!! setcpuid=/clearcpuid= in use, this is for TESTING ONLY, may break things horribly. Tainting kernel.\n");
		add_taint(TAINT_CPU_OUT_OF_SPEC, LOCKDEP_STILL_OK);
	}
}

/* The work is done in the early pass; the handlers only claim the keys. */
static int __init setcpuid_setup(char *arg) { return 1; }
__setup("setcpuid=", setcpuid_setup);
static int __init clearcpuid_setup(char *arg) { return 1; }
__setup("clearcpuid=", clearcpuid_setup);

static int __init x86_nopcid_setup(char *s)
{
	// A value is not accepted.
	if (s)
		return -EINVAL;
	if (!boot_cpu_has(X86_FEATURE_PCID))
		return 0;
	setup_clear_cpu_cap(X86_FEATURE_PCID);
	pr_info("nopcid: PCID feature disabled\n");
	return 0;
}
early_param("nopcid", x86_nopcid_setup);

static int __init x86_noinvpcid_setup(char *s)
{
	if (s)
		return -EINVAL;
	if (!boot_cpu_has(X86_FEATURE_INVPCID))
		return 0;
	setup_clear_cpu_cap(X86_FEATURE_INVPCID);
	pr_info("noinvpcid: INVPCID feature disabled\n");
	return 0;
}
early_param("noinvpcid", x86_noinvpcid_setup);

static int __init x86_nofsgsbase_setup(char *arg)
{
	// Only the bare word.
	if (strlen(arg))
		return 0;
	if (boot_cpu_has(X86_FEATURE_FSGSBASE)) {
		setup_clear_cpu_cap(X86_FEATURE_FSGSBASE);
		pr_info("FSGSBASE disabled via kernel command line\n");
	}
	return 1;
}
__setup("nofsgsbase", x86_nofsgsbase_setup);

static int __init setup_tlbi(char *arg)
{
	if (!strcmp(arg, "ipi"))
		setup_clear_cpu_cap(X86_FEATURE_INVLPGB);
	return 1;
}
__setup("tlbi=", setup_tlbi);

/* The passes. */

static void __init cpu_fill_vendor_table(void)
{
	int count = 0;

	for (const struct cpu_dev *const *cdev = __x86_cpu_dev_start;
	     cdev < __x86_cpu_dev_end && count < X86_VENDOR_TABLE_SIZE; cdev++)
		cpu_vendor_table[count++] = *cdev;
}

/* The early pass on the boot CPU, before memory management. */
void __init early_cpu_init(void)
{
	struct cpuinfo_x86 *c = &boot_cpu_data;

	cpu_fill_vendor_table();

	memset(&c->x86_capability, 0, sizeof(c->x86_capability));
	c->extended_cpuid_level = 0;

	cpu_detect(c);
	get_cpu_vendor(c);
	intel_unlock_cpuid_leafs(c);
	get_cpu_cap(c);
	setup_force_cpu_cap(X86_FEATURE_CPUID);
	get_cpu_address_sizes(c);
	cpu_parse_early_param();

	cpu_init_topology(c);

	if (current_cpu_dev->c_early_init)
		current_cpu_dev->c_early_init(c);

	c->cpu_index = 0;
	filter_cpuid_features(c, false);
	check_cpufeature_deps(c);

	if (current_cpu_dev->c_bsp_init)
		current_cpu_dev->c_bsp_init(c);

	setup_force_cpu_cap(X86_FEATURE_ALWAYS);

	cpu_set_bug_bits(c);
	sld_setup(c);

	if (!pgtable_l5_enabled())
		setup_clear_cpu_cap(X86_FEATURE_LA57);

	setup_force_cpu_cap(X86_FEATURE_NOPL);
	mca_bsp_init(c);
}

static void setup_smep(struct cpuinfo_x86 *c)
{
	if (cpu_has(c, X86_FEATURE_SMEP))
		cr4_set_bits(X86_CR4_SMEP);
}

static void setup_smap(struct cpuinfo_x86 *c)
{
	unsigned long eflags = native_save_fl();

	// This should have been cleared long ago.
	BUG_ON(eflags & X86_EFLAGS_AC);

	if (cpu_has(c, X86_FEATURE_SMAP))
		cr4_set_bits(X86_CR4_SMAP);
}

static void setup_umip(struct cpuinfo_x86 *c)
{
	// Only when every CPU has it.
	if (boot_cpu_has(X86_FEATURE_UMIP) && cpu_has(c, X86_FEATURE_UMIP)) {
		cr4_set_bits(X86_CR4_UMIP);
		pr_info_once("x86/cpu: User Mode Instruction Prevention (UMIP) activated\n");
		return;
	}
	cr4_clear_bits(X86_CR4_UMIP);
}

/* Protected processor inventory number: which capability and MSRs. */
struct ppin_info {
	u32 feature;
	u32 msr_ppin_ctl;
	u32 msr_ppin;
};

static const struct ppin_info ppin_infos[] = {
	{ X86_FEATURE_INTEL_PPIN, MSR_PPIN_CTL, MSR_PPIN },
	{ X86_FEATURE_AMD_PPIN, MSR_AMD_PPIN_CTL, MSR_AMD_PPIN },
};
enum { X86_VENDOR_INTEL_PPIN = 0, X86_VENDOR_AMD_PPIN = 1 };

#define PPIN_INTEL_MODEL(m) X86_MATCH(X86_VENDOR_INTEL, 6, m, 0, 0, &ppin_infos[X86_VENDOR_INTEL_PPIN])

static const struct x86_cpu_id ppin_id_table[] = {
	X86_MATCH(X86_VENDOR_ANY, 0, 0, 0, X86_FEATURE_AMD_PPIN, &ppin_infos[X86_VENDOR_AMD_PPIN]),
	X86_MATCH(X86_VENDOR_ANY, 0, 0, 0, X86_FEATURE_INTEL_PPIN, &ppin_infos[X86_VENDOR_INTEL_PPIN]),
	PPIN_INTEL_MODEL(0x3e), PPIN_INTEL_MODEL(0x3f), PPIN_INTEL_MODEL(0x56), PPIN_INTEL_MODEL(0x4f),
	PPIN_INTEL_MODEL(0x55), PPIN_INTEL_MODEL(0x6a), PPIN_INTEL_MODEL(0x6c), PPIN_INTEL_MODEL(0x8f),
	PPIN_INTEL_MODEL(0xcf), PPIN_INTEL_MODEL(0x57), PPIN_INTEL_MODEL(0x85),
	{}
};

static void ppin_init(struct cpuinfo_x86 *c)
{
	const struct x86_cpu_id *id = x86_match_cpu(ppin_id_table);
	const struct ppin_info *info;
	u64 val;

	if (!id)
		return;
	info = reinterpret_cast<const struct ppin_info *>(id->driver_data);

	if (rdmsrq_safe(info->msr_ppin_ctl, &val))
		goto clear_ppin;
	// Locked off: nothing to enable.
	if ((val & 3UL) == 1UL)
		goto clear_ppin;
	// Try to enable it if it is off.
	if (!(val & 2UL)) {
		wrmsrq_safe(info->msr_ppin_ctl, val | 2UL);
		rdmsrq_safe(info->msr_ppin_ctl, &val);
	}
	if (val & 2UL) {
		c->ppin = paravirt_read_msr(info->msr_ppin);
		set_cpu_cap(c, info->feature);
		return;
	}

clear_ppin:
	setup_clear_cpu_cap(info->feature);
}

/* The full pass on one record. */
void identify_cpu(struct cpuinfo_x86 *c)
{
	c->loops_per_jiffy = loops_per_jiffy;
	c->x86_cache_size = 0;
	c->x86_vendor = X86_VENDOR_UNKNOWN;
	c->x86_model = c->x86_stepping = 0;
	c->x86_vendor_id[0] = '\0';
	c->x86_model_id[0] = '\0';
	c->x86_virt_bits = 48;
	c->x86_phys_bits = 36;
	c->x86_clflush_size = 64;
	c->x86_cache_alignment = c->x86_clflush_size;
	c->x86_cache_max_rmid = -1;
	c->x86_cache_occ_scale = -1;
	c->x86_cache_mbm_width_offset = -1;
	memset(&c->x86_capability, 0, sizeof(c->x86_capability));
	memset(&c->vmx_capability, 0, sizeof(c->vmx_capability));
	c->extended_cpuid_level = 0;

	cpu_detect(c);
	get_cpu_vendor(c);
	intel_unlock_cpuid_leafs(c);
	get_cpu_cap(c);
	get_cpu_address_sizes(c);
	get_model_name(c);

	cpu_parse_topology(c);

	if (current_cpu_dev->c_identify)
		current_cpu_dev->c_identify(c);

	apply_forced_caps(c);
	set_cpu_cap(c, X86_FEATURE_APIC_MSRS_FENCE);

	if (current_cpu_dev->c_init)
		current_cpu_dev->c_init(c);

	bus_lock_init();

	setup_smep(c);
	setup_smap(c);
	setup_umip(c);

	filter_cpuid_features(c, true);
	check_cpufeature_deps(c);

	if (!c->x86_model_id[0])
		snprintf(c->x86_model_id, sizeof(c->x86_model_id), "%02x/%02x", c->x86, c->x86_model);

	x86_init_rdrand(c);
	apply_forced_caps(c);

	// The boot CPU keeps the features common to all CPUs; every CPU
	// shows the boot CPU's bugs.
	if (c != &boot_cpu_data) {
		for (int i = 0; i < NCAPINTS; i++)
			boot_cpu_data.x86_capability[i] &= c->x86_capability[i];
		for (int i = NCAPINTS; i < NCAPINTS + NBUGINTS; i++)
			c->x86_capability[i] |= boot_cpu_data.x86_capability[i];
	}

	ppin_init(c);
	mcheck_cpu_init(c);
}

void identify_secondary_cpu(unsigned int cpu)
{
	struct cpuinfo_x86 *c = &per_cpu(cpu_info, cpu);

	// The first bring-up starts from the boot CPU's record.
	if (!c->initialized)
		*c = boot_cpu_data;
	c->cpu_index = cpu;

	identify_cpu(c);
	x86_spec_ctrl_setup_ap();
	update_srbds_msr();
	if (boot_cpu_has_bug(X86_BUG_GDS))
		update_gds_msr();
	tsx_ap_init();
	c->initialized = true;
}

void print_cpu_info(struct cpuinfo_x86 *c)
{
	const char *vendor = nullptr;

	if (c->x86_vendor < X86_VENDOR_NUM)
		vendor = current_cpu_dev->c_vendor;
	else if (c->cpuid_level >= 0)
		vendor = c->x86_vendor_id;

	if (vendor && !strstr(c->x86_model_id, vendor))
		pr_cont("%s ", vendor);

	if (c->x86_model_id[0])
		pr_cont("%s", c->x86_model_id);
	else
		pr_cont("%d86", c->x86);

	pr_cont(" (family: 0x%x, model: 0x%x", c->x86, c->x86_model);

	if (c->x86_stepping || c->cpuid_level >= 0)
		pr_cont(", stepping: 0x%x)\n", c->x86_stepping);
	else
		pr_cont(")\n");
}

/* The highest user address, once the full identification has run. */
#define TASK_SIZE_MAX_4LEVEL 0x7ffffffff000UL

void __init arch_cpu_finalize_init(void)
{
	struct cpuinfo_x86 *c = this_cpu_ptr(&cpu_info);

	identify_cpu(&boot_cpu_data);

	if (current_cpu_dev->c_detect_tlb)
		current_cpu_dev->c_detect_tlb(&boot_cpu_data);
	pr_info("Last level iTLB entries: 4KB %d, 2MB %d, 4MB %d\n", tlb_lli_4k, tlb_lli_2m, tlb_lli_4m);
	pr_info("Last level dTLB entries: 4KB %d, 2MB %d, 4MB %d, 1GB %d\n", tlb_lld_4k, tlb_lld_2m, tlb_lld_4m,
		tlb_lld_1g);

	setup_cr_pinning();
	tsx_init();

	if (boot_cpu_has(X86_FEATURE_LKGS))
		pv_ops.cpu.load_gs_index = native_lkgs;

	select_idle_routine();
	cpu_smt_set_num_threads(__max_threads_per_core, __max_threads_per_core);

	cpu_select_mitigations();
	cpu_bugs_smt_update();
	apic_smt_update();

	fpu__init_system();
	fpu__init_cpu();

	if (efi_runtime_services_enabled())
		efi_enter_virtual_mode();

	*c = boot_cpu_data;
	c->initialized = true;

	alternative_instructions();
	runtime_const_init_user_address(TASK_SIZE_MAX_4LEVEL);
	init_direct_map_first_page();
	mem_encrypt_init();
}

/* Microcode and MSR helpers. */

void store_cpu_caps(struct cpuinfo_x86 *curr_info)
{
	curr_info->cpuid_level = (int)cpuid_eax(0);
	memcpy(&curr_info->x86_capability, &boot_cpu_data.x86_capability, sizeof(curr_info->x86_capability));
	get_cpu_cap(curr_info);
}

void microcode_check(struct cpuinfo_x86 *prev_info)
{
	struct cpuinfo_x86 curr_info;

	perf_check_microcode();
	amd_check_microcode();

	store_cpu_caps(&curr_info);
	if (!memcmp(&prev_info->x86_capability, &curr_info.x86_capability, sizeof(prev_info->x86_capability)))
		return;

	pr_warn("x86/CPU: CPU features have changed after loading microcode, but might not take effect.\n");
	pr_warn("x86/CPU: Please consider either early loading through initrd/built-in or a potential BIOS update.\n");
}

u64 x86_read_arch_cap_msr(void)
{
	if (!boot_cpu_has(X86_FEATURE_ARCH_CAPABILITIES))
		return 0;
	return paravirt_read_msr(MSR_IA32_ARCH_CAPABILITIES);
}

static inline void loadsegment_fs(unsigned int sel)
{
#ifndef VOREX_HOST_TEST
	asm volatile("mov %k0, %%fs" : : "r"(sel) : "memory");
#endif
}

/* Probes whether loading a null selector clears the segment base. */
void check_null_seg_clears_base(struct cpuinfo_x86 *c)
{
	if (cpu_has(c, X86_FEATURE_NULL_SEL_CLR_BASE))
		return;

	if (!cpu_has(c, X86_FEATURE_HYPERVISOR) && (c->x86 == 0x17 || c->x86 == 0x18)) {
		u64 tmp, saved = paravirt_read_msr(MSR_FS_BASE);

		paravirt_write_msr(MSR_FS_BASE, 1);
		loadsegment_fs(0);
		tmp = paravirt_read_msr(MSR_FS_BASE);
		paravirt_write_msr(MSR_FS_BASE, saved);
		if (tmp == 0)
			return;
	}

	set_cpu_bug(c, X86_BUG_NULL_SEG);
}

/* RDRAND self-test: a stuck or failing generator is switched off. */
static inline bool rdrand_long(unsigned long *v)
{
	bool ok;

	asm volatile("rdrand %[out]" : "=@ccc"(ok), [out] "=r"(*v));
	return ok;
}

#define SAMPLES 8
#define RESEED_LOOP 10

void x86_init_rdrand(struct cpuinfo_x86 *c)
{
	unsigned long sample, prev = 0;
	bool failure = false;
	unsigned int changed = 0;

	if (!cpu_has(c, X86_FEATURE_RDRAND))
		return;

	for (int i = 0; i < SAMPLES; i++) {
		bool ok = false;

		for (int j = 0; j < RESEED_LOOP; j++) {
			if (rdrand_long(&sample)) {
				ok = true;
				break;
			}
		}
		if (!ok) {
			failure = true;
			break;
		}
		if (i > 0 && sample != prev)
			changed++;
		prev = sample;
	}
	if (changed < SAMPLES / 2)
		failure = true;

	if (failure) {
		clear_cpu_cap(c, X86_FEATURE_RDRAND);
		clear_cpu_cap(c, X86_FEATURE_RDSEED);
		pr_emerg("RDRAND is not reliable on this platform; disabling.\n");
	}
}
