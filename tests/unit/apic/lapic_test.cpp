// Local APIC set-up, interrupt mode, x2APIC switching, the extended LVT
// claims and the timer's clock-event operations against a recording
// register file installed as the APIC driver.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/idtentry.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/x86_init.h>
#include <vorex/clockchips.h>
#include <vorex/cpuhotplug.h>
#include <vorex/panic.h>
#include <vorex/start_kernel.h>

#include "host_shim.h"

#include "../../../arch/x86/kernel/apic/local.h"

/* ---- Neighbours ---- */

struct cpumask __cpu_online_mask = { { 1UL } }, __cpu_present_mask = { { 1UL } }, cpus_booted_once_mask = { { 1UL } };
DEFINE_PER_CPU(u32, x86_cpu_to_apicid);
DEFINE_PER_CPU(irq_cpustat_t, irq_stat);
DEFINE_PER_CPU(bool, hardirq_stack_inuse);
DEFINE_PER_CPU(struct pt_regs *, irq_regs);
enum system_states system_state = SYSTEM_BOOTING;
extern "C" struct cpuinfo_x86 boot_cpu_data;
struct cpuinfo_x86 boot_cpu_data;
pteval_t __default_kernel_pte_mask = ~0ULL;
u16 __cachemode2pte_tbl[_PAGE_CACHE_MODE_NUM];
void native_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags) {}
// The vector domain is not linked here: the legacy vectors need no update.
void lapic_update_legacy_vectors(void) {}
extern "C" void __udelay(unsigned long usecs) {}

static unsigned int features[32];
bool boot_cpu_has(unsigned int bit) { return features[bit / 32] & (1u << (bit % 32)); }
void setup_clear_cpu_cap(unsigned int bit) { features[bit / 32] &= ~(1u << (bit % 32)); }
static void set_feature(unsigned int bit) { features[bit / 32] |= 1u << (bit % 32); }

int skip_ioapic_setup, smp_found_config, pic_mode;
bool acpi_lapic;
unsigned int setup_max_cpus = 64;
static int ioapic_disabled;
void disable_ioapic_support(void)
{
	ioapic_disabled++;
	skip_ioapic_setup = 1;
}
static bool hv_x2apic, hv_ext_dest;
static bool hv_x2apic_available(void) { return hv_x2apic; }
static bool hv_msi_ext_dest_id(void) { return hv_ext_dest; }
struct x86_init_ops x86_init;
struct x86_platform_ops x86_platform;
static u64 arch_cap;
u64 x86_read_arch_cap_msr(void) { return arch_cap; }

// The interrupt entries in the file under test are never entered here.
extern "C" irqentry_state_t irqentry_enter(struct pt_regs *) { return {}; }
extern "C" void irqentry_exit(struct pt_regs *, irqentry_state_t) {}
extern "C" void irq_enter_rcu(void) {}
extern "C" void irq_exit_rcu(void) {}
DEFINE_PER_CPU(void *, hardirq_stack_ptr);
int cpuhp_setup_state_nocalls(enum cpuhp_state, const char *, int (*)(unsigned int), int (*)(unsigned int)) { return 0; }
extern "C" void call_on_irqstack(void *, void (*)(void *, unsigned long), void *, unsigned long) {}

extern "C" void panic(const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	throw std::runtime_error(buf);
}

/* ---- A register file behind a recording driver ---- */

static u32 regs[0x540 / 4];
static std::vector<std::pair<u32, u32>> writes;
static int eois;
static bool isr_stuck;	// EOI no longer clears the in-service bits

static u32 rf_read(u32 reg) { return regs[reg / 4]; }
static void rf_write(u32 reg, u32 v)
{
	writes.emplace_back(reg, v);
	regs[reg / 4] = v;
}
static void rf_eoi(void)
{
	eois++;
	if (isr_stuck)
		return;
	// EOI retires the highest in-service vector.
	for (int w = 7; w >= 0; w--) {
		u32 &isr = regs[(APIC_ISR + w * 0x10) / 4];
		if (isr) {
			isr &= ~(1u << (31 - __builtin_clz(isr)));
			return;
		}
	}
}
static u32 rf_calc(unsigned int cpu) { return cpu; }
static u32 rf_get_id(u32 x) { return x >> 24; }

