// Checks of the harness itself: case selection, the memory console, and the
// form of a failure line (cases that fail on purpose, run by name only).
#include <vorex/console.h>
#include <vorex/printk.h>

#include "ktest.h"
#include "ktest_console.h"

KTEST(ktest, checks_pass)
{
	int v = 6;
	KT_EXPECT(v > 5);
	KT_ASSERT(v == 6);
	KT_EXPECT_EQ(v * 7, 42);
}

KTEST(ktest, selection)
{
	static const struct ktest_case plain = { "locks.spin_irqsave", nullptr, 0 };
	static const struct ktest_case fatal = { "reports.bug", nullptr, KTEST_FATAL };
	static const struct ktest_case bench = { "bench.page_alloc", nullptr, KTEST_ON_REQUEST };
	static const struct {
		const struct ktest_case *tc;
		const char *sel;
		bool run;
	} table[] = {
		{ &plain, nullptr, true },
		{ &fatal, nullptr, false },
		{ &plain, "", true },
		{ &fatal, "", false },
		{ &plain, "locks.", true },
		{ &plain, "locks", true },
		{ &plain, "lock", true },
		{ &plain, "printk.,locks.spin", true },
		{ &plain, "printk.", false },
		{ &plain, "locks.spin_irqsave_more", false },
		{ &fatal, "reports.", false },
		{ &fatal, "reports.bu", false },
		{ &fatal, "reports.bug", true },
		{ &fatal, "locks.,reports.bug", true },
		{ &fatal, "reports.bug,", true },
		{ &bench, nullptr, false },
		{ &bench, "bench.", false },
		{ &bench, "bench.page_alloc", true },
		{ &fatal, "reports.bugs", false },
	};
	for (const auto &t : table)
		KT_EXPECT_EQ(ktest_selected(t.tc, t.sel), t.run);
}

KTEST(ktest, memory_console)
{
	static char buf[256];
	static struct ktest_console kc;
	ktest_console_init(&kc, "ktestmem", 0, buf, 64);
	register_console(&kc.con);
	// Its own announcement came first.
	ktest_console_clear(&kc);
	printk("ktest memory console %d\n", 42);
	KT_EXPECT(ktest_console_find(&kc, "ktest memory console 42\n"));
	// Past its buffer it counts what it could not keep.
	printk("0123456789012345678901234567890123456789\n");
	KT_EXPECT_EQ(kc.len, 64);
	KT_EXPECT(kc.total >= 24 + 41);
	KT_EXPECT_EQ(buf[64], 0);
	KT_EXPECT_EQ(unregister_console(&kc.con), 0);
	ktest_console_clear(&kc);
	printk("ktest memory console gone\n");
	KT_EXPECT_EQ(kc.writes, 0);
}

// Fail on purpose: kernel.ktest.fail_lines checks the lines they print.
KTEST_FLAGS(ktest, fail_eq, KTEST_FATAL)
{
	KT_EXPECT_EQ(2 + 2, 5);
	KT_EXPECT(false); // not printed: only the first failure of a case is
}

KTEST_FLAGS(ktest, fail_assert, KTEST_FATAL)
{
	static const char *text = "ktest";
	KT_ASSERT(text == nullptr);
	KT_EXPECT(false); // not reached
}

KTEST_FLAGS(ktest, fail_eq_hex, KTEST_FATAL)
{
	KT_EXPECT_EQ(0xffffffff81000000ul, -1);
}

// A real console with a device takes over from the boot console; the memory
// console then carries the run's output to the UART: every later line shows
// once (kernel.ktest.console_takeover).
static struct tty_driver *ktest_takeover_device(struct console *co, int *index)
{
	*index = co->index;
	return nullptr;
}

KTEST_FLAGS(ktest, console_takeover, KTEST_FATAL)
{
	static char buf[1024];
	static struct ktest_console kc;
	ktest_console_init(&kc, "ktesttake", 0, buf, sizeof(buf));
	kc.con.device = ktest_takeover_device;
	register_console(&kc.con);
	KT_ASSERT(kc.con.flags & CON_ENABLED);
	KT_EXPECT(kc.con.flags & CON_CONSDEV);
	KT_EXPECT(early_console && !(early_console->flags & CON_ENABLED));
	printk("ktest after the takeover\n");
	KT_EXPECT(ktest_console_find(&kc, "ktest after the takeover\n"));
	// Stays registered: nothing else would print the rest of the run.
}
