// The bug table: records emitted by the kernel's own trap macro, looked up
// and reported.
#include <gtest/gtest.h>

#include <cstdio>

#include "fixture.h"

#include <asm/ptrace.h>
#include <vorex/bug.h>
#include <asm/bug.h>

extern "C" struct bug_entry __start___bug_table[], __stop___bug_table[];
extern "C" char bare_ud2[];

// Never run: its traps exist only to give the bug table its records.
extern "C" __used noinline void bug_sites(void)
{
	_BUG_FLAGS(ASM_UD2, 0);
	_BUG_FLAGS(ASM_UD2, BUGFLAG_WARNING | BUGFLAG_TAINT(BUG_TAINT_WARN));
	_BUG_FLAGS(ASM_UD2, BUGFLAG_WARNING | BUGFLAG_ONCE | BUGFLAG_TAINT(BUG_TAINT_WARN));
	_BUG_FLAGS(ASM_UD2, BUGFLAG_WARNING | BUGFLAG_NO_CUT_HERE | BUGFLAG_TAINT(BUG_TAINT_WARN));
	// A record whose address holds no trap instruction.
	_BUG_FLAGS("nop; nop", BUGFLAG_WARNING | BUGFLAG_TAINT(BUG_TAINT_WARN));
	// A trap instruction without a record.
	asm volatile(".globl bare_ud2\nbare_ud2: ud2");
}

namespace {

const char CUT[] = "------------[ cut here ]------------\n";

struct BugTable : testing::Test {
	void SetUp() override
	{
		ASSERT_EQ(__stop___bug_table - __start___bug_table, 5);
		generic_bug_clear_once();
		warn_calls = 0;
	}
	static bug_entry &rec(int i) { return __start___bug_table[i]; }
	static unsigned long addr(int i) { return bug_addr(&rec(i)); }
	pt_regs regs{};
};

TEST_F(BugTable, RecordsAreEightBytesWithTheFourFlagForms)
{
	const unsigned short flags[] = {0, 0x901, 0x903, 0x909, 0x901};
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(rec(i).flags, flags[i]) << i;
		EXPECT_EQ(((const unsigned short *)&rec(i))[3], 0) << "padding of " << i;
		EXPECT_EQ(find_bug(addr(i)), &rec(i)) << i;
	}
	EXPECT_EQ(find_bug((unsigned long)bare_ud2), nullptr);
}

TEST_F(BugTable, BugPrintsTheHeaderAndKills)
{
	enum bug_trap_type t;
	std::string log = log_of([&] { t = report_bug(addr(0), &regs); });
	EXPECT_EQ(t, BUG_TRAP_TYPE_BUG);
	char want[160];
	snprintf(want, sizeof(want), "%sKernel BUG at %pB [verbose debug info unavailable]\n", CUT, (void *)addr(0));
	EXPECT_EQ(log, want);
	EXPECT_EQ(warn_calls, 0);
}

TEST_F(BugTable, WarningReportsWithTaintAndContinues)
{
	enum bug_trap_type t;
	EXPECT_EQ(log_of([&] { t = report_bug(addr(1), &regs); }), CUT);
	EXPECT_EQ(t, BUG_TRAP_TYPE_WARN);
	ASSERT_EQ(warn_calls, 1);
	EXPECT_EQ(last_warn.file, nullptr);
	EXPECT_EQ(last_warn.line, 0);
	EXPECT_EQ(last_warn.caller, (void *)addr(1));
	EXPECT_EQ(last_warn.taint, 9u);
	EXPECT_EQ(last_warn.regs, &regs);

	// A warning that printed its own header gets no cut-here line.
	EXPECT_EQ(log_of([&] { t = report_bug(addr(3), &regs); }), "");
	EXPECT_EQ(t, BUG_TRAP_TYPE_WARN);
	EXPECT_EQ(warn_calls, 2);
}

TEST_F(BugTable, WarnOnceReportsOnceUntilCleared)
{
	for (int round = 0; round < 2; round++) {
		EXPECT_EQ(log_of([&] { EXPECT_EQ(report_bug(addr(2), &regs), BUG_TRAP_TYPE_WARN); }), CUT);
		EXPECT_EQ(rec(2).flags, 0x907);
		for (int i = 0; i < 2; i++)
			EXPECT_EQ(log_of([&] { EXPECT_EQ(report_bug(addr(2), &regs), BUG_TRAP_TYPE_WARN); }), "");
		EXPECT_EQ(warn_calls, round + 1);
		generic_bug_clear_once();
		EXPECT_EQ(rec(2).flags, 0x903);
	}
}

TEST_F(BugTable, NoTrapInstructionOrNoRecordIsNotOurs)
{
	for (unsigned long a : {addr(4), (unsigned long)bare_ud2}) {
		enum bug_trap_type t;
		EXPECT_EQ(log_of([&] { t = report_bug(a, &regs); }), "");
		EXPECT_EQ(t, BUG_TRAP_TYPE_NONE);
	}
	EXPECT_EQ(warn_calls, 0);
}

} // namespace
