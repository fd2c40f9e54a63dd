// The frame-pointer unwinder over fabricated stacks: frame chains, the end
// of a task's stack, register frames and the interrupt stack, bad frame
// pointers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <asm/cpu_entry_area.h>
#include <asm/unwind.h>
#include <vorex/extable.h>
#include <vorex/sched.h>

static constexpr unsigned long TEXT = 0xffffffff81000000UL;

extern "C" {
char __entry_text_start[1], __entry_text_end[1];
}

// The interrupt stack's top slot, as the interrupt code keeps it.
DEFINE_PER_CPU(void *, hardirq_stack_ptr);

// Kernel text for these tests: one fixed window.
extern "C" bool __kernel_text_address(unsigned long addr)
{
	return addr >= TEXT && addr < TEXT + 0x1000000;
}

namespace {

constexpr size_t WORDS = THREAD_SIZE / sizeof(long);

struct FakeStack {
	alignas(THREAD_SIZE) unsigned long w[WORDS];

	unsigned long addr(size_t i) { return reinterpret_cast<unsigned long>(&w[i]); }
	// A frame header at word i: saved frame pointer, return address.
	void frame(size_t i, unsigned long saved_bp, unsigned long ret)
	{
		w[i] = saved_bp;
		w[i + 1] = ret;
	}
};

// Word index of the last frame L: 16 bytes below the user register frame.
constexpr size_t user_regs_word = WORDS - (TOP_OF_KERNEL_STACK_PADDING + sizeof(pt_regs)) / sizeof(long);
constexpr size_t last_word = user_regs_word - 2;

struct Unwind : ::testing::Test {
	FakeStack *stk = new FakeStack();
	task_struct task = {};

	Unwind()
	{
		memset(stk->w, 0, sizeof(stk->w));
		task.stack = stk->w;
		strcpy(task.comm, "fake");
		task.pid = 42;
	}
	~Unwind() override { delete stk; }

	pt_regs *user_regs() { return task_pt_regs(&task); }

	// Return addresses the unwinder yields, in order.
	std::vector<unsigned long> walk(unwind_state *st, task_struct *t, pt_regs *regs)
	{
		std::vector<unsigned long> out;
		for (unwind_start(st, t, regs, nullptr); !unwind_done(st); unwind_next_frame(st))
			out.push_back(unwind_get_return_address(st));
		return out;
	}

