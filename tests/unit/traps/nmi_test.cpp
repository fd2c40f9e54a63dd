// NMI dispatch on the host: the chipset port, the panic and the processor
// state are models; the handler lists, the reason decoding, the swallowing
// of back-to-back NMIs and the per-CPU latch are the kernel's own code.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "host_shim.h"

#include <asm/debugreg.h>
#include <asm/idtentry.h>
#include <asm/nmi.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <asm/x86_init.h>
#include <vorex/errno.h>

unsigned long host_dr6, host_dr7;
struct x86_platform_ops x86_platform;

// Port 0x61: what reads give, and every write.
static u8 reason_port;
static std::vector<u8> port_writes;
u8 inb(u16 port) { return port == NMI_REASON_PORT ? reason_port : 0xff; }
void outb(u8 v, u16 port)
{
	if (port == NMI_REASON_PORT)
		port_writes.push_back(v);
}
u32 inl(u16) { return ~0u; }
void outl(u32, u16) {}

static int panics;
void nmi_panic(struct pt_regs *regs, const char *msg)
{
	panics++;
}
extern "C" void show_regs(struct pt_regs *regs) {}
bool boot_cpu_has(unsigned int bit) { return bit == X86_FEATURE_HYPERVISOR; }
extern "C" void __udelay(unsigned long usecs) {}
extern "C" void __const_udelay(unsigned long xloops) {}
int __printk_ratelimit(const char *func) { return 1; }

// Handlers of the tests: each counts its calls and returns what it is told.
static int local_calls, local_ret, unknown_calls, unknown_ret, serr_calls, io_calls;
static int local_handler(unsigned int, struct pt_regs *) { local_calls++; return local_ret; }
static int unknown_handler(unsigned int, struct pt_regs *) { unknown_calls++; return unknown_ret; }
static int serr_handler(unsigned int, struct pt_regs *) { serr_calls++; return 0; }
static int io_handler(unsigned int, struct pt_regs *) { io_calls++; return 0; }

static struct nmiaction local_action, unknown_action;

static void init_action(struct nmiaction *a, nmi_handler_t fn, const char *name)
{
	*a = {};
	INIT_LIST_HEAD(&a->list);
	a->handler = fn;
	a->name = name;
}

class Nmi : public ::testing::Test {
protected:
	void SetUp() override
	{
		x86_platform.get_nmi_reason = default_get_nmi_reason;
		reason_port = 0;
		port_writes.clear();
		panics = local_calls = local_ret = unknown_calls = unknown_ret = serr_calls = io_calls = 0;
		unknown_nmi_panic = panic_on_unrecovered_nmi = panic_on_io_nmi = 0;
		*nmi_stats_of(0) = {};
		// A fresh instruction pointer: nothing is back-to-back with the last test.
		local_touch_nmi();
		regs = {};
		regs.ip = 0xffffffff81000000UL + ++ip_seq * 16;
		regs.cs = 0x10;
	}
	void TearDown() override
	{
		unregister_nmi_handler(NMI_LOCAL, "local");
		unregister_nmi_handler(NMI_UNKNOWN, "unknown");
		unregister_nmi_handler(NMI_SERR, "serr");
		unregister_nmi_handler(NMI_IO_CHECK, "io");
	}
	std::string nmi_output()
	{
		testing::internal::CaptureStderr();
		exc_nmi(&regs);
		return testing::internal::GetCapturedStderr();
	}
	static inline int ip_seq;
	struct pt_regs regs;
};

TEST_F(Nmi, RegistrationRefusesASecondListingAndUnknownNamesAreIgnored)
{
	init_action(&local_action, local_handler, "local");
	EXPECT_EQ(__register_nmi_handler(NMI_LOCAL, &local_action), 0);
	int warns = host_warn_count();
	EXPECT_EQ(__register_nmi_handler(NMI_LOCAL, &local_action), -EINVAL);
	EXPECT_EQ(host_warn_count(), warns + 1);

	struct nmiaction no_handler;
	init_action(&no_handler, nullptr, "none");
	EXPECT_EQ(__register_nmi_handler(NMI_LOCAL, &no_handler), -EINVAL);

	unregister_nmi_handler(NMI_LOCAL, "no such name");
	local_ret = 1;
	nmi_output();
	EXPECT_EQ(local_calls, 1);

	// Unregistered, the action may be registered again.
	unregister_nmi_handler(NMI_LOCAL, "local");
	EXPECT_TRUE(list_empty(&local_action.list));
	EXPECT_EQ(__register_nmi_handler(NMI_LOCAL, &local_action), 0);
}

TEST_F(Nmi, UnclaimedNmiIsReportedWithThePortReasonAndSurvived)
{
	unsigned int before = nmi_count(0);
	reason_port = 0x20;
	std::string out = nmi_output();
	EXPECT_NE(out.find("Uhhuh. NMI received for unknown reason 20 on CPU 0.\n"), std::string::npos) << out;
	EXPECT_NE(out.find("Dazed and confused, but trying to continue\n"), std::string::npos) << out;
	EXPECT_EQ(nmi_count(0), before + 1);
	EXPECT_EQ(nmi_stats_of(0)->unknown, 1u);
	EXPECT_EQ(panics, 0);

	// "unknown_nmi_panic" (and panic_on_unrecovered_nmi) turn it into a panic.
	unknown_nmi_panic = 1;
	regs.ip += 1;
	nmi_output();
	EXPECT_EQ(panics, 1);
}