static struct apic rf_apic = {
	.eoi = rf_eoi, .write = rf_write, .read = rf_read, .calc_dest_apicid = rf_calc, .max_apic_id = 0xFE,
	.get_apic_id = rf_get_id, .name = "register file",
};

static std::string log_of(void (*fn)(void))
{
	testing::internal::CaptureStderr();
	fn();
	return testing::internal::GetCapturedStderr();
}

static bool has(const std::string &log, const char *line) { return log.find(line) != std::string::npos; }

static u32 written(u32 reg)
{
	for (auto it = writes.rbegin(); it != writes.rend(); ++it)
		if (it->first == reg)
			return it->second;
	return 0xDEADBEEF;
}

class Lapic : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_set_cpu(0);
		memset(regs, 0, sizeof(regs));
		memset(features, 0, sizeof(features));
		set_feature(X86_FEATURE_APIC);
		regs[APIC_LVR / 4] = 0x00050014;	// maxlvt 5
		regs[APIC_LVT0 / 4] = APIC_LVT_MASKED;
		writes.clear();
		eois = 0;
		isr_stuck = false;
		disable_apic = 0;
		skip_ioapic_setup = 0;
		smp_found_config = 1;
		acpi_lapic = true;
		pic_mode = 0;
		setup_max_cpus = 64;
		apic_extnmi = APIC_EXTNMI_BSP;
		ioapic_disabled = 0;
		x2apic_mode = 0;
		apic_mmio_mapped = true;
		x2apic_state = X2APIC_OFF;
		x2apic_phys = 0;
		hv_x2apic = hv_ext_dest = false;
		x86_init.hyper.x2apic_available = hv_x2apic_available;
		x86_init.hyper.msi_ext_dest_id = hv_msi_ext_dest_id;
		arch_cap = 0;
		host_write_msr(MSR_IA32_APICBASE, APIC_DEFAULT_PHYS_BASE | APIC_BASE_ENABLE);
		host_write_msr(X2APIC_MSR_ID, 0);
		apic_install_driver(&rf_apic);
	}
};

TEST_F(Lapic, InterruptModeSelection)
{
	struct {
		int disable, has_apic, config, lapic, maxcpus;
		enum apic_intr_mode_id mode;
		const char *line;
	} cases[] = {
		{ 1, 1, 1, 1, 64, APIC_PIC, "APIC disabled via kernel command line\n" },
		{ 0, 0, 1, 1, 64, APIC_PIC, "APIC disabled by BIOS\n" },
		{ 0, 1, 0, 0, 64, APIC_VIRTUAL_WIRE_NO_CONFIG, "APIC: ACPI MADT or MP tables are not detected\n" },
		{ 0, 1, 0, 1, 64, APIC_VIRTUAL_WIRE, nullptr },
		{ 0, 1, 1, 1, 0, APIC_SYMMETRIC_IO_NO_ROUTING, "APIC: SMP mode deactivated\n" },
		{ 0, 1, 1, 1, 64, APIC_SYMMETRIC_IO, nullptr },
	};
	for (auto &c : cases) {
		SetUp();
		disable_apic = c.disable;
		if (!c.has_apic)
			setup_clear_cpu_cap(X86_FEATURE_APIC);
		smp_found_config = c.config;
		acpi_lapic = c.lapic;
		setup_max_cpus = c.maxcpus;
		std::string log = log_of(apic_intr_mode_select);
		EXPECT_EQ(apic_intr_mode, c.mode) << c.line;
		if (c.line)
			EXPECT_EQ(log, c.line);
		else
			EXPECT_EQ(log, "");
		if (!c.has_apic)
			EXPECT_EQ(disable_apic, 1);
		EXPECT_EQ(ioapic_disabled, c.config ? 0 : 1) << "no configuration: no I/O APIC";
	}
}

