// Fix-ups applied to saved registers, one fixture entry per type.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fixture.h"
#include "host_shim.h"

#include <asm/extable.h>
#include <asm/ptrace.h>
#include <asm/trapnr.h>

namespace {

pt_regs start_regs(int entry)
{
	pt_regs r;
	memset(&r, 0, sizeof(r));
	r.ax = 0xa0;
	r.bx = 0xb0;
	r.cx = 3;
	r.dx = 0xd0;
	r.si = 0x51;
	r.sp = 0x1000;
	r.r8 = 5;
	r.r12 = 0x12;
	r.r15 = 0x15;
	r.ip = (unsigned long)fx_insn[entry];
	return r;
}

bool same(const pt_regs &a, const pt_regs &b) { return !memcmp(&a, &b, sizeof(a)); }

struct fixup_case {
	int entry;
	int trapnr;
	std::function<void(pt_regs &)> expect; // register changes besides ip
};

TEST(Fixup, EachTypeAdjustsRegistersAndResumes)
{
	const fixup_case cases[] = {
		{0, X86_TRAP_PF, [](pt_regs &r) { r.ax = 0, r.dx = 0; }},      // default, clear ax and dx
		{1, X86_TRAP_PF, [](pt_regs &r) { r.ax = 0; }},                 // default, clear ax
		{2, X86_TRAP_PF, [](pt_regs &r) { r.ax = 14; }},                // fault
		{3, X86_TRAP_PF, [](pt_regs &) {}},                             // user access
		{6, X86_TRAP_GP, [](pt_regs &r) { r.r12 = -5UL; }},             // WRMSR safe: reg := -EIO
		{7, X86_TRAP_GP, [](pt_regs &r) { r.si = -5UL, r.ax = 0, r.dx = 0; }}, // RDMSR safe
		{8, X86_TRAP_MC, [](pt_regs &r) { r.dx = 0; }},                 // default, machine-check safe
		{9, X86_TRAP_GP, [](pt_regs &r) { r.ax = 13; }},                // fault, machine-check safe
		{10, X86_TRAP_PF, [](pt_regs &r) { r.sp += 8, r.bx = 0; }},     // pop register
		{11, X86_TRAP_PF, [](pt_regs &r) { r.dx = -14UL, r.ax = 0; }},  // -EFAULT to register
		{12, X86_TRAP_PF, [](pt_regs &r) { r.ax = 0x4000000e; }},       // SGX fault
		{13, X86_TRAP_PF, [](pt_regs &r) { r.cx = 5 + 8 * 3; }},        // copy length
		{15, X86_TRAP_PF, [](pt_regs &r) { r.r15 = ~0UL; }},            // immediate sign-extended
	};
	for (const fixup_case &c : cases) {
		pt_regs r = start_regs(c.entry), want = r;
		c.expect(want);
		want.ip = (unsigned long)fx_fix[c.entry];
		std::string log = log_of([&] { EXPECT_EQ(fixup_exception(&r, c.trapnr, 0, 0x1000), 1) << c.entry; });
		EXPECT_TRUE(same(r, want)) << "entry " << c.entry;
		EXPECT_EQ(log, "") << "entry " << c.entry;
	}
}

TEST(Fixup, NoEntryChangesNothing)
{
	pt_regs r = start_regs(0);
	r.ip = (unsigned long)fx_fix[0];
	pt_regs before = r;
	EXPECT_EQ(fixup_exception(&r, X86_TRAP_PF, 0, 0), 0);
	EXPECT_TRUE(same(r, before));
}

TEST(Fixup, UncheckedMsrAccessWarnsOncePerDirection)
{
	int dumps = stack_dumps;
	pt_regs r = start_regs(5);
	r.cx = 0x1a2;
	std::string first = log_of([&] { EXPECT_EQ(fixup_exception(&r, X86_TRAP_GP, 0, 0), 1); });
	// The host log formats with the C library: %pS is the address and an "S".
	char want[256];
	unsigned long ip = (unsigned long)fx_insn[5];
	snprintf(want, sizeof(want), "unchecked MSR access error: RDMSR from 0x1a2 at rIP: 0x%lx (%pS)\n", ip, (void *)ip);
	EXPECT_EQ(first, want);
	EXPECT_EQ(r.ax, 0u);
	EXPECT_EQ(r.dx, 0u);
	EXPECT_EQ(r.ip, (unsigned long)fx_fix[5]);
	EXPECT_EQ(stack_dumps, dumps + 1);

	r = start_regs(5);
	EXPECT_EQ(log_of([&] { fixup_exception(&r, X86_TRAP_GP, 0, 0); }), "");
	EXPECT_EQ(r.ax, 0u);

	// The write has its own once flag.
	r = start_regs(4);
	r.cx = 0xc0000080, r.dx = 1, r.ax = 2;
	std::string wr = log_of([&] { EXPECT_EQ(fixup_exception(&r, X86_TRAP_GP, 0, 0), 1); });
	EXPECT_EQ(wr.rfind("unchecked MSR access error: WRMSR to 0xc0000080 (tried to write 0x0000000100000002) at rIP: 0x", 0), 0u) << wr;
	EXPECT_EQ(r.ax, 2u); // a write leaves the halves alone
	EXPECT_EQ(r.ip, (unsigned long)fx_fix[4]);
	r = start_regs(4);
	EXPECT_EQ(log_of([&] { fixup_exception(&r, X86_TRAP_GP, 0, 0); }), "");
	EXPECT_EQ(stack_dumps, dumps + 2);
}

TEST(Fixup, GeneralProtectionInUserAccessWarnsOnceForNonCanonical)
{
	int warns = host_warn_count();
	// Fault addresses a user access may have aimed at: no warning.
	for (unsigned long addr : {0x1000UL, 0x7ffffffff000UL, 0x800000000000UL}) {
		pt_regs r = start_regs(3);
		EXPECT_EQ(fixup_exception(&r, X86_TRAP_GP, 0, addr), 1);
		EXPECT_EQ(r.ip, (unsigned long)fx_fix[3]);
	}
	EXPECT_EQ(host_warn_count(), warns);

	// Non-canonical: warned once, fixed up every time (the copy length too).
	for (int i = 0; i < 2; i++) {
		pt_regs r = start_regs(13);
		EXPECT_EQ(fixup_exception(&r, X86_TRAP_GP, 0, 0x8000000000000000UL), 1);
		EXPECT_EQ(r.ip, (unsigned long)fx_fix[13]);
		EXPECT_EQ(r.cx, 29u);
	}
	EXPECT_EQ(host_warn_count(), warns + 1);
}

TEST(FixupDeathTest, TypeWithoutHandlerIsABug)
{
	pt_regs r = start_regs(14);
	EXPECT_DEATH(fixup_exception(&r, X86_TRAP_GP, 0, 0), "kernel BUG at");
}

} // namespace
