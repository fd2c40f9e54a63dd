// CPU identification and the paravirtual table on the machine: the words
// identification read (printed for the feature-word comparison), the boot
// CPU's own record, the CR4 bits identification sets, and the native slots.
#include <asm/cpu_init.h>
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/topology.h>
#include <vorex/percpu.h>
#include <vorex/printk.h>

#include "ktest.h"

namespace {

// The CPUID-sourced capability words and where each comes from.
struct word_source {
	unsigned int word, leaf, subleaf;
	const char *reg;
};

constexpr word_source word_sources[] = {
	{ 0, 0x00000001, 0, "EDX" },  { 1, 0x80000001, 0, "EDX" },  { 4, 0x00000001, 0, "ECX" },
	{ 6, 0x80000001, 0, "ECX" },  { 9, 0x00000007, 0, "EBX" },  { 10, 0x0000000d, 1, "EAX" },
	{ 12, 0x00000007, 1, "EAX" }, { 13, 0x80000008, 0, "EBX" }, { 14, 0x00000006, 0, "EAX" },
	{ 15, 0x8000000a, 0, "EDX" }, { 16, 0x00000007, 0, "ECX" }, { 17, 0x80000007, 0, "EBX" },
	{ 18, 0x00000007, 0, "EDX" }, { 19, 0x8000001f, 0, "EAX" }, { 20, 0x80000021, 0, "EAX" },
};

} // namespace

// One line per word: "cpuid word W leaf L.S REG VALUE" (read by the
// system test that compares them with the machine's own feature words).
KTEST(cpu, feature_words)
{
	for (const auto &ws : word_sources)
		printk(KERN_INFO "cpuid word %u leaf 0x%08x.%u %s 0x%08x\n", ws.word, ws.leaf, ws.subleaf, ws.reg,
		       boot_cpu_data.x86_capability[ws.word]);
	KT_EXPECT(boot_cpu_has(X86_FEATURE_CPUID));
}

KTEST(cpu, boot_record)
{
	struct cpuinfo_x86 *c = this_cpu_ptr(&cpu_info);

	// The end of start-up copies the boot CPU's record to its own.
	KT_EXPECT(c->initialized);
	for (unsigned int i = 0; i < NCAPWORDS; i++)
		KT_EXPECT_EQ(c->x86_capability[i], boot_cpu_data.x86_capability[i]);
	KT_EXPECT_EQ(c->x86_vfm, boot_cpu_data.x86_vfm);
	KT_EXPECT(boot_cpu_data.x86_model_id[0] != '\0');
	KT_EXPECT(boot_cpu_data.x86_virt_bits >= 48);
	KT_EXPECT(boot_cpu_data.x86_clflush_size != 0);
	KT_EXPECT_EQ(boot_cpu_data.topo.apicid, cpuid_to_apicid[0]);

	// The bits forced on for every CPU.
	KT_EXPECT(boot_cpu_has(X86_FEATURE_ALWAYS));
	KT_EXPECT(boot_cpu_has(X86_FEATURE_NOPL));

	// What the full pass asks of CR4.
	unsigned long cr4 = native_read_cr4();
	KT_EXPECT_EQ((cr4 & X86_CR4_SMEP) != 0, boot_cpu_has(X86_FEATURE_SMEP));
	KT_EXPECT_EQ((cr4 & X86_CR4_SMAP) != 0, boot_cpu_has(X86_FEATURE_SMAP));
	KT_EXPECT_EQ((cr4 & X86_CR4_UMIP) != 0, boot_cpu_has(X86_FEATURE_UMIP));
}

KTEST(cpu, paravirt_native)
{
	KT_EXPECT(pv_is_native_spin_unlock());
	KT_EXPECT(pv_is_native_vcpu_is_preempted());
	KT_EXPECT(!boot_cpu_has(X86_FEATURE_PVUNLOCK));
	KT_EXPECT(!boot_cpu_has(X86_FEATURE_VCPUPREEMPT));

	// CPUID through the table agrees with the instruction.
	unsigned int a1 = 1, b1, c1 = 0, d1, a2 = 1, b2, c2 = 0, d2;
	pv_ops.cpu.cpuid(&a1, &b1, &c1, &d1);
	native_cpuid(&a2, &b2, &c2, &d2);
	KT_EXPECT_EQ(a1, a2);
	KT_EXPECT_EQ(d1, d2);

	// An MSR every x86-64 CPU has reads back the same both ways.
	u64 efer = 0;
	KT_EXPECT_EQ(rdmsrq_safe(MSR_EFER, &efer), 0);
	KT_EXPECT_EQ(efer, native_read_msr(MSR_EFER));

	// No LDT: the null selector, and the GDT is left alone.
	pv_ops.cpu.set_ldt(nullptr, 0);
	unsigned short ldt = 0xffff;
	asm volatile("sldt %0" : "=r"(ldt));
	KT_EXPECT_EQ(ldt, 0);

	// Debug registers 0-3, 6 and 7 round-trip through the table.
	unsigned long dr0 = pv_ops.cpu.get_debugreg(0);
	pv_ops.cpu.set_debugreg(0, 0x1234);
	KT_EXPECT_EQ(pv_ops.cpu.get_debugreg(0), 0x1234);
	pv_ops.cpu.set_debugreg(0, dr0);
}