TEST_F(Lapic, SetupProgramsPriorityLvtsAndClearsTheInServiceBits)
{
	regs[APIC_ISR / 4 + 4 * 1] = 1u << (0x31 - 32);
	regs[(APIC_ISR + 0x20) / 4] = 1u << (0x45 - 64);
	regs[APIC_TASKPRI / 4] = 0xAB;
	regs[APIC_SPIV / 4] = 0x1000;
	std::string log = log_of(setup_local_APIC);
	EXPECT_EQ(eois, 2);
	EXPECT_EQ(log.find("Stale"), std::string::npos) << log;
	EXPECT_EQ(regs[APIC_TASKPRI / 4], 0x10u);
	EXPECT_EQ(regs[APIC_SPIV / 4], 0x1000u | 0x1FF);
	EXPECT_EQ(regs[APIC_LVT0 / 4], APIC_DM_EXTINT | APIC_LVT_MASKED) << "LVT0 was masked, I/O APIC in use";
	EXPECT_EQ(regs[APIC_LVT1 / 4], APIC_DM_NMI);
	// The APIC was software-disabled first.
	EXPECT_EQ(writes.front(), std::make_pair(u32(APIC_SPIV), u32(0x1000)));
}

TEST_F(Lapic, AnInServiceBitThatStaysIsReportedNotLoopedOn)
{
	regs[(APIC_ISR + 0x10) / 4] = 1u << 1;	// vector 0x21
	regs[(APIC_IRR + 0x70) / 4] = 1u << 31;	// vector 0xff
	isr_stuck = true;
	std::string log = log_of(setup_local_APIC);
	EXPECT_EQ(eois, 1);
	EXPECT_TRUE(has(log, "APIC: Stale ISR: ")) << log;
	EXPECT_TRUE(has(log, "APIC: Stale IRR: ")) << log;
}

TEST_F(Lapic, Lint0AndLint1FollowModeAndExtnmi)
{
	struct {
		int cpu;
		u32 lvt0_before;
		int pic, skip;
		unsigned int extnmi;
		u32 lvt0, lvt1;
	} cases[] = {
		{ 0, APIC_LVT_MASKED, 0, 0, APIC_EXTNMI_BSP, 0x10700, 0x400 },
		{ 0, APIC_LVT_MASKED, 1, 0, APIC_EXTNMI_BSP, 0x700, 0x400 },
		{ 0, 0, 0, 0, APIC_EXTNMI_BSP, 0x700, 0x400 },
		{ 0, APIC_LVT_MASKED, 0, 1, APIC_EXTNMI_BSP, 0x700, 0x400 },
		{ 0, APIC_LVT_MASKED, 0, 0, APIC_EXTNMI_NONE, 0x10700, 0x10400 },
		{ 1, 0, 1, 1, APIC_EXTNMI_BSP, 0x10700, 0x10400 },
		{ 1, 0, 0, 0, APIC_EXTNMI_ALL, 0x10700, 0x400 },
	};
	int i = 0;
	for (auto &c : cases) {
		SCOPED_TRACE(i++);
		SetUp();
		host_set_cpu(c.cpu);
		regs[APIC_LVT0 / 4] = c.lvt0_before;
		pic_mode = c.pic;
		skip_ioapic_setup = c.skip;
		apic_extnmi = c.extnmi;
		setup_local_APIC();
		EXPECT_EQ(regs[APIC_LVT0 / 4], c.lvt0);
		EXPECT_EQ(regs[APIC_LVT1 / 4], c.lvt1);
	}
	host_set_cpu(0);
}

TEST_F(Lapic, DisabledApicSetsUpNothing)
{
	disable_apic = 1;
	setup_local_APIC();
	EXPECT_TRUE(writes.empty());
	EXPECT_EQ(ioapic_disabled, 1);
}

