// Oops, stack-dump and panic reports on the real machine.
#include <asm/head64.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/stacktrace.h>
#include <asm/unwind.h>
#include <vorex/bug.h>
#include <vorex/kdebug.h>
#include <vorex/kstrtox.h>
#include <vorex/panic.h>
#include <vorex/printk.h>
#include <vorex/sched.h>
#include <vorex/sched/debug.h>
#include <vorex/string.h>

#include "ktest.h"
#include "ktest_console.h"

// Return addresses recorded by a call chain, innermost first.
static unsigned long chain_ret[3];
static unsigned long chain_unwound[8];
static int chain_unwound_n;
static char trace_buf[8192];
static struct ktest_console trace_con;

static noinline void chain_c(void)
{
	chain_ret[0] = reinterpret_cast<unsigned long>(__builtin_return_address(0));

	struct unwind_state state;
	chain_unwound_n = 0;
	for (unwind_start(&state, current, nullptr, nullptr); !unwind_done(&state) && chain_unwound_n < 8;
	     unwind_next_frame(&state))
		chain_unwound[chain_unwound_n++] = unwind_get_return_address(&state);

	ktest_console_init(&trace_con, "ktesttrace", 0, trace_buf, sizeof(trace_buf) - 1);
	register_console(&trace_con.con);
	dump_stack();
	unregister_console(&trace_con.con);
	barrier();
}

static noinline void chain_b(void)
{
	chain_ret[1] = reinterpret_cast<unsigned long>(__builtin_return_address(0));
	chain_c();
	barrier();
}

static noinline void chain_a(void)
{
	chain_ret[2] = reinterpret_cast<unsigned long>(__builtin_return_address(0));
	chain_b();
	barrier();
}

// The reliable entries (no "? ") of the printed Call Trace, in order.
static int reliable_entries(const char *text, unsigned long *out, int max)
{
	int n = 0;
	const char *p = strstr(text, "Call Trace:\n");
	if (!p)
		return -1;
	for (p = strchr(p, '\n') + 1; *p && n < max; p = strchr(p, '\n') + 1) {
		const char *end = strchr(p, '\n');
		if (!end)
			break;
		// Past the line's time stamp, "[    0.000000] ".
		if (p[0] == '[') {
			const char *close = strchr(p, ']');
			if (close && close < end && close[1] == ' ')
				p = close + 2;
		}
		if (p[0] == ' ' && p[1] == '0' && p[2] == 'x') {
			char word[24] = {};
			size_t len = end - (p + 1);
			if (len < sizeof(word)) {
				memcpy(word, p + 1, len);
				unsigned long v;
				if (!kstrtoul(word, 16, &v))
					out[n++] = v;
			}
		}
	}
	return n;
}

// The unwinder and the printed trace both follow the frame chain: its
// return addresses, innermost first, are the ones the chain recorded.
KTEST(reports, call_trace_reliable)
{
	chain_a();

	KT_ASSERT(chain_unwound_n >= 3);
	KT_EXPECT_EQ(chain_unwound[0], chain_ret[0]);
	KT_EXPECT_EQ(chain_unwound[1], chain_ret[1]);
	KT_EXPECT_EQ(chain_unwound[2], chain_ret[2]);

	KT_EXPECT(ktest_console_find(&trace_con, "CPU: 0 UID: 0 PID: 0 Comm: swapper/0 "));
	KT_EXPECT(ktest_console_find(&trace_con, " <TASK>\n"));
	KT_EXPECT(ktest_console_find(&trace_con, " </TASK>\n"));

	// dump_stack's own return address comes first, then the chain's.
	unsigned long printed[16];
	int n = reliable_entries(trace_buf, printed, 16);
	KT_ASSERT(n >= 4);
	int i = 0;
	while (i < n && printed[i] != chain_ret[0])
		i++;
	KT_ASSERT(i + 2 < n);
	KT_EXPECT_EQ(printed[i + 1], chain_ret[1]);
	KT_EXPECT_EQ(printed[i + 2], chain_ret[2]);
	// The walk ends at the initial task's last frame: the chain's callers
	// down to the start-up code follow, all reliable.
	KT_EXPECT(n >= i + 4);
}

// The registers of this point of the caller, as an entry would save them.
#define capture_regs(regs)                                                                          \
	asm volatile("mov %%r15, 0(%0)\n\tmov %%r14, 8(%0)\n\tmov %%r13, 16(%0)\n\t"               \
		     "mov %%r12, 24(%0)\n\tmov %%rbp, 32(%0)\n\tmov %%rbx, 40(%0)\n\t"              \
		     "mov %%r11, 48(%0)\n\tmov %%r10, 56(%0)\n\tmov %%r9, 64(%0)\n\t"               \
		     "mov %%r8, 72(%0)\n\tmov %%rax, 80(%0)\n\tmov %%rcx, 88(%0)\n\t"               \
		     "mov %%rdx, 96(%0)\n\tmov %%rsi, 104(%0)\n\tmov %%rdi, 112(%0)\n\t"            \
		     "lea 1f(%%rip), %%rax\n\tmov %%rax, 128(%0)\n\tmov %%rsp, 152(%0)\n\t"         \
		     "pushfq\n\tpopq 144(%0)\n1:"                                                   \
		     :                                                                              \
		     : "r"(regs)                                                                    \
		     : "rax", "memory")

