/* Processor check of the setup code: level, required features, vendor quirks. */
#include "boot.h"

#define NCAPINTS 22
#define REQUIRED_0 0x07008161	/* fpu msr pae cx8 cmov fxsr sse sse2 */
#define REQUIRED_1 0x20000000	/* lm */
#define REQUIRED_LEVEL 64

struct cpu_features {
	int level;
	int family;
	int model;
	u32 flags[NCAPINTS];
};
static struct cpu_features cpu;
static u32 cpu_vendor[3];
static u32 err_flags[NCAPINTS];

static const u32 req_flags[NCAPINTS] = { REQUIRED_0, REQUIRED_1 };

static inline void cpuid_count(u32 id, u32 count, u32 *a, u32 *b, u32 *c, u32 *d)
{
	asm volatile("cpuid" : "=a"(*a), "=b"(*b), "=c"(*c), "=d"(*d) : "0"(id), "2"(count));
}

static bool has_fpu(void)
{
	u16 fcw = 0xffff, fsw = 0xffff;
	unsigned long cr0;

	asm volatile("movl %%cr0,%0" : "=r"(cr0));
	if (cr0 & (8 | 4)) {	/* TS, EM */
		cr0 &= ~(8UL | 4UL);
		asm volatile("movl %0,%%cr0" : : "r"(cr0));
	}
	asm volatile("fninit ; fnstsw %0 ; fnstcw %1" : "+m"(fsw), "+m"(fcw));
	return fsw == 0 && (fcw & 0x103f) == 0x003f;
}

static void get_cpuflags(void)
{
	u32 max_intel_level, max_amd_level;
	u32 tfms, ignored;

	if (has_fpu())
		cpu.flags[0] |= 1;

	cpuid_count(0, 0, &max_intel_level, &cpu_vendor[0], &cpu_vendor[2], &cpu_vendor[1]);
	if (max_intel_level >= 1 && max_intel_level < 0x10000) {
		cpuid_count(1, 0, &tfms, &ignored, &cpu.flags[4], &cpu.flags[0]);
		cpu.level = (tfms >> 8) & 15;
		cpu.family = cpu.level;
		cpu.model = (tfms >> 4) & 15;
		if (cpu.level >= 6)
			cpu.model += ((tfms >> 16) & 0xf) << 4;
	}
	if (max_intel_level >= 7)
		cpuid_count(7, 0, &ignored, &ignored, &cpu.flags[16], &ignored);

	cpuid_count(0x80000000, 0, &max_amd_level, &ignored, &ignored, &ignored);
	if (max_amd_level >= 0x80000001 && max_amd_level <= 0x8000ffff)
		cpuid_count(0x80000001, 0, &ignored, &ignored, &cpu.flags[6], &cpu.flags[1]);
}

static int check_cpuflags(void)
{
	int err = 0;

	for (int i = 0; i < NCAPINTS; i++) {
		err_flags[i] = req_flags[i] & ~cpu.flags[i];
		if (err_flags[i])
			err |= 1 << i;
	}
	return err;
}

static bool is_vendor(const char *v)
{
	return !memcmp(cpu_vendor, v, 12);
}

static inline void rdmsr(u32 msr, u32 *lo, u32 *hi)
{
	asm volatile("rdmsr" : "=a"(*lo), "=d"(*hi) : "c"(msr));
}
static inline void wrmsr(u32 msr, u32 lo, u32 hi)
{
	asm volatile("wrmsr" : : "c"(msr), "a"(lo), "d"(hi));
}