TEST_F(Lapic, ExtendedLvtClaims)
{
	std::string log;
	testing::internal::CaptureStderr();
	EXPECT_EQ(setup_APIC_eilvt(4, 0xF9, 0, 0), -EINVAL);
	EXPECT_EQ(setup_APIC_eilvt(1, 0xF9, 0, 0), 0);
	EXPECT_EQ(regs[APIC_EILVTn(1) / 4], 0xF9u);
	// The same vector again, on this or another CPU.
	EXPECT_EQ(setup_APIC_eilvt(1, 0xF9, 0, 0), 0);
	host_set_cpu(1);
	regs[APIC_EILVTn(1) / 4] = 0;
	EXPECT_EQ(setup_APIC_eilvt(1, 0xF9, 0, 0), 0);
	host_set_cpu(0);
	// Another vector is refused while the claim stands unmasked.
	EXPECT_EQ(setup_APIC_eilvt(1, 0xFA, 0, 0), -EINVAL);
	log = testing::internal::GetCapturedStderr();
	EXPECT_TRUE(has(log, "LVT offset 1 assigned for vector 0xf9\n")) << log;
	EXPECT_TRUE(has(log, "[Firmware Bug]: cpu 0, try to use APIC510 (LVT offset 1) for vector 0xfa, but the register is "
			     "already in use for vector 0xf9 on another cpu\n"))
		<< log;

	// A masked-only claim replaces it; then another vector may take it,
	// but not while this CPU's register holds a different live entry.
	EXPECT_EQ(setup_APIC_eilvt(1, 0, 0, 1), 0);
	EXPECT_EQ(regs[APIC_EILVTn(1) / 4], 0x10000u);
	regs[APIC_EILVTn(1) / 4] = 0xF9;
	testing::internal::CaptureStderr();
	EXPECT_EQ(setup_APIC_eilvt(1, 0xFA, 0, 0), -EBUSY);
	log = testing::internal::GetCapturedStderr();
	EXPECT_TRUE(has(log, "for vector 0xfa, but the register is already in use for vector 0xf9 on this cpu\n")) << log;
}

TEST_F(Lapic, EsrSetupAndClear)
{
	lapic_setup_esr();
	EXPECT_EQ(regs[APIC_LVTERR / 4], u32(ERROR_APIC_VECTOR));
	// maxlvt 5 > 3: ESR is written before each read.
	int esr_writes = 0;
	for (auto &w : writes)
		esr_writes += w.first == APIC_ESR;
	EXPECT_EQ(esr_writes, 2);

	writes.clear();
	regs[APIC_LVTT / 4] = 0x200EC;
	regs[APIC_LVTTHMR / 4] = 0xFA;
	clear_local_APIC();
	EXPECT_EQ(writes.front(), std::make_pair(u32(APIC_LVTERR), u32(0x100FE)));
	EXPECT_EQ(written(APIC_LVTTHMR), 0x100FAu);
	for (u32 r : { APIC_LVTT, APIC_LVT0, APIC_LVT1, APIC_LVTERR, APIC_LVTPC })
		EXPECT_EQ(regs[r / 4], 0x10000u) << std::hex << r;
}

TEST_F(Lapic, DisconnectRestoresVirtualWire)
{
	regs[APIC_SPIV / 4] = 0x1FF;
	regs[APIC_LVT0 / 4] = 0x1A7EC;
	regs[APIC_LVT1 / 4] = 0x10000;
	disconnect_bsp_APIC(0);
	EXPECT_EQ(regs[APIC_SPIV / 4], 0x10Fu);
	EXPECT_EQ(regs[APIC_LVT0 / 4], 0x5700u | 0xEC);
	EXPECT_EQ(regs[APIC_LVT1 / 4], 0x5400u);
	disconnect_bsp_APIC(1);
	EXPECT_EQ(regs[APIC_LVT0 / 4], 0x10000u);
}

