// The preferred-console table, console registration and legacy output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include <vorex/start_kernel.h>

#include "host_shim.h"
#include "printk_fakes.h"
#include "../../../kernel/printk/console_cmdline.h"

namespace {

void reset_cmdline()
{
	memset(console_cmdline, 0, sizeof(console_cmdline));
	preferred_entry = -1;
	console_set_on_cmdline = 0;
	keep_bootcon = false;
}

std::vector<struct console *> listed()
{
	std::vector<struct console *> v;
	console_list_lock();
	for_each_console(c)
		v.push_back(c);
	console_list_unlock();
	return v;
}

// Each case starts with an empty console list and table; its consoles
// live until the list is empty again.
class Console : public ::testing::Test {
protected:
	std::vector<std::unique_ptr<fake_console>> consoles;
	fake_console &mk(const char *name, short flags, short index = -1, bool with_device = false)
	{
		consoles.push_back(std::make_unique<fake_console>(name, flags, index, with_device));
		return *consoles.back();
	}

	void SetUp() override
	{
		ASSERT_TRUE(listed().empty());
		reset_cmdline();
	}
	void TearDown() override
	{
		for (struct console *c : listed())
			unregister_console(c);
		reset_cmdline();
	}
};

bool log_has(uint64_t from, const std::string &text)
{
	auto v = record_texts(prb, from);
	return std::find(v.begin(), v.end(), text) != v.end();
}

TEST_F(Console, ConsoleWordTable)
{
	const char *forty = "abcdefghijklmnopqrstuvwxyzabcdefghijklmn";
	std::string forty_dev = std::string("dev:") + (forty + 4);
	struct {
		std::string word;
		const char *name;
		int index;
		const char *devname;
		const char *options;
	} cases[] = {
		{ "ttyS0,115200n8", "ttyS", 0, "", "115200n8" },
		{ "1", "ttyS", 1, "", nullptr },
		{ "", "ttynull", 0, "", nullptr },
		{ "null", "ttynull", 0, "", nullptr },
		{ "tty12", "tty", 12, "", nullptr },
		{ "hvc", "hvc", 0, "", nullptr },
		{ "uart8250:io,0x3f8,9600", "", -1, "uart8250:io", "0x3f8,9600" },
		// 40 characters: cut to what the 32- and 16-byte buffers hold.
		{ forty, "abcdefghijklmno", 0, "", nullptr },
		{ forty_dev, "", -1, "dev:efghijklmnopqrstuvwxyzabcde", nullptr },
		{ std::string(forty) + "7,opt", "abcdefghijklmno", 0, "", "opt" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.word);
		reset_cmdline();
		std::vector<char> word(c.word.begin(), c.word.end());
		word.push_back(0);
		EXPECT_EQ(console_setup(word.data()), 1);
		const struct console_cmdline &e = console_cmdline[0];
		EXPECT_STREQ(e.name, c.name);
		EXPECT_EQ(e.index, c.index);
		EXPECT_STREQ(e.devname, c.devname);
		if (c.options)
			EXPECT_STREQ(e.options, c.options);
		else
			EXPECT_EQ(e.options, nullptr);
		EXPECT_TRUE(e.user_specified);
		EXPECT_EQ(preferred_entry, 0);
		EXPECT_EQ(console_set_on_cmdline, 1);
		EXPECT_EQ(console_cmdline[1].name[0] | console_cmdline[1].devname[0], 0);
	}
}

TEST_F(Console, TableReusesEntriesAndIsBounded)
{
	char a[] = "ttyS0,115200", b[] = "tty0", c[] = "ttyS0";
	console_setup(a);
	console_setup(b);
	EXPECT_EQ(preferred_entry, 1);
	console_setup(c);
	EXPECT_EQ(preferred_entry, 0);
	EXPECT_EQ(console_cmdline[2].name[0], 0);

	// A platform default is not user specified.
	EXPECT_EQ(add_preferred_console("hvc", 0, nullptr), 0);
	EXPECT_FALSE(console_cmdline[2].user_specified);
	EXPECT_EQ(add_preferred_console("hvc", -1, nullptr), -EINVAL);
	EXPECT_EQ(__add_preferred_console(nullptr, 0, nullptr, nullptr, false), -EINVAL);
	for (int i = 1; i <= 5; i++)
		EXPECT_EQ(add_preferred_console("ttyX", i, nullptr), 0);
	EXPECT_EQ(add_preferred_console("ttyX", 6, nullptr), -E2BIG);
	EXPECT_EQ(preferred_entry, 7);
}

TEST_F(Console, DeviceNamesAreResolvedLater)
{
	char w[] = "mmio:0x1000,115200";
	console_setup(w);
	EXPECT_EQ(match_devname_and_update_preferred_console("mmio:0x2000", "ttyS", 1), -ENOENT);
	EXPECT_EQ(match_devname_and_update_preferred_console("mmio:0x1000", "ttyS", -1), -EINVAL);
	uint64_t seq = prb_next_reserve_seq(prb);
	EXPECT_EQ(match_devname_and_update_preferred_console("mmio:0x1000", "ttyS", 2), 0);
	EXPECT_TRUE(log_has(seq, "printk: associate the preferred console \"mmio:0x1000\" with \"ttyS2\""));

	auto &s = mk("ttyS", 0);
	register_console(&s.con);
	EXPECT_TRUE(s.registered());
	EXPECT_EQ(s.con.index, 2);
	EXPECT_EQ(s.setup_options, "115200");
}

TEST_F(Console, DefaultEnablingGivesIndexZero)
{
	auto &f = mk("fk", CON_PRINTBUFFER);
	register_console(&f.con);
	ASSERT_TRUE(f.registered());
	EXPECT_EQ(f.con.index, 0);
	EXPECT_EQ(f.con.flags & (CON_ENABLED | CON_CONSDEV), CON_ENABLED | CON_CONSDEV);
	EXPECT_EQ(f.setup_calls, 1);
	EXPECT_EQ(f.setup_options, "(none)");
	// From the start of the log, its own announcement included.
	EXPECT_NE(f.text().find("[    0.000000] printk: legacy console [fk0] enabled\n"), std::string::npos);
}

TEST_F(Console, FailedSetupLeavesItOut)
{
	auto &f = mk("fk", 0);
	f.setup_ret = -5;
	register_console(&f.con);
	EXPECT_FALSE(f.registered());
	EXPECT_FALSE(f.con.flags & CON_ENABLED);
}

TEST_F(Console, PreferredEntryGivesIndexAndOptions)
{
	char w[] = "ttyS1,9600";
	console_setup(w);
	auto &other = mk("hvc", 0, -1, true);
	register_console(&other.con);
	// Consoles were named: others are silently not used.
	EXPECT_FALSE(other.registered());
	EXPECT_EQ(other.setup_calls, 0);

	auto &s = mk("ttyS", 0);
	register_console(&s.con);
	ASSERT_TRUE(s.registered());
	EXPECT_EQ(s.con.index, 1);
	EXPECT_EQ(s.setup_options, "9600");
	EXPECT_EQ(s.con.flags & (CON_ENABLED | CON_CONSDEV), CON_ENABLED | CON_CONSDEV);

	// A console of another unit does not match the entry.
	auto &s0 = mk("ttyS", 0, 0);
	register_console(&s0.con);
	EXPECT_FALSE(s0.registered());
}

TEST_F(Console, LastConsoleWordIsPreferred)
{
	char a[] = "ttyS0,115200", b[] = "tty0";
	console_setup(a);
	console_setup(b);
	auto &s = mk("ttyS", 0, -1, true);
	auto &t = mk("tty", 0, -1, true);
	register_console(&s.con);
	register_console(&t.con);
	auto v = listed();
	ASSERT_EQ(v.size(), 2u);
	EXPECT_EQ(v[0], &t.con);
	EXPECT_EQ(t.con.flags & (CON_ENABLED | CON_CONSDEV), CON_ENABLED | CON_CONSDEV);
	EXPECT_EQ(s.con.flags & (CON_ENABLED | CON_CONSDEV), CON_ENABLED);

	// Unregistering the head passes CON_CONSDEV on.
	EXPECT_EQ(unregister_console(&t.con), 0);
	EXPECT_TRUE(s.con.flags & CON_CONSDEV);
	EXPECT_EQ(unregister_console(&t.con), -ENODEV);
}

TEST_F(Console, RegisteringTwiceWarnsAndChangesNothing)
{
	auto &f = mk("fk", 0);
	register_console(&f.con);
	int warns = host_warn_count();
	register_console(&f.con);
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_EQ(listed().size(), 1u);
}

TEST_F(Console, BootConsoleAfterARealOneIsTooLate)
{
	auto &real = mk("real", 0, -1, true);
	auto &boot = mk("late", CON_BOOT);
	register_console(&real.con);
	uint64_t seq = prb_next_reserve_seq(prb);
	register_console(&boot.con);
	EXPECT_FALSE(boot.registered());
	EXPECT_TRUE(log_has(seq, "printk: Too late to register bootconsole late-1"));
}

TEST_F(Console, RealConsoleReplacesBootConsoles)
{
	auto &boot = mk("boot", CON_BOOT | CON_PRINTBUFFER);
	auto &real = mk("real", CON_PRINTBUFFER, -1, true);
	register_console(&boot.con);
	EXPECT_NE(boot.text().find("printk: legacy bootconsole [boot0] enabled\n"), std::string::npos);
	_printk("before the real console\n");
	register_console(&real.con);
	_printk("after the real console\n");

	EXPECT_FALSE(boot.registered());
	EXPECT_FALSE(boot_consoles_present);
	// The log went out on the boot console: the real one does not repeat it.
	EXPECT_FALSE(real.con.flags & CON_PRINTBUFFER);
	EXPECT_EQ(real.text().find("before the real console"), std::string::npos);
	EXPECT_NE(real.text().find("printk: legacy console [real0] enabled\n"), std::string::npos);
	EXPECT_NE(real.text().find("printk: legacy bootconsole [boot0] disabled\n"), std::string::npos);
	EXPECT_NE(real.text().find("after the real console\n"), std::string::npos);
	EXPECT_NE(boot.text().find("before the real console\n"), std::string::npos);
	EXPECT_EQ(boot.text().find("after the real console"), std::string::npos);
}

TEST_F(Console, KeepBootconKeepsThem)
{
	keep_bootcon = true;
	auto &boot = mk("boot", CON_BOOT | CON_PRINTBUFFER);
	auto &real = mk("real", 0, -1, true);
	register_console(&boot.con);
	_printk("before the real console\n");
	register_console(&real.con);
	_printk("after the real console\n");

	EXPECT_TRUE(boot.registered());
	EXPECT_TRUE(real.registered());
	EXPECT_EQ(real.text().find("before the real console"), std::string::npos);
	EXPECT_NE(real.text().find("after the real console\n"), std::string::npos);
	EXPECT_NE(boot.text().find("after the real console\n"), std::string::npos);
}

TEST_F(Console, SuppressedRecordsStillAdvance)
{
	auto &f = mk("fk", 0);
	register_console(&f.con);
	_printk(KERN_DEBUG "debug text\n");
	_printk(KERN_ERR "error text\n");
	EXPECT_EQ(f.text().find("debug text"), std::string::npos);
	EXPECT_NE(f.text().find("[    0.000000] error text\n"), std::string::npos);
	EXPECT_EQ(f.con.seq, prb_next_seq(prb));
}

TEST_F(Console, MissedRecordsAreAnnounced)
{
	static char text[1 << 10];
	static struct prb_desc descs[1 << 4];
	static struct printk_info infos[1 << 4];
	struct printk_ringbuffer small;
	prb_init(&small, text, 10, descs, 4, infos);
	struct printk_ringbuffer *saved = prb;
	prb = &small;

	// The console starts at record 0 of the small ring; nothing prints
	// while the lock is held, and 21 records overwrite the first 5.
	auto &f = mk("drop", CON_PRINTBUFFER);
	f.con.setup = nullptr; // set-up would take the console lock
	console_lock();
	register_console(&f.con);
	for (int i = 0; i < 20; i++)
		_printk("m%02d\n", i);
	EXPECT_EQ(f.text(), "");
	console_unlock();

	std::string out = f.text();
	EXPECT_EQ(out.substr(0, out.find('\n', 33) + 1), "** 5 printk messages dropped **\n[    0.000000] m04\n");
	EXPECT_NE(out.find("m19\n"), std::string::npos);
	EXPECT_EQ(f.con.dropped, 0u);
	unregister_console(&f.con);
	prb = saved;
}

TEST_F(Console, TwoThreadsThroughASlowConsole)
{
	auto &slow = mk("slow", 0);
	slow.write_delay_us = 20;
	register_console(&slow.con);
	const int per_thread = 200;
	auto writer = [&](int id) {
		host_set_cpu(id + 1);
		for (int i = 0; i < per_thread; i++)
			_printk("T%d-%d\n", id, i);
		host_set_cpu(0);
	};
	std::thread a(writer, 0), b(writer, 1);
	a.join();
	b.join();

	// Every line once, each thread's in order.
	std::string out = slow.text();
	for (int id = 0; id < 2; id++) {
		size_t last = 0;
		for (int i = 0; i < per_thread; i++) {
			std::string line = "] T" + std::to_string(id) + "-" + std::to_string(i) + "\n";
			size_t at = out.find(line);
			ASSERT_NE(at, std::string::npos) << line;
			EXPECT_EQ(out.find(line, at + 1), std::string::npos) << line;
			EXPECT_GE(at, last) << line;
			last = at;
		}
	}
	EXPECT_EQ(slow.con.seq, prb_next_seq(prb));
}

} // namespace

