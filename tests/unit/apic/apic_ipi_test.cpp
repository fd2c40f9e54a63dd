// APIC drivers and IPI senders against recording fakes of the xAPIC
// register page and the x2APIC MSRs: the command words each driver writes,
// the shorthand rules, x2APIC register rules and driver selection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/msr.h>
#include <vorex/cpuhotplug.h>
#include <vorex/start_kernel.h>

#include "host_shim.h"

#include "../../../arch/x86/kernel/apic/local.h"

/* ---- What the driver code needs of the rest of the kernel ---- */

struct cpumask __cpu_online_mask, __cpu_present_mask, cpus_booted_once_mask;
DEFINE_PER_CPU(u32, x86_cpu_to_apicid);
DEFINE_PER_CPU(irq_cpustat_t, irq_stat);
enum system_states system_state = SYSTEM_BOOTING;
int x2apic_mode, disable_apic;

static unsigned int features[32];
bool boot_cpu_has(unsigned int bit) { return features[bit / 32] & (1u << (bit % 32)); }
void setup_clear_cpu_cap(unsigned int bit) { features[bit / 32] &= ~(1u << (bit % 32)); }
static void set_feature(unsigned int bit) { features[bit / 32] |= 1u << (bit % 32); }

bool x2apic_enabled(void)
{
	return boot_cpu_has(X86_FEATURE_X2APIC) && (native_read_msr(MSR_IA32_APICBASE) & X2APIC_ENABLE);
}
void enable_IR_x2apic(void) {}
static bool fadt_phys;
bool x2apic_fadt_phys(void) { return fadt_phys; }

static int (*cpuhp_prepare)(unsigned int cpu);
int cpuhp_setup_state_nocalls(enum cpuhp_state state, const char *name, int (*startup)(unsigned int),
			      int (*teardown)(unsigned int))
{
	EXPECT_EQ(state, CPUHP_X2APIC_PREPARE);
	EXPECT_STREQ(name, "x86/x2apic:prepare");
	cpuhp_prepare = startup;
	return 0;
}

// Busy-wait delays: counted, not waited.
static unsigned long udelay_total;
extern "C" void __udelay(unsigned long usecs) { udelay_total += usecs; }

/* ---- xAPIC register page: ICR writes recorded as (ICR2, ICR) pairs ---- */

struct icr_write {
	u32 low, high;
	bool operator==(const icr_write &o) const { return low == o.low && high == o.high; }
};
static std::ostream &operator<<(std::ostream &os, const icr_write &w)
{
	return os << std::hex << "{0x" << w.low << ", 0x" << w.high << "}";
}

static std::vector<icr_write> icr_log;
static u32 xapic_regs[0x400 / 4];
static bool icr_stuck_busy;

u32 native_apic_mem_read(u32 reg)
{
	if (reg == APIC_ICR)
		return icr_stuck_busy ? APIC_ICR_BUSY : 0;
	return xapic_regs[reg / 4];
}

void native_apic_mem_write(u32 reg, u32 v)
{
	xapic_regs[reg / 4] = v;
	if (reg == APIC_ICR)
		icr_log.push_back({ v, xapic_regs[APIC_ICR2 / 4] });
}

u64 native_apic_icr_read(void) { return 0; }
void native_apic_icr_write(u32 low, u32 id) {}

/* ---- x2APIC: writes of the ICR MSR, split into (low, high) ---- */

static void record_msr(unsigned int msr, unsigned long long val)
{
	if (msr == X2APIC_MSR_ICR)
		icr_log.push_back({ static_cast<u32>(val), static_cast<u32>(val >> 32) });
}

class ApicIpi : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_set_cpu(0);
		host_set_msr_write_hook(record_msr);
		icr_log.clear();
		icr_stuck_busy = false;
		udelay_total = 0;
		fadt_phys = false;
		x2apic_phys = 0;
		x2apic_mode = 0;
		memset(features, 0, sizeof(features));
		set_feature(X86_FEATURE_APIC);
		apic_ipi_shorthand_off = 0;
		// Four CPUs online, present and booted; APIC IDs 0, 1, 2, 16.
		cpumask_clear(&__cpu_online_mask);
		static const u32 ids[] = { 0, 1, 2, 16 };
		for (unsigned int cpu = 0; cpu < 4; cpu++) {
			cpumask_set_cpu(cpu, &__cpu_online_mask);
			per_cpu(x86_cpu_to_apicid, cpu) = ids[cpu];
		}
		__cpu_present_mask = __cpu_online_mask;
		cpus_booted_once_mask = __cpu_online_mask;
		apic_smt_update();
	}
	void TearDown() override { host_set_msr_write_hook(nullptr); }

	void use(struct apic *drv)
	{
		apic_install_driver(drv);
		icr_log.clear();
	}
};