TEST_F(Lapic, TimerOperations)
{
	static struct clock_event_device *evt;
	evt = &per_cpu(lapic_events, 0);
	setup_secondary_APIC_clock();
	EXPECT_STREQ(evt->name, "lapic");
	EXPECT_TRUE(evt->features & CLOCK_EVT_FEAT_DUMMY);
	EXPECT_TRUE(cpumask_test_cpu(0, evt->cpumask));

	// A dummy device touches nothing.
	evt->set_state_oneshot(evt);
	evt->set_state_shutdown(evt);
	EXPECT_TRUE(writes.empty());
	evt->features &= ~CLOCK_EVT_FEAT_DUMMY;

	regs[APIC_TDCR / 4] = 0xF0;
	evt->set_state_oneshot(evt);
	EXPECT_EQ(regs[APIC_LVTT / 4], 0xECu);
	EXPECT_EQ(regs[APIC_TDCR / 4], 0xF3u);
	evt->set_next_event(0x1234, evt);
	EXPECT_EQ(regs[APIC_TMICT / 4], 0x1234u);

	lapic_cal_period = 0x40000;
	evt->set_state_periodic(evt);
	EXPECT_EQ(regs[APIC_LVTT / 4], 0x200ECu);
	EXPECT_EQ(regs[APIC_TMICT / 4], 0x4000u);

	evt->set_state_shutdown(evt);
	EXPECT_EQ(regs[APIC_LVTT / 4], 0x300ECu);
	EXPECT_EQ(regs[APIC_TMICT / 4], 0u);
	lapic_cal_period = 0;
}

TEST_F(Lapic, DeadlineTimerAndNotscdeadline)
{
	set_feature(X86_FEATURE_TSC_DEADLINE_TIMER);
	setup_secondary_APIC_clock();
	struct clock_event_device *evt = &per_cpu(lapic_events, 0);
	EXPECT_STREQ(evt->name, "lapic-deadline");
	EXPECT_FALSE(evt->features & (CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_DUMMY));

	evt->set_state_oneshot(evt);
	EXPECT_EQ(regs[APIC_LVTT / 4], 0x400ECu);
	EXPECT_EQ(written(APIC_TDCR), 0xDEADBEEF) << "no divider in deadline mode";
	evt->set_next_event(0x100, evt);
	EXPECT_EQ(host_read_msr(MSR_IA32_TSC_DEADLINE), 0x800u) << "eight TSC cycles per tick";
	evt->set_state_shutdown(evt);
	EXPECT_EQ(host_read_msr(MSR_IA32_TSC_DEADLINE), 0u);
	EXPECT_EQ(regs[APIC_LVTT / 4], 0x500ECu);

	// Without the feature ("lapic=notscdeadline" clears it): count-down
	// one-shot.
	setup_clear_cpu_cap(X86_FEATURE_TSC_DEADLINE_TIMER);
	writes.clear();
	setup_secondary_APIC_clock();
	evt->features &= ~CLOCK_EVT_FEAT_DUMMY;
	evt->set_state_oneshot(evt);
	EXPECT_STREQ(evt->name, "lapic");
	EXPECT_EQ(regs[APIC_LVTT / 4], 0xECu);
	evt->set_next_event(0x100, evt);
	EXPECT_EQ(regs[APIC_TMICT / 4], 0x100u);
}

TEST_F(Lapic, FirmwareX2apicIsTakenOverOrLocked)
{
	set_feature(X86_FEATURE_X2APIC);
	host_write_msr(MSR_IA32_APICBASE, APIC_DEFAULT_PHYS_BASE | APIC_BASE_ENABLE | X2APIC_ENABLE);
	host_write_msr(X2APIC_MSR_ID, 3);
	std::string log = log_of(check_x2apic);
	EXPECT_EQ(log, "x2apic: enabled by BIOS, switching to x2apic ops\n");
	EXPECT_EQ(x2apic_mode, 1);
	EXPECT_EQ(x2apic_state, X2APIC_ON);
	EXPECT_EQ(boot_cpu_apic_id, 3u);

	SetUp();
	set_feature(X86_FEATURE_X2APIC);
	host_write_msr(MSR_IA32_APICBASE, X2APIC_ENABLE | APIC_BASE_ENABLE);
	arch_cap = 1ULL << 21;
	host_write_msr(MSR_IA32_XAPIC_DISABLE_STATUS, 1);
	log_of(check_x2apic);
	EXPECT_EQ(x2apic_state, X2APIC_ON_LOCKED);
	host_write_msr(MSR_IA32_XAPIC_DISABLE_STATUS, 0);

	SetUp();
	log_of(check_x2apic);
	EXPECT_EQ(x2apic_state, X2APIC_DISABLED) << "no x2APIC feature";
}

