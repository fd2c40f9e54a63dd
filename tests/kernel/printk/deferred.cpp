// Deferred console output and reader wake-ups on the real machine: the
// record is stored at once, printed and the readers woken by one run of
// the CPU's IRQ work; nothing is printed from inside a printk-safe section;
// a dumper reads the boot log.
#include <asm/irqflags.h>
#include <vorex/console.h>
#include <vorex/kmsg_dump.h>
#include <vorex/printk.h>
#include <vorex/string.h>
#include <vorex/wait.h>

#include "../../../kernel/printk/internal.h"
#include "ktest.h"
#include "ktest_console.h"

static char deferred_buf[4096];
static struct ktest_console deferred_con;
static int reader_wakes;

static int count_wake(struct wait_queue_entry *, unsigned int, int, void *)
{
	reader_wakes++;
	return 1;
}

static void deferred_console_on(void)
{
	static bool registered;

	if (!registered) {
		ktest_console_init(&deferred_con, "kdefer", 0, deferred_buf, sizeof(deferred_buf));
		register_console(&deferred_con.con);
		registered = true;
	}
	ktest_console_clear(&deferred_con);
}

KTEST(printk, deferred_output_runs_once)
{
	struct wait_queue_entry reader = {};
	unsigned long writes;

	deferred_console_on();
	reader.func = count_wake;
	list_add_tail(&reader.entry, &log_readers_wait.head);
	reader_wakes = 0;
	writes = deferred_con.writes;

	printk_deferred(KERN_ERR "deferred marker one\n");

	list_del(&reader.entry);
	KT_EXPECT(ktest_console_find(&deferred_con, "deferred marker one"));
	KT_EXPECT_EQ(deferred_con.writes - writes, 1);
	KT_EXPECT_EQ(reader_wakes, 1);
}

KTEST(printk, safe_section_holds_console_output)
{
	unsigned long flags;

	deferred_console_on();
	local_irq_save(flags);
	__printk_safe_enter();
	KT_EXPECT(is_printk_legacy_deferred());
	printk(KERN_ERR "deferred marker two\n");
	bool early = ktest_console_find(&deferred_con, "deferred marker two");
	__printk_safe_exit();
	local_irq_restore(flags);

	KT_EXPECT(!early);
	KT_EXPECT(ktest_console_find(&deferred_con, "deferred marker two"));
}

static bool dumper_found_cmdline;
static bool dumper_buffer_ok;
static enum kmsg_dump_reason dumper_reason;

static void boot_log_dump(struct kmsg_dumper *dumper, struct kmsg_dump_detail *detail)
{
	static char line[256], buf[512];
	struct kmsg_dump_iter iter;
	size_t len;

	dumper_reason = detail->reason;
	kmsg_dump_rewind(&iter);
	while (kmsg_dump_get_line(&iter, false, line, sizeof(line), &len))
		if (strstr(line, "] Kernel command line: ") && line[len - 1] == '\n')
			dumper_found_cmdline = true;

	kmsg_dump_rewind(&iter);
	dumper_buffer_ok = kmsg_dump_get_buffer(&iter, true, buf, sizeof(buf), &len) && len > 0 && len < sizeof(buf) &&
			   buf[0] == '<' && buf[len - 1] == '\n' && strlen(buf) == len;
}

// A dumper walks the real boot log through both reading calls.
KTEST(printk, dumper_reads_boot_log)
{
	static struct kmsg_dumper dumper;

	dumper.dump = boot_log_dump;
	KT_ASSERT(kmsg_dump_register(&dumper) == 0);
	kmsg_dump_desc(KMSG_DUMP_OOPS, "ktest");
	KT_EXPECT_EQ(kmsg_dump_unregister(&dumper), 0);
	KT_EXPECT_EQ(dumper_reason, KMSG_DUMP_OOPS);
	KT_EXPECT(dumper_found_cmdline);
	KT_EXPECT(dumper_buffer_ok);
}