int check_cpu(int *cpu_level_ptr, int *req_level_ptr, u32 **err_flags_ptr)
{
	int err;

	memset(&cpu.flags, 0, sizeof(cpu.flags));
	cpu.level = 3 + 1;
	get_cpuflags();
	err = check_cpuflags();

	if (err == 0x01 && is_vendor("AuthenticAMD") &&
	    !(err_flags[0] & ~((1U << 25) | (1U << 26)))) {
		u32 lo, hi;
		rdmsr(0xc0010015, &lo, &hi);
		lo &= ~(1U << 15);
		wrmsr(0xc0010015, lo, hi);
		get_cpuflags();
		err = check_cpuflags();
	} else if (err == 0x01 && is_vendor("CentaurHauls") && cpu.model >= 6 &&
		   !(err_flags[0] & ~(1U << 8))) {
		u32 lo, hi;
		rdmsr(0x1107, &lo, &hi);
		lo |= (1 << 1) | (1 << 7);
		wrmsr(0x1107, lo, hi);
		cpu.flags[0] |= 1U << 8;
		err = check_cpuflags();
	} else if (err == 0x01 && is_vendor("GenuineTMx86")) {
		u32 lo, hi, ign;
		rdmsr(0x80860004, &lo, &hi);
		wrmsr(0x80860004, ~0U, hi);
		cpuid_count(1, 0, &ign, &ign, &ign, &cpu.flags[0]);
		wrmsr(0x80860004, lo, hi);
		err = check_cpuflags();
	} else if (err == 0x01 && is_vendor("GenuineIntel") && cpu.family == 6 &&
		   (cpu.model == 9 || cpu.model == 13) && err_flags[0] == (1U << 6)) {
		if (cmdline_find_option_bool("forcepae") > 0) {
			puts("WARNING: Forcing PAE in CPU flags\n");
			cpu.flags[0] |= 1U << 6;
			err = check_cpuflags();
		} else {
			puts("WARNING: PAE disabled. Use parameter 'forcepae' to enable at your own risk!\n");
		}
	}

	if (cpu.flags[1] & (1U << 29))	/* long mode */
		cpu.level = 64;

	if (err_flags_ptr)
		*err_flags_ptr = err ? err_flags : nullptr;
	if (cpu_level_ptr)
		*cpu_level_ptr = cpu.level;
	if (req_level_ptr)
		*req_level_ptr = REQUIRED_LEVEL;
	return (cpu.level < REQUIRED_LEVEL || err) ? -1 : 0;
}

struct feature_name {
	u8 word, bit;
	const char name[6];
};
static const struct feature_name feature_names[] = {
	{ 0, 0, "fpu" }, { 0, 5, "msr" }, { 0, 6, "pae" }, { 0, 8, "cx8" },
	{ 0, 15, "cmov" }, { 0, 24, "fxsr" }, { 0, 25, "sse" }, { 0, 26, "sse2" },
	{ 1, 29, "lm" }, { 3, 20, "nopl" }, { 3, 25, "cpuid" },
};

static void show_cap_strs(const u32 *err)
{
	for (int i = 0; i < NCAPINTS; i++) {
		u32 e = err[i];
		for (int j = 0; j < 32; j++) {
			const char *name = nullptr;
			if (!(e & (1U << j)))
				continue;
			for (const feature_name &f : feature_names)
				if (f.word == i && f.bit == j)
					name = f.name;
			if (name)
				setup_printf("%s ", name);
			else
				setup_printf("%d:%d ", i, j);
		}
	}
	putchar('\n');
}

int setup_cpu_level(void)
{
	return cpu.level;
}

int validate_cpu(void)
{
	u32 *err;
	int cpu_level, req_level;

	check_cpu(&cpu_level, &req_level, &err);
	if (cpu_level < req_level) {
		char lvl[8];
		if (cpu_level == 64)
			setup_sprintf(lvl, "x86-64");
		else
			setup_sprintf(lvl, "i%d86", cpu_level == 15 ? 6 : cpu_level);
		setup_printf("This kernel requires an %s CPU, ", "x86-64");
		setup_printf("but only detected an %s CPU.\n", lvl);
		return -1;
	}
	if (err) {
		puts("This kernel requires the following features not present on the CPU:\n");
		show_cap_strs(err);
		return -1;
	}
	return 0;
}