static std::vector<icr_write> W(std::initializer_list<icr_write> l) { return l; }

TEST_F(ApicIpi, PhysicalFlatWritesDestinationThenCommand)
{
	use(&apic_flat);
	struct cpumask m;

	__apic_send_IPI(3, 0x41);
	EXPECT_EQ(icr_log, W({ { 0x41, 16u << 24 } }));

	// NMI: delivery mode NMI and vector field 0.
	icr_log.clear();
	__apic_send_IPI(1, 2);
	EXPECT_EQ(icr_log, W({ { 0x400, 1u << 24 } }));

	// Mask senders: one unicast per CPU in ascending order; the all-but-self
	// variant skips the caller (CPU 0).
	cpumask_clear(&m);
	cpumask_set_cpu(2, &m);
	cpumask_set_cpu(0, &m);
	cpumask_set_cpu(3, &m);
	icr_log.clear();
	__apic_send_IPI_mask(&m, 0x50);
	EXPECT_EQ(icr_log, W({ { 0x50, 0 }, { 0x50, 2u << 24 }, { 0x50, 16u << 24 } }));
	icr_log.clear();
	__apic_send_IPI_mask_allbutself(&m, 0x50);
	EXPECT_EQ(icr_log, W({ { 0x50, 2u << 24 }, { 0x50, 16u << 24 } }));

	// Shorthands: self, all-including-self, all-excluding-self.
	struct { void (*send)(int); u32 icr; } shorthands[] = {
		{ __apic_send_IPI_self, 0x40000 }, { __apic_send_IPI_all, 0x80000 }, { __apic_send_IPI_allbutself, 0xC0000 },
	};
	for (auto &s : shorthands) {
		icr_log.clear();
		s.send(0xF6);
		ASSERT_EQ(icr_log.size(), 1u);
		EXPECT_EQ(icr_log[0].low, s.icr | 0xF6);
		icr_log.clear();
		s.send(2);
		ASSERT_EQ(icr_log.size(), 1u);
		EXPECT_EQ(icr_log[0].low, s.icr | 0x400);
	}
}

TEST_F(ApicIpi, NmiIsSentAfterTheBoundedWaitOnABusyIcr)
{
	use(&apic_flat);
	unsigned int before = per_cpu(irq_stat, 0).icr_read_retry_count;

	icr_stuck_busy = true;
	__apic_send_IPI(2, 2);
	EXPECT_EQ(icr_log, W({ { 0x400, 2u << 24 } }));
	EXPECT_EQ(per_cpu(irq_stat, 0).icr_read_retry_count - before, 1000u);
	EXPECT_EQ(udelay_total, 100000u);
	EXPECT_EQ(apic_mem_wait_icr_idle_timeout(), APIC_ICR_BUSY);
}

TEST_F(ApicIpi, PhysicalX2apicWritesOneIcrMsr)
{
	use(&apic_x2apic_phys);
	struct cpumask m;

	__apic_send_IPI(3, 0x41);
	__apic_send_IPI(2, 2);
	EXPECT_EQ(icr_log, W({ { 0x41, 16 }, { 0x400, 2 } }));

	cpumask_copy(&m, cpu_online_mask);
	icr_log.clear();
	__apic_send_IPI_mask_allbutself(&m, 0x30);
	EXPECT_EQ(icr_log, W({ { 0x30, 1 }, { 0x30, 2 }, { 0x30, 16 } }));

	icr_log.clear();
	__apic_send_IPI_all(0xFC);
	__apic_send_IPI_allbutself(0xFC);
	__apic_send_IPI_all(2);
	__apic_send_IPI_allbutself(2);
	__apic_send_IPI_self(0xF6);
	EXPECT_EQ(icr_log, W({ { 0x800FC, 0 }, { 0xC00FC, 0 }, { 0x80400, 0 }, { 0xC0400, 0 }, { 0x400F6, 0 } }));
}