namespace {

TEST_F(Console, ForcingThePreferredConsole)
{
	char a_word[] = "ttyA0", b_word[] = "ttyB0";
	console_setup(a_word);
	console_setup(b_word);
	auto &a = mk("ttyA", 0, -1, true);
	auto &b = mk("ttyB", 0, -1, true);
	register_console(&a.con);
	register_console(&b.con);
	ASSERT_EQ(listed()[0], &b.con);

	console_list_lock();
	console_force_preferred_locked(&a.con);
	console_list_unlock();
	auto v = listed();
	ASSERT_EQ(v.size(), 2u);
	EXPECT_EQ(v[0], &a.con);
	EXPECT_TRUE(a.con.flags & CON_CONSDEV);
	EXPECT_FALSE(b.con.flags & CON_CONSDEV);
}

TEST_F(Console, BootWords)
{
	uint64_t seq = prb_next_reserve_seq(prb);
	EXPECT_EQ(keep_bootcon_setup(nullptr), 1);
	EXPECT_TRUE(keep_bootcon);
	EXPECT_EQ(ignore_loglevel_setup(nullptr), 1);
	EXPECT_TRUE(ignore_loglevel);
	ignore_loglevel = false;
	EXPECT_TRUE(log_has(seq, "printk: debug: skip boot console de-registration."));
	EXPECT_TRUE(log_has(seq, "printk: debug: ignoring loglevel setting."));

	struct {
		const char *word;
		int before, after;
	} formats[] = { { "syslog", 0, MSG_FORMAT_SYSLOG }, { "default", MSG_FORMAT_SYSLOG, 0 },
			{ "other", MSG_FORMAT_SYSLOG, MSG_FORMAT_SYSLOG }, { "other", 0, 0 } };
	for (const auto &f : formats) {
		console_msg_format = f.before;
		std::string w = f.word;
		EXPECT_EQ(console_msg_format_setup(w.data()), 1);
		EXPECT_EQ(console_msg_format, f.after) << f.word;
	}
	console_msg_format = 0;

	EXPECT_EQ(console_suspend_disable(nullptr), 1);
	EXPECT_FALSE(console_suspend_enabled);
	console_suspend_enabled = true;
}

// How new records reach the consoles, by printing priority and context.
TEST(FlushType, ByPriorityAndContext)
{
	enum prio { N, E, P };
	struct {
		prio p;
		bool nbcon, legacy, boot, deferred, threads, blocked, panic_allowed;
		bool atomic, offload, direct, loffload;
	} cases[] = {
		{ N, 0, 1, 0, 0, 0, 0, 0, /**/ 0, 0, 1, 0 },
		{ N, 0, 1, 0, 1, 0, 0, 0, /**/ 0, 0, 0, 1 },
		{ N, 0, 1, 0, 1, 0, 1, 0, /**/ 0, 0, 0, 0 },
		{ N, 1, 0, 0, 0, 1, 0, 0, /**/ 0, 1, 0, 0 },
		{ N, 1, 0, 0, 0, 0, 0, 0, /**/ 1, 0, 0, 0 },
		{ N, 1, 0, 0, 0, 1, 1, 0, /**/ 1, 0, 0, 0 },
		{ N, 1, 0, 1, 0, 1, 0, 0, /**/ 0, 0, 1, 0 },
		{ N, 0, 0, 0, 0, 0, 0, 0, /**/ 0, 0, 0, 0 },
		{ E, 1, 0, 0, 0, 1, 0, 0, /**/ 1, 0, 0, 0 },
		{ E, 0, 1, 0, 1, 0, 0, 0, /**/ 0, 0, 0, 1 },
		{ E, 0, 1, 0, 0, 0, 0, 0, /**/ 0, 0, 1, 0 },
		{ P, 0, 1, 0, 0, 0, 0, 0, /**/ 0, 0, 1, 0 },
		{ P, 0, 1, 0, 1, 0, 0, 0, /**/ 0, 0, 0, 0 },
		{ P, 1, 1, 0, 0, 1, 0, 0, /**/ 1, 0, 0, 0 },
		{ P, 1, 1, 0, 0, 1, 0, 1, /**/ 1, 0, 1, 0 },
	};
	int i = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(i++);
		nbcon_consoles_present = c.nbcon;
		legacy_consoles_present = c.legacy;
		boot_consoles_present = c.boot;
		printer_threads_running = c.threads;
		console_offload_blocked = c.blocked;
		legacy_panic_output_allowed = c.panic_allowed;
		if (c.p == E)
			nbcon_cpu_emergency_enter();
		if (c.p == P)
			host_set_panic(HOST_PANIC_THIS_CPU);
		EXPECT_EQ(nbcon_get_default_prio(),
			  c.p == N ? NBCON_PRIO_NORMAL : c.p == E ? NBCON_PRIO_EMERGENCY : NBCON_PRIO_PANIC);
		if (c.deferred)
			__printk_safe_enter();
		struct console_flush_type ft;
		printk_get_console_flush_type(&ft);
		if (c.deferred)
			__printk_safe_exit();
		host_set_panic(HOST_PANIC_NONE);
		if (c.p == E)
			nbcon_cpu_emergency_exit();
		EXPECT_EQ(ft.nbcon_atomic, c.atomic);
		EXPECT_EQ(ft.nbcon_offload, c.offload);
		EXPECT_EQ(ft.legacy_direct, c.direct);
		EXPECT_EQ(ft.legacy_offload, c.loffload);
	}
	nbcon_consoles_present = legacy_consoles_present = boot_consoles_present = false;
	printer_threads_running = console_offload_blocked = legacy_panic_output_allowed = false;
}

