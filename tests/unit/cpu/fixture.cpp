// Fixture for the CPU identification tests.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fixture.h"

#include <asm/cpufeature.h>
#include <asm/paravirt.h>
#include <asm/special_insns.h>
#include <vorex/panic.h>
#include <vorex/percpu.h>
#include <vorex/start_kernel.h>

#include "../../../arch/x86/kernel/cpu/cpu.h"

char boot_cmdline[COMMAND_LINE_SIZE];
unsigned int __pgtable_l5_enabled;

// CR4 goes straight to the modelled register; nothing is pinned here.
void cr4_set_bits(unsigned long mask) { native_write_cr4(native_read_cr4() | mask); }
void cr4_clear_bits(unsigned long mask) { native_write_cr4(native_read_cr4() & ~mask); }
void setup_cr_pinning(void) {}

// The last-level-cache ids are not under test here.
void cacheinfo_amd_init_llc_id(struct cpuinfo_x86 *c, u16 die_id) {}
void cacheinfo_hygon_init_llc_id(struct cpuinfo_x86 *c) {}
std::string host_log;
int host_taints;

DEFINE_PER_CPU(u32, x86_cpu_to_apicid);
DEFINE_PER_CPU(u32, x86_cpu_to_acpiid);
u32 *x86_cpu_to_apicid_early_ptr;
u32 *x86_cpu_to_acpiid_early_ptr;

extern "C" int vprintk(const char *fmt, va_list args)
{
	char buf[1024];
	while (fmt[0] == '\001' && fmt[1])
		fmt += 2;
	int n = vsnprintf(buf, sizeof(buf), fmt, args);
	host_log += buf;
	return n;
}

void add_taint(unsigned flag, enum lockdep_ok lockdep_ok)
{
	host_taints++;
}

int log_count(const std::string &needle)
{
	int n = 0;
	for (size_t pos = host_log.find(needle); pos != std::string::npos; pos = host_log.find(needle, pos + 1))
		n++;
	return n;
}

static cpuid_table current;

static void table_cpuid(unsigned int *eax, unsigned int *ebx, unsigned int *ecx, unsigned int *edx)
{
	auto it = current.find({ *eax, *ecx });
	if (it == current.end())
		it = current.find({ *eax, 0xffffffffu });	// leaves without subleaves
	cpuid_regs4 r = it == current.end() ? cpuid_regs4{} : it->second;
	*eax = r.eax;
	*ebx = r.ebx;
	*ecx = r.ecx;
	*edx = r.edx;
}

void use_cpuid_table(const cpuid_table &table, const char *cmdline)
{
	current = table;
	pv_ops.cpu.cpuid = table_cpuid;
	memset(&boot_cpu_data, 0, sizeof(boot_cpu_data));
	memset(forced_clear_caps, 0, sizeof(u32) * NCAPWORDS);
	memset(forced_set_caps, 0, sizeof(u32) * NCAPWORDS);
	snprintf(boot_cmdline, sizeof(boot_cmdline), "%s", cmdline);
	host_log.clear();
	host_taints = 0;
}

void set_vendor(cpuid_table &t, const char *v, unsigned int level)
{
	cpuid_regs4 r = { level, 0, 0, 0 };
	memcpy(&r.ebx, v, 4);
	memcpy(&r.edx, v + 4, 4);
	memcpy(&r.ecx, v + 8, 4);
	t[{ 0, 0 }] = r;
}

void set_brand(cpuid_table &t, const char *brand)
{
	char buf[48] = {};
	memcpy(buf, brand, strnlen(brand, 48));
	for (unsigned int i = 0; i < 3; i++) {
		cpuid_regs4 r;
		memcpy(&r, buf + 16 * i, 16);
		t[{ 0x80000002 + i, 0 }] = r;
	}
}

cpuid_table qemu64_table()
{
	cpuid_table t;
	set_vendor(t, "AuthenticAMD", 0xd);
	// Family 15 (base 0xf), model 0x6b (0xb + extended 6), stepping 1;
	// CLFLUSH line 8 x 8 bytes, one logical processor, APIC id 0.
	t[{ 1, 0 }] = { 0x00060fb1, 0x00010800, 0x80802001, 0x078bfbfd };
	t[{ 0xd, 1 }] = { 0, 0, 0, 0 };
	t[{ 0x80000000, 0 }] = { 0x8000000a, 0, 0, 0 };
	t[{ 0x80000001, 0 }] = { 0x00060fb1, 0, 0x00000065, 0x20100800 };
	set_brand(t, "QEMU Virtual CPU version 2.5+");
	t[{ 0x80000008, 0 }] = { 0x00003028, 0, 0, 0 };
	return t;
}