TEST_F(Nmi, UnknownHandlersClaimBeforeTheReport)
{
	init_action(&unknown_action, unknown_handler, "unknown");
	ASSERT_EQ(__register_nmi_handler(NMI_UNKNOWN, &unknown_action), 0);
	unknown_ret = 3;
	std::string out = nmi_output();
	EXPECT_EQ(out.find("Uhhuh"), std::string::npos) << out;
	EXPECT_EQ(unknown_calls, 1);
	EXPECT_EQ(nmi_stats_of(0)->unknown, 3u);
}

TEST_F(Nmi, ChipsetReasonsAreHandledByKindAndTheLineReArmed)
{
	static struct nmiaction serr_action, io_action;
	init_action(&serr_action, serr_handler, "serr");
	init_action(&io_action, io_handler, "io");
	ASSERT_EQ(__register_nmi_handler(NMI_SERR, &serr_action), 0);
	ASSERT_EQ(__register_nmi_handler(NMI_IO_CHECK, &io_action), 0);

	// Both bits: a PCI system error only.
	reason_port = 0xc3;
	std::string out = nmi_output();
	EXPECT_EQ(serr_calls, 1);
	EXPECT_EQ(io_calls, 0);
	EXPECT_NE(out.find("NMI: PCI system error (SERR) for reason c3 on CPU 0.\n"), std::string::npos) << out;
	EXPECT_EQ(port_writes, std::vector<u8>({ 0x07 }));
	EXPECT_EQ(nmi_stats_of(0)->external, 1u);

	// I/O check: the line is cleared, then re-enabled with the bit clear again.
	port_writes.clear();
	reason_port = 0x4d;
	regs.ip += 1;
	out = nmi_output();
	EXPECT_EQ(io_calls, 1);
	EXPECT_NE(out.find("NMI: IOCK error (debug interrupt?) for reason 4d on CPU 0.\n"), std::string::npos) << out;
	EXPECT_EQ(port_writes, std::vector<u8>({ 0x0d, 0x05 }));
	EXPECT_EQ(nmi_stats_of(0)->unknown, 0u);
}

TEST_F(Nmi, BackToBackNmiAfterAMultiEventOneIsSwallowed)
{
	init_action(&local_action, local_handler, "local");
	ASSERT_EQ(__register_nmi_handler(NMI_LOCAL, &local_action), 0);
	local_ret = 2;
	nmi_output();
	EXPECT_EQ(nmi_stats_of(0)->normal, 2u);

	// Same instruction, nothing local: the second event, already handled.
	local_ret = 0;
	std::string out = nmi_output();
	EXPECT_EQ(out.find("Uhhuh"), std::string::npos) << out;
	EXPECT_EQ(nmi_stats_of(0)->swallow, 1u);

	// After an idle touch the same ip is not back-to-back any more.
	local_ret = 2;
	nmi_output();
	local_touch_nmi();
	local_ret = 0;
	out = nmi_output();
	EXPECT_EQ(nmi_stats_of(0)->swallow, 1u);
	EXPECT_NE(out.find("Uhhuh"), std::string::npos) << out;

	// Nor is one on another instruction.
	local_ret = 2;
	nmi_output();
	local_ret = 0;
	regs.ip += 1;
	out = nmi_output();
	EXPECT_EQ(nmi_stats_of(0)->swallow, 1u);
	EXPECT_NE(out.find("Uhhuh"), std::string::npos) << out;
}

// A handler that takes two more NMIs while it runs.
static struct pt_regs *nested_regs;
static int nesting_calls;
static int nesting_handler(unsigned int, struct pt_regs *regs)
{
	if (nesting_calls++ == 0) {
		exc_nmi(nested_regs);
		exc_nmi(nested_regs);
	}
	return 1;
}

TEST_F(Nmi, NmisDuringTheHandlerLatchIntoExactlyOneMoreRound)
{
	static struct nmiaction nesting_action;
	init_action(&nesting_action, nesting_handler, "local");
	ASSERT_EQ(__register_nmi_handler(NMI_LOCAL, &nesting_action), 0);
	nesting_calls = 0;
	nested_regs = &regs;
	host_cr2 = 0x1234;
	unsigned int before = nmi_count(0);

	nmi_output();
	EXPECT_EQ(nesting_calls, 2);
	// Counted per round of the handler, not per arrival.
	EXPECT_EQ(nmi_count(0), before + 2);
	EXPECT_EQ(host_cr2, 0x1234u);
}

TEST_F(Nmi, IgnoredNmisAreCountedButRunNoHandler)
{
	init_action(&local_action, local_handler, "local");
	ASSERT_EQ(__register_nmi_handler(NMI_LOCAL, &local_action), 0);
	unsigned int before = nmi_count(0);
	stop_nmi();
	std::string out = nmi_output();
	restart_nmi();
	EXPECT_EQ(local_calls, 0);
	EXPECT_EQ(nmi_count(0), before + 1);
	EXPECT_EQ(out, "");
}

TEST_F(Nmi, FirstFlagPutsAHandlerAtTheHeadOfTheList)
{
	static std::string order;
	static struct nmiaction a, b;
	init_action(&a, [](unsigned int, struct pt_regs *) { order += "a"; return 1; }, "local");
	init_action(&b, [](unsigned int, struct pt_regs *) { order += "b"; return 0; }, "unknown");
	b.flags = NMI_FLAG_FIRST;
	order.clear();
	ASSERT_EQ(__register_nmi_handler(NMI_LOCAL, &a), 0);
	ASSERT_EQ(__register_nmi_handler(NMI_LOCAL, &b), 0);
	EXPECT_EQ(nmi_handle(NMI_LOCAL, &regs), 1);
	EXPECT_EQ(order, "ba");
	unregister_nmi_handler(NMI_LOCAL, "unknown");
}