TEST(FlushType, EmergencyExitWithoutEntryChangesNothing)
{
	int warns = host_warn_count();
	nbcon_cpu_emergency_exit();
	EXPECT_EQ(host_warn_count(), warns + 1);
	EXPECT_EQ(nbcon_get_default_prio(), NBCON_PRIO_NORMAL);
	nbcon_cpu_emergency_enter();
	nbcon_cpu_emergency_enter();
	nbcon_cpu_emergency_exit();
	EXPECT_EQ(nbcon_get_default_prio(), NBCON_PRIO_EMERGENCY);
	nbcon_cpu_emergency_exit();
	EXPECT_EQ(nbcon_get_default_prio(), NBCON_PRIO_NORMAL);
}

} // namespace

namespace {

size_t count_of(const std::string &s, const std::string &what)
{
	size_t n = 0;
	for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
		n++;
	return n;
}

TEST_F(Console, SuspendAndResumeAll)
{
	system_state = SYSTEM_SCHEDULING; // flushing may wait
	auto &f = mk("fk", 0);
	register_console(&f.con);
	uint64_t seq = prb_next_reserve_seq(prb);

	console_suspend_all();
	EXPECT_TRUE(log_has(seq, "printk: Suspending console(s) (use no_console_suspend to debug)"));
	EXPECT_TRUE(f.con.flags & CON_SUSPENDED);
	EXPECT_TRUE(console_offload_blocked);
	_printk("while asleep\n");
	EXPECT_EQ(f.text().find("while asleep"), std::string::npos);
	console_resume_all();
	EXPECT_FALSE(f.con.flags & CON_SUSPENDED);
	EXPECT_FALSE(console_offload_blocked);
	EXPECT_NE(f.text().find("] while asleep\n"), std::string::npos);

	// "no_console_suspend": flushed and deferral blocked, but still printing.
	console_suspend_enabled = false;
	console_suspend_all();
	EXPECT_FALSE(f.con.flags & CON_SUSPENDED);
	EXPECT_TRUE(console_offload_blocked);
	_printk("still printing\n");
	EXPECT_NE(f.text().find("] still printing\n"), std::string::npos);
	console_resume_all();
	console_suspend_enabled = true;

	EXPECT_TRUE(pr_flush(100, false));
	system_state = SYSTEM_BOOTING;
	EXPECT_FALSE(pr_flush(100, false)); // nobody waits before the scheduler runs
}

TEST_F(Console, ReplayPrintsTheLogAgain)
{
	auto &f = mk("fk", 0);
	register_console(&f.con);
	_printk("replayed line\n");
	EXPECT_EQ(count_of(f.text(), "] replayed line\n"), 1u);
	console_try_replay_all();
	EXPECT_EQ(count_of(f.text(), "] replayed line\n"), 2u);
	EXPECT_EQ(f.con.seq, prb_next_seq(prb));

	// The console lock is busy: nothing happens.
	console_lock();
	console_try_replay_all();
	console_unlock();
	EXPECT_EQ(count_of(f.text(), "] replayed line\n"), 2u);
}

} // namespace