static std::vector<u64> apicbase_writes;
static void record_apicbase(unsigned int msr, unsigned long long v)
{
	if (msr == MSR_IA32_APICBASE)
		apicbase_writes.push_back(v);
}

TEST_F(Lapic, X2apicWithoutRemapping)
{
	host_set_msr_write_hook(record_apicbase);

	// The I/O APIC set-up was skipped: nothing is tried.
	skip_ioapic_setup = 1;
	EXPECT_EQ(log_of(enable_IR_x2apic), "Not enabling interrupt remapping due to skipped IO-APIC setup\n");
	skip_ioapic_setup = 0;

	// Left on by firmware with a small ID: switched off through the
	// disabled state.
	set_feature(X86_FEATURE_X2APIC);
	x2apic_state = X2APIC_ON;
	x2apic_mode = 1;
	u64 base = APIC_DEFAULT_PHYS_BASE | APIC_BASE_ENABLE | X2APIC_ENABLE;
	host_write_msr(MSR_IA32_APICBASE, base);
	host_write_msr(X2APIC_MSR_ID, 5);
	apicbase_writes.clear();
	std::string log = log_of(enable_IR_x2apic);
	EXPECT_TRUE(has(log, "x2apic: IRQ remapping doesn't support X2APIC mode\n")) << log;
	EXPECT_TRUE(has(log, "x2apic disabled\n")) << log;
	EXPECT_EQ(apicbase_writes, (std::vector<u64>{ APIC_DEFAULT_PHYS_BASE, APIC_DEFAULT_PHYS_BASE | APIC_BASE_ENABLE }));
	EXPECT_EQ(x2apic_state, X2APIC_DISABLED);
	EXPECT_EQ(x2apic_mode, 0);

	// An ID above 0xFE cannot be reached in xAPIC mode.
	x2apic_state = X2APIC_ON;
	host_write_msr(MSR_IA32_APICBASE, base);
	host_write_msr(X2APIC_MSR_ID, 0x100);
	testing::internal::CaptureStderr();
	try {
		enable_IR_x2apic();
		ADD_FAILURE() << "no panic";
	} catch (std::runtime_error &e) {
		EXPECT_STREQ(e.what(), "Cannot disable x2apic, id: 00000100\n");
	}
	testing::internal::GetCapturedStderr();

	// Locked by firmware: it stays.
	x2apic_state = X2APIC_ON_LOCKED;
	host_write_msr(X2APIC_MSR_ID, 7);
	log = log_of(enable_IR_x2apic);
	EXPECT_TRUE(has(log, "Cannot disable locked x2apic, id: 00000007\n")) << log;
	EXPECT_EQ(x2apic_state, X2APIC_ON_LOCKED);

	// A hypervisor that allows x2APIC without remapping: physical mode,
	// up to 32,767 APIC IDs with extended destination IDs.
	SetUp();
	set_feature(X86_FEATURE_X2APIC);
	hv_x2apic = hv_ext_dest = true;
	apicbase_writes.clear();
	log = log_of(enable_IR_x2apic);
	EXPECT_EQ(x2apic_phys, 1);
	EXPECT_EQ(x2apic_mode, 1);
	EXPECT_EQ(x2apic_state, X2APIC_ON);
	EXPECT_TRUE(x86_msi_msg_ext_dest_id);
	EXPECT_EQ(apic_x2apic_phys.max_apic_id, 0u) << "not the current driver";
	ASSERT_EQ(apicbase_writes.size(), 1u);
	EXPECT_TRUE(apicbase_writes[0] & X2APIC_ENABLE);
	x86_64_probe_apic();
	EXPECT_EQ(apic, &apic_x2apic_phys);
	EXPECT_EQ(apic->max_apic_id, 32767u);
	host_set_msr_write_hook(nullptr);
}
