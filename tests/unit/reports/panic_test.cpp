// Panic, taint and warning policy: the strings, the boot keys and
// parameters, and the panic sequence up to the restart (which these tests
// turn into a jump back).
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include <vorex/bug.h>
#include <vorex/debug_locks.h>
#include <vorex/errno.h>
#include <vorex/moduleparam.h>
#include <vorex/panic.h>
#include <vorex/reboot.h>
#include <vorex/sched/debug.h>
#include <vorex/start_kernel.h>
#include <asm/reboot.h>

// The restart and the register dumps the panic path calls.
static jmp_buf restart_jmp;
static int restarts;

void machine_emergency_restart(void)
{
	restarts++;
	longjmp(restart_jmp, 1);
}

void nmi_panic_self_stop(struct pt_regs *)
{
	abort();
}

enum system_states system_state;

// No log readers to wake in these tests.
void wake_up_klogd(void) {}

static int stack_dumps;
extern "C" void show_regs(struct pt_regs *) {}
void dump_stack(void)
{
	stack_dumps++;
}

namespace {

// The taint mask only grows: each test sees what earlier ones added, so
// the strings are checked on masks through the same formatter.
TEST(Taint, Strings)
{
	// With only W and O: G, eight blanks, W, two blanks, O, seven blanks.
	add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
	add_taint(TAINT_OOT_MODULE, LOCKDEP_STILL_OK);
	ASSERT_EQ(get_taint(), (1UL << TAINT_WARN) | (1UL << TAINT_OOT_MODULE));
	EXPECT_TRUE(test_taint(TAINT_WARN));
	EXPECT_FALSE(test_taint(TAINT_DIE));
	EXPECT_STREQ(print_tainted(), "Tainted: G        W  O       ");
	EXPECT_STREQ(print_tainted_verbose(), "Tainted: [W]=WARN, [O]=OOT_MODULE");

	// Every flag: the letters in bit order; the long form is cut to the
	// 320-byte buffer.
	for (unsigned i = 0; i < TAINT_FLAGS_COUNT; i++)
		add_taint(i, LOCKDEP_STILL_OK);
	EXPECT_STREQ(print_tainted(), "Tainted: PFSRMBUDAWCIOELKXTNJ");
	const char *v = print_tainted_verbose();
	EXPECT_EQ(strlen(v), 319u);
	EXPECT_EQ(strncmp(v, "Tainted: [P]=PROPRIETARY_MODULE, [F]=FORCED_MODULE, [S]=CPU_OUT_OF_SPEC", 71), 0);
}

TEST(Taint, FlagTable)
{
	// The set and clear letters and the per-module flags.
	EXPECT_EQ(taint_flags[TAINT_PROPRIETARY_MODULE].c_false, 'G');
	for (unsigned i = 1; i < TAINT_FLAGS_COUNT; i++)
		EXPECT_EQ(taint_flags[i].c_false, ' ') << i;
	const unsigned module_flags[] = { 0, 1, 10, 12, 13, 15, 16, 17, 18, 19 };
	unsigned n = 0;
	for (unsigned i = 0; i < TAINT_FLAGS_COUNT; i++)
		n += taint_flags[i].module;
	EXPECT_EQ(n, sizeof(module_flags) / sizeof(module_flags[0]));
	for (unsigned f : module_flags)
		EXPECT_TRUE(taint_flags[f].module) << f;
}

// A taint that makes lock debugging unreliable switches it off, saying so
// once; one that leaves it valid does not.
TEST(Taint, LockDebuggingSwitch)
{
	debug_locks = 1;
	testing::internal::CaptureStderr();
	add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	EXPECT_EQ(debug_locks, 1);
	add_taint(TAINT_USER, LOCKDEP_NOW_UNRELIABLE);
	add_taint(TAINT_USER, LOCKDEP_NOW_UNRELIABLE);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Disabling lock debugging due to kernel taint\n");
	EXPECT_EQ(debug_locks, 0);
	EXPECT_EQ(debug_locks_off(), 0);

	// Only the call that switches it off reports, unless silenced.
	debug_locks = 1;
	EXPECT_EQ(debug_locks_off(), 1);
	EXPECT_EQ(debug_locks_off(), 0);
	debug_locks = 1;
	debug_locks_silent = 1;
	EXPECT_EQ(debug_locks_off(), 0);
	EXPECT_EQ(debug_locks, 0);
	debug_locks_silent = 0;

	// Oops mode nests.
	int before = oops_in_progress;
	bust_spinlocks(1);
	bust_spinlocks(1);
	EXPECT_EQ(oops_in_progress, before + 2);
	bust_spinlocks(0);
	bust_spinlocks(0);
	EXPECT_EQ(oops_in_progress, before);
}

TEST(BootKeys, PanicOnTaint)
{
	struct {
		const char *arg;
		int ret;
		unsigned long mask;
		bool nouser;
	} cases[] = {
		{ nullptr, -EINVAL, 0, false },
		{ "0", -EINVAL, 0, false },
		{ "100000", -EINVAL, 0, false }, // only undefined bits
		{ "xyz", -EINVAL, 0, false },
		{ "200", 0, 0x200, false },
		{ "180200,nousertaint", 0, 0x80200, true },
		{ "200,other", 0, 0x200, false },
	};
	for (auto &c : cases) {
		panic_on_taint = 0;
		panic_on_taint_nouser = false;
		char buf[64] = {};
		if (c.arg)
			strcpy(buf, c.arg);
		testing::internal::CaptureStderr();
		EXPECT_EQ(panic_on_taint_setup(c.arg ? buf : nullptr), c.ret) << (c.arg ? c.arg : "(none)");
		std::string out = testing::internal::GetCapturedStderr();
		if (c.ret == 0) {
			EXPECT_EQ(panic_on_taint, c.mask) << c.arg;
			EXPECT_EQ(panic_on_taint_nouser, c.nouser) << c.arg;
			char want[96];
			snprintf(want, sizeof(want), "panic_on_taint: bitmask=0x%lx nousertaint_mode=%s\n", c.mask,
				 c.nouser ? "enabled" : "disabled");
			EXPECT_EQ(out, want);
		}
	}
	panic_on_taint = 0;
	panic_on_taint_nouser = false;
}

TEST(BootKeys, Oops)
{
	char panic_word[] = "panic", other[] = "continue";
	panic_on_oops = 0;
	EXPECT_EQ(oops_setup(other), 0);
	EXPECT_EQ(panic_on_oops, 0);
	EXPECT_EQ(oops_setup(panic_word), 0);
	EXPECT_EQ(panic_on_oops, 1);
	EXPECT_EQ(oops_setup(nullptr), -EINVAL);
}

TEST(BootKeys, PanicSysInfo)
{
	struct {
		const char *arg;
		unsigned long mask;
	} cases[] = {
		{ "tasks,all_bt", 0x41 },
		{ "mem,bogus,timers", 0x6 },
		{ "locks,,ftrace", 0x8 }, // an empty item ends the list
		{ "blocked_tasks", 0x80 },
		{ "", 0 },
	};
	for (auto &c : cases) {
		char buf[64];
		strcpy(buf, c.arg);
		EXPECT_EQ(setup_panic_sys_info(buf), 1) << c.arg;
		EXPECT_EQ(panic_print, c.mask) << c.arg;
	}
	panic_print = 0;
}

const kernel_param *find_param(const char *name)
{
	for (const kernel_param *kp = __start___param; kp < __stop___param; kp++)
		if (!strcmp(kp->name, name))
			return kp;
	return nullptr;
}

// "panic=N" and the other parameters of the panic code, through their
// records as the command-line parser will call them.
TEST(Params, Panic)
{
	const kernel_param *kp = find_param("panic");
	ASSERT_NE(kp, nullptr);
	EXPECT_EQ(kp->perm, 0644);
	EXPECT_EQ(kp->level, -1);
	EXPECT_EQ(panic_timeout, 1); // the default

	struct {
		const char *val;
		int ret;
		int timeout;
	} cases[] = {
		{ "10", 0, 10 },   { "-1", 0, -1 },	     { "0x10", 0, 16 }, { "010", 0, 8 },
		{ "0", 0, 0 },	   { "5\n", 0, 5 },	     { nullptr, -EINVAL, 5 },
		{ "", -EINVAL, 5 }, { "ten", -EINVAL, 5 }, { "99999999999", -ERANGE, 5 },
	};
	for (auto &c : cases) {
		EXPECT_EQ(kp->ops->set(c.val, kp), c.ret) << (c.val ? c.val : "(none)");
		EXPECT_EQ(panic_timeout, c.timeout) << (c.val ? c.val : "(none)");
	}
	char buf[32];
	EXPECT_EQ(kp->ops->get(buf, kp), 2);
	EXPECT_STREQ(buf, "5\n");
	panic_timeout = 1;

	for (const char *name : { "panic_print", "panic_console_replay", "crash_kexec_post_notifiers", "panic_on_warn",
				  "pause_on_oops" }) {
		const kernel_param *p = find_param(name);
		ASSERT_NE(p, nullptr) << name;
		EXPECT_EQ(p->perm, 0644) << name;
	}
	const kernel_param *b = find_param("panic_console_replay");
	EXPECT_EQ(b->ops->set(nullptr, b), 0); // no value means 1
	EXPECT_TRUE(panic_console_replay);
	EXPECT_EQ(b->ops->set("n", b), 0);
	EXPECT_FALSE(panic_console_replay);
}

TEST(Params, PanicPrintIsDeprecated)
{
	const kernel_param *kp = find_param("panic_print");
	testing::internal::CaptureStderr();
	EXPECT_EQ(kp->ops->set("0x40", kp), 0);
	EXPECT_EQ(kp->ops->set("0x20", kp), 0);
	std::string out = testing::internal::GetCapturedStderr();
	EXPECT_EQ(panic_print, 0x20u);
	const char *msg = "Kernel: The 'panic_print' parameter is now deprecated. Please use 'panic_sys_info' and "
			  "'panic_console_replay' instead.\n";
	EXPECT_EQ(out, msg); // once
	panic_print = 0;
}

// The panic sequence, ended by the restart (or the blinking) jumping back.
struct Panic : ::testing::Test {
	void TearDown() override
	{
		panic_reset();
		panic_timeout = 1;
		panic_blink = nullptr;
		panic_on_warn = 0;
		warn_limit = 0;
	}
};

static int blinks;
static long blink_jumps(int state)
{
	blinks++;
	longjmp(restart_jmp, 2);
}

// The host log's "%pS" leaves an "S" after the address.
std::string without_symbol(std::string s)
{
	for (size_t i; (i = s.find("S\n")) != std::string::npos;)
		s.erase(i, 1);
	return s;
}

// Runs fn; returns what was printed and the way the panic ended.
template <typename F>
std::string run_panic(F fn, int *how)
{
	testing::internal::CaptureStderr();
	*how = setjmp(restart_jmp);
	if (!*how)
		fn();
	return testing::internal::GetCapturedStderr();
}

TEST_F(Panic, TimeoutCountsDownThenRestarts)
{
	int how, before = restarts;
	std::string out = run_panic([] { panic("boom %d\n", 7); }, &how);
	EXPECT_EQ(how, 1);
	EXPECT_EQ(restarts, before + 1);
	EXPECT_TRUE(panic_in_progress());
	EXPECT_TRUE(panic_on_this_cpu());
	EXPECT_FALSE(panic_on_other_cpu());
	// One trailing newline is dropped, so none is doubled.
	EXPECT_EQ(out, "Kernel panic - not syncing: boom 7\nRebooting in 1 seconds..\n");
}

TEST_F(Panic, NegativeTimeoutRestartsAtOnce)
{
	panic_timeout = -1;
	int how;
	std::string out = run_panic([] { panic("now"); }, &how);
	EXPECT_EQ(how, 1);
	EXPECT_EQ(out, "Kernel panic - not syncing: now\n");
}

TEST_F(Panic, ZeroTimeoutEndsAndBlinksForever)
{
	panic_timeout = 0;
	panic_blink = blink_jumps;
	int how;
	std::string out = run_panic([] { panic("stay"); }, &how);
	EXPECT_EQ(how, 2);
	EXPECT_EQ(out, "Kernel panic - not syncing: stay\n---[ end Kernel panic - not syncing: stay ]---\n");
}

TEST_F(Panic, NotifiersAreCalledWithTheMessage)
{
	static std::string seen;
	static notifier_block nb = { [](notifier_block *, unsigned long action, void *data) {
					    seen = std::to_string(action) + ":" + static_cast<const char *>(data);
					    return NOTIFY_DONE;
				    },
				     nullptr, 0 };
	ASSERT_EQ(atomic_notifier_chain_register(&panic_notifier_list, &nb), 0);
	int how;
	run_panic([] { panic("told %s", "you"); }, &how);
	EXPECT_EQ(atomic_notifier_chain_unregister(&panic_notifier_list, &nb), 0);
	EXPECT_EQ(seen, "0:told you");
}

TEST_F(Panic, WarningReport)
{
	// A warning with a message: cut-here line, message, WARNING line,
	// modules, stack, end marker; taint W.
	int dumps = stack_dumps;
	testing::internal::CaptureStderr();
	__warn_printk("odd value %d\n", 3);
	__warn("lib/x.cpp", 12, reinterpret_cast<void *>(0x1234), TAINT_WARN, nullptr, nullptr);
	std::string out = testing::internal::GetCapturedStderr();
	// (The host log formats with the C library: "%pS" shows as the
	// pointer and a stray "S", so the caller is matched without it.)
	EXPECT_EQ(without_symbol(out), "------------[ cut here ]------------\nodd value 3\n"
				       "WARNING: CPU: 0 PID: 0 at lib/x.cpp:12 0x1234\n"
				       "Modules linked in:\n"
				       "---[ end trace 0000000000000000 ]---\n");
	EXPECT_EQ(stack_dumps, dumps + 1);
	EXPECT_TRUE(test_taint(TAINT_WARN));
}

TEST_F(Panic, WarnLimit)
{
	// The count only grows: the limit is set just above where it is.
	int how;
	unsigned int warnings = 0;
	warn_limit = 1000000;
	std::string out = run_panic(
		[&] {
			warn_limit = 3;
			for (;;) {
				__warn(nullptr, 0, reinterpret_cast<void *>(0x10), TAINT_WARN, nullptr, nullptr);
				warnings++;
			}
		},
		&how);
	EXPECT_EQ(how, 1);
	EXPECT_LE(warnings, 2u);
	EXPECT_NE(without_symbol(out).find("WARNING: CPU: 0 PID: 0 at 0x10\n"), std::string::npos);
	EXPECT_NE(out.find("Kernel panic - not syncing: kernel: system warned too often (kernel.warn_limit is 3)\n"),
		  std::string::npos)
		<< out;
}

TEST_F(Panic, PanicOnWarn)
{
	panic_on_warn = 1;
	int how;
	std::string out = run_panic(
		[] { __warn("a.cpp", 1, reinterpret_cast<void *>(0x20), TAINT_WARN, nullptr, nullptr); }, &how);
	EXPECT_EQ(how, 1);
	EXPECT_EQ(panic_on_warn, 0); // cleared: a warning on the panic path only prints
	EXPECT_EQ(without_symbol(out), "WARNING: CPU: 0 PID: 0 at a.cpp:1 0x20\nModules linked in:\n"
		       "Kernel panic - not syncing: kernel: panic_on_warn set ...\nRebooting in 1 seconds..\n");
}

TEST_F(Panic, PanicOnTaint)
{
	char arg[] = "20";
	testing::internal::CaptureStderr();
	ASSERT_EQ(panic_on_taint_setup(arg), 0);
	testing::internal::GetCapturedStderr();
	int how;
	std::string out = run_panic([] { add_taint(TAINT_BAD_PAGE, LOCKDEP_STILL_OK); }, &how);
	EXPECT_EQ(how, 1);
	EXPECT_EQ(panic_on_taint, 0u); // cleared before the panic
	EXPECT_NE(out.find("Kernel panic - not syncing: panic_on_taint set ...\n"), std::string::npos) << out;
}

} // namespace
