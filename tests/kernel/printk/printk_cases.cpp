// The kernel log on the real machine: records as stored, output to a
// memory console under the console lock.
#include <vorex/console.h>
#include <vorex/printk.h>
#include <vorex/sprintf.h>
#include <vorex/string.h>

#include "../../../kernel/printk/internal.h"
#include "../ktest.h"
#include "../ktest_console.h"

namespace {

struct read_back {
	struct printk_info info;
	char text[2048];
	bool ok;
};

// The record with sequence number seq, exactly.
void read_record(u64 seq, struct read_back *rb)
{
	struct printk_record r;

	prb_rec_init_rd(&r, &rb->info, rb->text, sizeof(rb->text) - 1);
	rb->ok = prb_read_valid(prb, seq, &r) && rb->info.seq == seq;
	if (rb->ok)
		rb->text[rb->info.text_len] = 0;
}

char long_text[1501];

} // namespace

KTEST(printk, records_read_back)
{
	static struct read_back rb;
	u64 seq = prb_next_reserve_seq(prb);

	KT_EXPECT_EQ(printk(KERN_ERR "ktest record %d\n", 1), 14);
	read_record(seq, &rb);
	KT_ASSERT(rb.ok);
	KT_EXPECT_EQ(rb.info.level, 3);
	KT_EXPECT_EQ(rb.info.flags, LOG_NEWLINE);
	KT_EXPECT_EQ(rb.info.facility, 0);
	KT_EXPECT_EQ(rb.info.caller_id, 0);
	KT_EXPECT(!strcmp(rb.text, "ktest record 1"));

	// A continuation joins the open record of the same caller.
	printk(KERN_INFO "ktest first half, ");
	printk(KERN_CONT "second half\n");
	read_record(seq + 1, &rb);
	KT_ASSERT(rb.ok);
	KT_EXPECT_EQ(rb.info.level, 6);
	KT_EXPECT_EQ(rb.info.flags, LOG_NEWLINE);
	KT_EXPECT(!strcmp(rb.text, "ktest first half, second half"));
	KT_EXPECT_EQ(prb_next_reserve_seq(prb), seq + 2);

	// 1500 bytes are kept as 1023: the record limit counts the terminator.
	memset(long_text, 'L', 1500);
	KT_EXPECT_EQ(printk("%s\n", long_text), 1023);
	printk("\n");
	read_record(seq + 2, &rb);
	KT_ASSERT(rb.ok);
	KT_EXPECT_EQ(rb.info.text_len, 1023);
	KT_EXPECT_EQ(rb.info.level, 4);
	// The newline was cut off with the rest: the record stayed open.
	KT_EXPECT_EQ(rb.info.flags, 0);
	KT_EXPECT(rb.text[0] == 'L' && rb.text[1022] == 'L');
}

KTEST(printk, forced_records_pass_the_level_filter)
{
	static char buf[512];
	static struct ktest_console kc;
	ktest_console_init(&kc, "ktestforce", 0, buf, sizeof(buf) - 1);
	register_console(&kc.con);
	ktest_console_clear(&kc);

	printk(KERN_DEBUG "ktest quiet debug line\n");
	printk_force_console_enter();
	printk(KERN_DEBUG "ktest forced debug line\n");
	printk_force_console_exit();
	unregister_console(&kc.con);

	KT_EXPECT(!ktest_console_find(&kc, "ktest quiet debug line"));
	KT_EXPECT(ktest_console_find(&kc, "] ktest forced debug line\n"));
}

// 5000 records while the console lock is held: the ring keeps the newest
// ones, and the console announces exactly how many it missed before the
// first one it still gets.
KTEST(printk, missed_records_are_counted)
{
	static char buf[256];
	static struct ktest_console kc;
	ktest_console_init(&kc, "ktestdrop", 0, buf, sizeof(buf) - 1);
	register_console(&kc.con);

	console_lock();
	u64 start = kc.con.seq;
	ktest_console_clear(&kc);
	for (int i = 0; i < 5000; i++)
		printk("r%d\n", i);
	u64 first = prb_first_valid_seq(prb);
	u64 end = prb_next_seq(prb);
	KT_EXPECT_EQ(kc.writes, 0);
	console_unlock();
	unregister_console(&kc.con);

	KT_ASSERT(first > start);
	char want[64];
	scnprintf(want, sizeof(want), "** %llu printk messages dropped **\n[",
		  (unsigned long long)(first - start));
	KT_EXPECT(!memcmp(buf, want, strlen(want)));
	// Every record still in the ring printed once ("disabled" came after).
	KT_EXPECT_EQ(kc.writes, end - first + 1);
	KT_EXPECT(ktest_console_find(&kc, "] r"));
}
