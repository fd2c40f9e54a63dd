// Moving entry frames to the task stack, and the frame a faulting IRET to
// user mode is turned into.
#include <gtest/gtest.h>

#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/tss.h>

#include <cstring>

DEFINE_PER_CPU_PAGE_ALIGNED(struct tss_struct, cpu_tss_rw);
DEFINE_PER_CPU(unsigned long, cpu_current_top_of_stack);

extern "C" struct pt_regs *sync_regs(struct pt_regs *eregs);
extern "C" struct pt_regs *fixup_bad_iret(struct pt_regs *bad_regs);

namespace {

alignas(16) unsigned long task_stack[512];
alignas(16) unsigned long entry_stack[512];

struct pt_regs numbered_frame(unsigned long base)
{
	struct pt_regs r;
	auto *w = reinterpret_cast<unsigned long *>(&r);
	for (size_t i = 0; i < sizeof(r) / sizeof(long); i++)
		w[i] = base + i;
	return r;
}

class Frames : public ::testing::Test {
protected:
	void SetUp() override
	{
		this_cpu_write(cpu_current_top_of_stack, reinterpret_cast<unsigned long>(task_stack + 512));
		this_cpu_ptr(&cpu_tss_rw)->x86_tss.sp0 = reinterpret_cast<unsigned long>(entry_stack + 512);
	}
	struct pt_regs *task_top() { return reinterpret_cast<struct pt_regs *>(task_stack + 512) - 1; }
	struct pt_regs *entry_top() { return reinterpret_cast<struct pt_regs *>(entry_stack + 512) - 1; }
};

TEST_F(Frames, SyncRegsMovesAFrameToTheTaskStackTop)
{
	struct pt_regs elsewhere = numbered_frame(100);
	struct pt_regs *r = sync_regs(&elsewhere);
	EXPECT_EQ(r, task_top());
	EXPECT_EQ(std::memcmp(r, &elsewhere, sizeof(*r)), 0);

	// A frame already there stays as it is.
	*task_top() = numbered_frame(200);
	EXPECT_EQ(sync_regs(task_top()), task_top());
	EXPECT_EQ(task_top()->r15, 200UL);
}

TEST_F(Frames, BadIretBecomesAUserFrameAfterTheReturn)
{
	// The five words the IRET was returning through: a user frame.
	unsigned long iret_frame[5] = { 0x401000, __USER_CS, 0x202, 0x7ffc0000, __USER_DS };
	struct pt_regs bad = numbered_frame(300);
	bad.cs = __KERNEL_CS;
	bad.sp = reinterpret_cast<unsigned long>(iret_frame);

	struct pt_regs *r = fixup_bad_iret(&bad);
	EXPECT_EQ(r, entry_top());
	// General registers and orig_ax from the faulting frame.
	EXPECT_EQ(std::memcmp(r, &bad, offsetof(struct pt_regs, ip)), 0);
	EXPECT_EQ(r->ip, 0x401000UL);
	EXPECT_EQ(r->cs, static_cast<unsigned long>(__USER_CS));
	EXPECT_EQ(r->flags, 0x202UL);
	EXPECT_EQ(r->sp, 0x7ffc0000UL);
	EXPECT_EQ(r->ss, static_cast<unsigned long>(__USER_DS));
	EXPECT_TRUE(user_mode(r));
}

TEST_F(Frames, BadIretToTheKernelIsABug)
{
	unsigned long iret_frame[5] = { 0xffffffff81000000UL, __KERNEL_CS, 0x2, 0, __KERNEL_DS };
	struct pt_regs bad = numbered_frame(400);
	bad.sp = reinterpret_cast<unsigned long>(iret_frame);
	EXPECT_DEATH(fixup_bad_iret(&bad), "BUG");
}

} // namespace