TEST_F(ApicIpi, X2apicRegisterRules)
{
	host_write_msr(0x802, 0x1234);	// ID
	host_write_msr(0x80D, 0x5678);	// LDR
	native_apic_msr_write(APIC_ID, 7);
	native_apic_msr_write(APIC_LDR, 7);
	native_apic_msr_write(APIC_DFR, 7);
	native_apic_msr_write(APIC_LVR, 7);
	EXPECT_EQ(host_read_msr(0x802), 0x1234u);
	EXPECT_EQ(host_read_msr(0x80D), 0x5678u);
	EXPECT_EQ(host_read_msr(0x80E), 0u);
	EXPECT_EQ(native_apic_msr_read(APIC_DFR), 0xFFFFFFFFu);

	// Other registers at 0x800 + (reg >> 4).
	native_apic_msr_write(APIC_TASKPRI, 0x10);
	EXPECT_EQ(host_read_msr(0x808), 0x10u);
	EXPECT_EQ(native_apic_msr_read(APIC_TASKPRI), 0x10u);
	native_apic_msr_eoi();
	EXPECT_EQ(host_read_msr(0x80B), 0u);
}

TEST_F(ApicIpi, ClusterX2apicCombinesEachClusterIntoOneLogicalIpi)
{
	x2apic_mode = 1;
	ASSERT_TRUE(apic_x2apic_cluster.probe());
	ASSERT_NE(cpuhp_prepare, nullptr);
	use(&apic_x2apic_cluster);
	// The other CPUs are prepared, then each programs its own logical ID.
	for (unsigned int cpu = 1; cpu < 4; cpu++) {
		ASSERT_EQ(cpuhp_prepare(cpu), 0);
		host_set_cpu(static_cast<int>(cpu));
		apic->init_apic_ldr();
	}
	host_set_cpu(0);

	// APIC IDs 0, 1, 2 are cluster 0 (logical bits 0-2), 16 is cluster 1.
	EXPECT_EQ(apic->calc_dest_apicid(0), 0x1u);
	EXPECT_EQ(apic->calc_dest_apicid(2), 0x4u);
	EXPECT_EQ(apic->calc_dest_apicid(3), 0x10001u);

	struct cpumask m;
	cpumask_copy(&m, cpu_online_mask);
	__apic_send_IPI_mask_allbutself(&m, 0x33);
	EXPECT_EQ(icr_log, W({ { 0x833, 0x6 }, { 0x833, 0x10001 } }));
	icr_log.clear();
	__apic_send_IPI_mask(&m, 2);
	EXPECT_EQ(icr_log, W({ { 0xC00, 0x7 }, { 0xC00, 0x10001 } }));
	icr_log.clear();
	__apic_send_IPI(2, 0x40);
	EXPECT_EQ(icr_log, W({ { 0x840, 0x4 } }));

	// A CPU added after boot (APIC ID 17) joins cluster 1's mask.
	system_state = SYSTEM_RUNNING;
	per_cpu(x86_cpu_to_apicid, 4) = 17;
	cpumask_set_cpu(4, &__cpu_present_mask);
	cpumask_set_cpu(4, &__cpu_online_mask);
	ASSERT_EQ(cpuhp_prepare(4), 0);
	host_set_cpu(4);
	apic->init_apic_ldr();
	host_set_cpu(0);
	system_state = SYSTEM_BOOTING;
	cpumask_clear(&m);
	cpumask_set_cpu(3, &m);
	cpumask_set_cpu(4, &m);
	icr_log.clear();
	__apic_send_IPI_mask(&m, 0x33);
	EXPECT_EQ(icr_log, W({ { 0x833, 0x10003 } }));
}

TEST_F(ApicIpi, ReschedulingAnOfflineCpuWarnsAndSendsNothing)
{
	use(&apic_flat);
	int warns = host_warn_count();

	cpumask_clear_cpu(3, &__cpu_online_mask);
	native_smp_send_reschedule(3);
	EXPECT_TRUE(icr_log.empty());
	EXPECT_EQ(host_warn_count(), warns + 1);

	native_smp_send_reschedule(2);
	native_send_call_func_single_ipi(1);
	EXPECT_EQ(icr_log, W({ { 0xFD, 2u << 24 }, { 0xFB, 1u << 24 } }));
}