	// A chain 100 -> 200 -> 300 -> L, entered from registers at 90.
	pt_regs chain_regs()
	{
		stk->frame(100, stk->addr(200), TEXT + 0x100);
		stk->frame(200, stk->addr(300), TEXT + 0x200);
		stk->frame(300, stk->addr(last_word), TEXT + 0x300);
		stk->frame(last_word, 0, TEXT + 0x400);
		pt_regs regs = {};
		regs.cs = 0x10;
		regs.ip = TEXT + 0x10;
		regs.bp = stk->addr(100);
		regs.sp = stk->addr(90);
		return regs;
	}
};

TEST_F(Unwind, KernelThreadEndsAtItsLastFrame)
{
	pt_regs regs = chain_regs();
	user_regs()->cs = 0x10; // a kernel thread's initial frame
	unwind_state st;
	EXPECT_EQ(walk(&st, &task, &regs),
		  (std::vector<unsigned long>{ TEXT + 0x100, TEXT + 0x200, TEXT + 0x300, TEXT + 0x400 }));
	EXPECT_FALSE(unwind_error(&st));
	EXPECT_EQ(unwind_get_return_address(&st), 0u);
	EXPECT_EQ(unwind_get_return_address_ptr(&st), nullptr);
}

TEST_F(Unwind, UserTaskEndsWithItsUserRegisterFrame)
{
	pt_regs regs = chain_regs();
	user_regs()->cs = 0x33;
	user_regs()->ip = 0x401000;
	unwind_state st;
	unwind_start(&st, &task, &regs, nullptr);
	std::vector<unsigned long> got;
	pt_regs *last_regs = nullptr;
	for (; !unwind_done(&st); unwind_next_frame(&st)) {
		got.push_back(unwind_get_return_address(&st));
		last_regs = unwind_get_entry_regs(&st, nullptr);
	}
	EXPECT_EQ(got, (std::vector<unsigned long>{ TEXT + 0x100, TEXT + 0x200, TEXT + 0x300, TEXT + 0x400, 0 }));
	EXPECT_EQ(last_regs, user_regs());
	EXPECT_FALSE(unwind_error(&st));
}

TEST_F(Unwind, RealignedLastFrames)
{
	// Entry code that realigned the stack: the last frame one word lower
	// with the return address duplicated, or three words lower with both
	// words duplicated.
	struct {
		size_t bp;
		void (*fill)(FakeStack *);
	} cases[] = {
		{ last_word - 1, [](FakeStack *s) { s->w[last_word] = s->w[last_word + 1] = TEXT + 0x400; } },
		{ last_word - 3,
		  [](FakeStack *s) {
			  s->w[last_word - 3] = s->w[last_word - 1] = 0x1234;
			  s->w[last_word - 2] = s->w[last_word + 1] = TEXT + 0x400;
		  } },
	};
	for (auto &c : cases) {
		memset(stk->w, 0, sizeof(stk->w));
		c.fill(stk);
		stk->frame(100, stk->addr(c.bp), TEXT + 0x100);
		pt_regs regs = {};
		regs.cs = 0x10;
		regs.bp = stk->addr(100);
		regs.sp = stk->addr(90);
		regs.ip = TEXT;
		unwind_state st;
		EXPECT_EQ(walk(&st, &task, &regs), (std::vector<unsigned long>{ TEXT + 0x100, TEXT + 0x400 }))
			<< "bp at word " << c.bp;
		EXPECT_FALSE(unwind_error(&st));
	}
}

TEST_F(Unwind, UserModeRegistersYieldNothing)
{
	pt_regs regs = {};
	regs.cs = 0x33;
	regs.ip = 0x401000;
	unwind_state st;
	unwind_start(&st, &task, &regs, nullptr);
	EXPECT_TRUE(unwind_done(&st));
	EXPECT_EQ(unwind_get_return_address(&st), 0u);
}

TEST_F(Unwind, NullCallStartsAtTheReturnAddressOnTheStack)
{
	// A call through a null pointer: ip 0, sp at the return address, bp
	// still the caller's frame.
	pt_regs regs = chain_regs();
	user_regs()->cs = 0x10;
	regs.ip = 0;
	stk->w[90] = TEXT + 0x50;
	unwind_state st;
	EXPECT_EQ(walk(&st, &task, &regs), (std::vector<unsigned long>{ TEXT + 0x50, TEXT + 0x100, TEXT + 0x200,
								     TEXT + 0x300, TEXT + 0x400 }));
}

TEST_F(Unwind, ReturnAddressOutsideTextReadsZero)
{
	pt_regs regs = chain_regs();
	user_regs()->cs = 0x10;
	stk->w[201] = 0x1234;
	unwind_state st;
	EXPECT_EQ(walk(&st, &task, &regs),
		  (std::vector<unsigned long>{ TEXT + 0x100, 0, TEXT + 0x300, TEXT + 0x400 }));
}

// Frame pointers that leave the stack or point downwards end the walk
// with an error; for a task other than the current one, silently.
TEST_F(Unwind, BadFramePointersEndTheWalk)
{
	struct {
		const char *what;
		unsigned long saved_bp;
	} cases[] = {
		{ "downwards", 0 },
		{ "same frame", 1 },
		{ "off the stack", 0xdead0000 },
		{ "header past the end", 2 },
	};
	for (auto &c : cases) {
		pt_regs regs = chain_regs();
		user_regs()->cs = 0x10;
		unsigned long bad = c.saved_bp == 0 ? stk->addr(150)
				    : c.saved_bp == 1 ? stk->addr(200)
				    : c.saved_bp == 2 ? stk->addr(WORDS - 1)
						      : c.saved_bp;
		stk->w[200] = bad;
		unwind_state st;
		testing::internal::CaptureStderr();
		EXPECT_EQ(walk(&st, &task, &regs), (std::vector<unsigned long>{ TEXT + 0x100, TEXT + 0x200 }))
			<< c.what;
		EXPECT_TRUE(unwind_error(&st)) << c.what;
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
	}
}

// For the current task a bad frame pointer warns once, with a dump of the
// stack words.
TEST_F(Unwind, BadFramePointerOfCurrentTaskWarnsOnce)
{
	void *saved_stack = init_task.stack;
	init_task.stack = stk->w;
	task.stack = stk->w;
	pt_regs regs = chain_regs();
	user_regs()->cs = 0x10;
	stk->w[200] = stk->addr(150);

	unwind_state st;
	testing::internal::CaptureStderr();
	walk(&st, current, &regs);
	std::string first = testing::internal::GetCapturedStderr();
	testing::internal::CaptureStderr();
	walk(&st, current, &regs);
	std::string second = testing::internal::GetCapturedStderr();
	init_task.stack = saved_stack;

	char want[160];
	snprintf(want, sizeof(want), "WARNING: kernel stack frame pointer at %p in swapper/0:0 has bad value %p\n",
		 &stk->w[200], &stk->w[150]);
	EXPECT_NE(first.find(want), std::string::npos) << first;
	EXPECT_NE(first.find("unwind stack type:1 "), std::string::npos) << first;
	// The dump shows the non-zero words with their values.
	snprintf(want, sizeof(want), "%p: %016lx", &stk->w[101], TEXT + 0x100);
	EXPECT_NE(first.find(want), std::string::npos) << first;
	EXPECT_EQ(second, "");
}

// From the interrupt stack through an entry's register frame (encoded
// frame pointer) onto the task stack it interrupted.
TEST_F(Unwind, CrossesFromTheInterruptStackToTheTaskStack)
{
	void *saved_stack = init_task.stack;
	init_task.stack = stk->w;
	task.stack = stk->w;
	auto *irq = new FakeStack();
	memset(irq->w, 0, sizeof(irq->w));
	this_cpu_write(hardirq_stack_ptr, &irq->w[WORDS - 1]);

	pt_regs regs = chain_regs();
	user_regs()->cs = 0x10;
	// The entry saved the interrupted registers below the interrupted
	// frames (words 150-170 of the task stack), bp pointing into the
	// chain; then switched stacks, keeping the old stack pointer in the
	// interrupt stack's top slot.
	auto *entry = reinterpret_cast<pt_regs *>(&stk->w[150]);
	*entry = {};
	entry->cs = 0x10;
	entry->ip = TEXT + 0x4000;
	entry->bp = stk->addr(200);
	entry->sp = stk->addr(172);
	irq->w[WORDS - 1] = stk->addr(150);
	irq->frame(1000, stk->addr(150) | 1, TEXT + 0x1000);
	regs.bp = irq->addr(1000);
	regs.sp = irq->addr(990);

	unwind_state st;
	std::vector<unsigned long> got;
	std::vector<stack_type> types;
	for (unwind_start(&st, current, &regs, nullptr); !unwind_done(&st); unwind_next_frame(&st)) {
		got.push_back(unwind_get_return_address(&st));
		types.push_back(st.stack_info.type);
	}
	this_cpu_write(hardirq_stack_ptr, nullptr);
	init_task.stack = saved_stack;
	delete irq;

	EXPECT_EQ(got, (std::vector<unsigned long>{ TEXT + 0x1000, TEXT + 0x4000, TEXT + 0x200, TEXT + 0x300,
						     TEXT + 0x400 }));
	EXPECT_EQ(types, (std::vector<stack_type>{ STACK_TYPE_IRQ, STACK_TYPE_TASK, STACK_TYPE_TASK, STACK_TYPE_TASK,
						   STACK_TYPE_TASK }));
	EXPECT_TRUE(st.got_irq);
	EXPECT_FALSE(unwind_error(&st));
}

TEST(StackInfo, NamesAndVisitMask)
{
	EXPECT_STREQ(stack_type_name(STACK_TYPE_TASK), "TASK");
	EXPECT_STREQ(stack_type_name(STACK_TYPE_ENTRY), "ENTRY_TRAMPOLINE");
	EXPECT_STREQ(stack_type_name(STACK_TYPE_EXCEPTION), "#DF");
	EXPECT_STREQ(stack_type_name(static_cast<stack_type>(STACK_TYPE_EXCEPTION + 1)), "NMI");
	EXPECT_STREQ(stack_type_name(STACK_TYPE_EXCEPTION_LAST), "#VC2");
	EXPECT_EQ(stack_type_name(STACK_TYPE_UNKNOWN), nullptr);

	auto *stk = new FakeStack();
	task_struct t = {};
	t.stack = stk->w;
	stack_info info;
	unsigned long mask = 0;
	EXPECT_EQ(get_stack_info(&stk->w[10], &t, &info, &mask), 0);
	EXPECT_EQ(info.type, STACK_TYPE_TASK);
	EXPECT_EQ(info.begin, &stk->w[0]);
	EXPECT_EQ(info.end, &stk->w[WORDS]);
	// The same stack a second time is refused.
	EXPECT_EQ(get_stack_info(&stk->w[20], &t, &info, &mask), -EINVAL);
	EXPECT_EQ(info.type, STACK_TYPE_UNKNOWN);
	EXPECT_EQ(get_stack_info(&stk->w[WORDS], &t, &info, nullptr), -EINVAL);
	EXPECT_EQ(get_stack_info(nullptr, &t, &info, nullptr), -EINVAL);
	delete stk;
}

} // namespace