// An oops with the default policy: report, then panic and reboot.
KTEST_FLAGS(reports, die, KTEST_FATAL)
{
	static struct pt_regs regs;
	capture_regs(&regs);
	regs.orig_ax = -1UL;
	regs.cs = __KERNEL_CS;
	regs.ss = __KERNEL_DS;
	die("test", &regs, 0);
	barrier(); // no tail call: the registers name this frame
}

// A BUG: reported by the early trap handler, which stops the machine.
KTEST_FLAGS(reports, bug, KTEST_FATAL)
{
	BUG();
	barrier();
}

// The "Code:" line: 42 bytes before ip, the byte at ip in angle brackets,
// 21 after; an unreadable window gives the failure line with ip - 42.
KTEST(reports, code_line)
{
	static char buf[1024];
	static struct ktest_console kc;
	static unsigned char insns[64 + 8] __aligned(64);
	insns[40] = 0x11;
	insns[41] = 0x22;
	insns[42] = 0x0f;
	insns[43] = 0x0b;
	insns[63] = 0x77;
	struct pt_regs regs = {};
	regs.cs = __KERNEL_CS;
	regs.ip = reinterpret_cast<unsigned long>(&insns[42]);

	ktest_console_init(&kc, "ktestcode", 0, buf, sizeof(buf) - 1);
	register_console(&kc.con);
	show_opcodes(&regs, KERN_DEFAULT);
	regs.ip = 0x1000 + 10; // the user half is never probed
	show_opcodes(&regs, KERN_DEFAULT);
	unregister_console(&kc.con);

	KT_EXPECT(ktest_console_find(&kc, "Code: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
					  "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 11 22 <0f> 0b 00 00 "
					  "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 77\n"));
	KT_EXPECT(ktest_console_find(&kc, "Code: Unable to access opcode bytes at 0xfe0.\n"));
}

// An oops a die notifier stops ends without signal or panic, but taints
// and repeats the first oops' registers; a second oops inside the first
// (same CPU, oops lock held) goes ahead, and the lock is free afterwards.
static int die_calls;
static struct pt_regs nested_regs;

static int stop_oops(struct notifier_block *nb, unsigned long val, void *data)
{
	struct die_args *args = static_cast<struct die_args *>(data);
	if (val != DIE_OOPS)
		return NOTIFY_DONE;
	die_calls++;
	if (die_calls == 1)
		die("nested", args->regs, 2);
	return NOTIFY_STOP;
}

static struct notifier_block stop_oops_nb = { stop_oops, nullptr, 0 };

KTEST_FLAGS(reports, die_stopped, KTEST_FATAL)
{
	capture_regs(&nested_regs);
	nested_regs.orig_ax = -1UL;
	nested_regs.cs = __KERNEL_CS;
	nested_regs.ss = __KERNEL_DS;

	KT_ASSERT(register_die_notifier(&stop_oops_nb) == 0);
	die("outer", &nested_regs, 1);
	// Both oopses ended; a third one gets the lock at once.
	die("third", &nested_regs, 3);
	KT_EXPECT(unregister_die_notifier(&stop_oops_nb) == 0);
	KT_EXPECT_EQ(die_calls, 3);
	KT_EXPECT(test_taint(TAINT_DIE));
}

// A starting point just below a valid stack (as in a guard page after an
// overflow) is moved up to the next page boundary: the walk starts at the
// bottom of the initial task's stack and still prints.
KTEST(reports, trace_from_below_the_stack)
{
	static char buf[4096];
	static struct ktest_console kc;
	ktest_console_init(&kc, "ktestguard", 0, buf, sizeof(buf) - 1);
	register_console(&kc.con);
	unsigned long below = reinterpret_cast<unsigned long>(init_stack) - 64;
	show_stack(nullptr, reinterpret_cast<unsigned long *>(below), KERN_DEFAULT);
	unregister_console(&kc.con);

	// Lines in order, each after its time stamp.
	const char *t = ktest_console_find(&kc, "Call Trace:\n");
	KT_EXPECT(t);
	const char *task = t ? strstr(t, " <TASK>\n") : nullptr;
	KT_EXPECT(task);
	KT_EXPECT(task && strstr(task, " </TASK>\n"));
}