TEST_F(ApicIpi, CallFunctionUsesShorthandsOnlyWhenEveryPresentCpuBooted)
{
	use(&apic_flat);
	struct cpumask all, others;

	cpumask_copy(&all, cpu_online_mask);
	cpumask_copy(&others, cpu_online_mask);
	cpumask_clear_cpu(0, &others);

	native_send_call_func_ipi(&all);
	native_send_call_func_ipi(&others);
	EXPECT_EQ(icr_log, W({ { 0x800FC, 0 }, { 0xC00FC, 0 } }));

	// A mask that is not every online CPU goes CPU by CPU.
	cpumask_clear_cpu(3, &others);
	icr_log.clear();
	native_send_call_func_ipi(&others);
	EXPECT_EQ(icr_log, W({ { 0xFC, 1u << 24 }, { 0xFC, 2u << 24 } }));

	// "no_ipi_broadcast=1" or a present CPU that never booted: every
	// broadcast is sent CPU by CPU.
	for (int c = 0; c < 2; c++) {
		SetUp();
		use(&apic_flat);
		if (c == 0)
			apic_ipi_shorthand_off = 1;
		else if (c == 1)
			cpumask_set_cpu(4, &__cpu_present_mask);
		apic_smt_update();
		native_send_call_func_ipi(&all);
		apic_send_IPI_allbutself(0xFD);
		EXPECT_EQ(icr_log, W({ { 0xFC, 0 }, { 0xFC, 1u << 24 }, { 0xFC, 2u << 24 }, { 0xFC, 16u << 24 },
				       { 0xFD, 1u << 24 }, { 0xFD, 2u << 24 }, { 0xFD, 16u << 24 } }))
			<< "case " << c;
	}

	// One online CPU: the all-but-self sender has no one to reach.
	SetUp();
	use(&apic_flat);
	cpumask_clear(&__cpu_online_mask);
	cpumask_set_cpu(0, &__cpu_online_mask);
	apic_send_IPI_allbutself(0xFD);
	EXPECT_TRUE(icr_log.empty());
}

TEST_F(ApicIpi, NmiToAnOfflineCpuNeedsTheDriverFlagAndAPastBoot)
{
	use(&apic_flat);
	int warns = host_warn_count();

	cpumask_clear_cpu(2, &cpus_booted_once_mask);
	apic_send_nmi_to_offline_cpu(2);
	EXPECT_TRUE(icr_log.empty());
	EXPECT_EQ(host_warn_count(), warns + 1);

	apic_send_nmi_to_offline_cpu(1);
	EXPECT_EQ(icr_log, W({ { 0x400, 1u << 24 } }));
}

TEST_F(ApicIpi, InstallAppliesOverridesAndTheX2apicLimit)
{
	static int override_eois;
	__x86_apic_override.eoi = [] { override_eois++; };
	x2apic_set_max_apicid(0x7FFF);

	testing::internal::CaptureStderr();
	apic_install_driver(&apic_x2apic_phys);
	std::string log = testing::internal::GetCapturedStderr();
	__x86_apic_override.eoi = nullptr;

	EXPECT_NE(log.find("APIC: Switched APIC routing to: physical x2apic\n"), std::string::npos) << log;
	EXPECT_EQ(apic_x2apic_phys.max_apic_id, 0x7FFFu);
	// The native EOI was filled from the driver's own before the override
	// applied: it bypasses the hypervisor's.
	host_write_msr(0x80B, 1);
	apic_eoi();
	EXPECT_EQ(override_eois, 1);
	EXPECT_EQ(host_read_msr(0x80B), 1u);
	apic_native_eoi();
	EXPECT_EQ(override_eois, 1);
	EXPECT_EQ(host_read_msr(0x80B), 0u);

	// Installing the current driver again prints nothing.
	testing::internal::CaptureStderr();
	apic_install_driver(&apic_x2apic_phys);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ApicIpi, MadtCheckAndProbeChooseTheDriver)
{
	struct {
		bool x2apic_feature, x2apic_on, phys_param, fadt;
		struct apic *madt, *probed;
	} cases[] = {
		{ false, false, false, false, &apic_flat, &apic_flat },
		{ true, false, false, false, &apic_flat, &apic_flat },
		{ true, true, false, false, &apic_x2apic_cluster, &apic_x2apic_cluster },
		{ true, true, true, false, &apic_x2apic_phys, &apic_x2apic_phys },
		{ true, true, false, true, &apic_x2apic_phys, &apic_x2apic_phys },
	};
	int i = 0;
	for (auto &c : cases) {
		SCOPED_TRACE(i++);
		apic_install_driver(&apic_noop);
		if (c.x2apic_feature)
			set_feature(X86_FEATURE_X2APIC);
		host_write_msr(MSR_IA32_APICBASE, c.x2apic_on ? X2APIC_ENABLE : 0);
		x2apic_mode = c.x2apic_on;
		x2apic_phys = c.phys_param;
		fadt_phys = c.fadt;

		EXPECT_EQ(default_acpi_madt_oem_check(const_cast<char *>("VOREX "), const_cast<char *>("VOREXAPI")), 1);
		EXPECT_EQ(apic, c.madt);
		apic_install_driver(&apic_noop);
		x86_64_probe_apic();
		EXPECT_EQ(apic, c.probed);
		setup_clear_cpu_cap(X86_FEATURE_X2APIC);
	}
	host_write_msr(MSR_IA32_APICBASE, 0);
}
