// Storing messages as records and the text forms of records.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <thread>

#include <vorex/jiffies.h>
#include <vorex/preempt.h>

#include "host_shim.h"
#include "printk_fakes.h"

namespace {

// The sequence number the next message will get (the previous one must be
// finished: it ended with a newline).
uint64_t next_seq()
{
	return prb_next_reserve_seq(prb);
}

int emit(int facility, int level, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk_emit(facility, level, nullptr, fmt, ap);
	va_end(ap);
	return r;
}

TEST(PrintkStore, LevelPrefixesAndText)
{
	const std::string long_text(1500, 'x');
	struct {
		const char *fmt;
		const char *arg;
		int level;
		unsigned int flags;
		std::string text;
		int ret;
	} cases[] = {
		{ "\0013hello\n", nullptr, 3, LOG_NEWLINE, "hello", 5 },
		{ "plain\n", nullptr, 4, LOG_NEWLINE, "plain", 5 },
		// Only the first level prefix counts; all of them go.
		{ "\0013\0015first\n", nullptr, 3, LOG_NEWLINE, "first", 5 },
		// Any other character ends the prefix and stays in the text.
		{ "\001xkept\n", nullptr, 4, LOG_NEWLINE, "\001xkept", 6 },
		{ "\0016\n", nullptr, 6, LOG_NEWLINE, "", 0 },
		{ "\0012%s\n", "arg", 2, LOG_NEWLINE, "arg", 3 },
		// Without a newline the record stays open until the next one.
		{ "", nullptr, 4, 0, "", 0 },
		// One record holds 1023 bytes of text (the limit counts the terminator).
		{ "%s", long_text.c_str(), 4, 0, std::string(1023, 'x'), 1023 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text.substr(0, 16));
		uint64_t seq = next_seq();
		int ret = c.arg ? _printk(c.fmt, c.arg) : _printk(c.fmt, "");
		EXPECT_EQ(ret, c.ret);
		log_record r;
		if (!(c.flags & LOG_NEWLINE)) {
			// Still open: not readable until the next record is reserved.
			EXPECT_FALSE(read_record(prb, seq, &r) && r.seq == seq);
			_printk("\n");
		}
		ASSERT_TRUE(read_record(prb, seq, &r));
		EXPECT_EQ(r.seq, seq);
		EXPECT_EQ(r.level, c.level);
		EXPECT_EQ(r.flags, c.flags);
		EXPECT_EQ(r.facility, 0u);
		EXPECT_EQ(r.text, c.text);
		EXPECT_EQ(r.caller_id, 0u); // the initial task, PID 0
	}
}

TEST(PrintkStore, ForeignFacilityKeepsThePrefix)
{
	uint64_t seq = next_seq();
	EXPECT_EQ(emit(1, 6, "%s", "\0013user\n"), 6);
	log_record r;
	ASSERT_TRUE(read_record(prb, seq, &r));
	EXPECT_EQ(r.text, "\0013user");
	EXPECT_EQ(r.level, 6);
	EXPECT_EQ(r.facility, 1u);
}

TEST(PrintkStore, ForcedConsoleOutputIsMarked)
{
	uint64_t seq = next_seq();
	printk_force_console_enter();
	_printk(KERN_DEBUG "forced\n");
	printk_force_console_exit();
	_printk(KERN_DEBUG "normal\n");
	log_record r;
	ASSERT_TRUE(read_record(prb, seq, &r));
	EXPECT_EQ(r.flags, LOG_FORCE_CON | LOG_NEWLINE);
	ASSERT_TRUE(read_record(prb, seq + 1, &r));
	EXPECT_EQ(r.flags, LOG_NEWLINE);
}

TEST(PrintkStore, ContinuationJoinsTheSameCallersOpenRecord)
{
	uint64_t seq = next_seq();
	_printk(KERN_INFO "part1");
	EXPECT_EQ(_printk(KERN_CONT "part2"), 5);
	_printk(KERN_CONT "part3\n");
	log_record r;
	ASSERT_TRUE(read_record(prb, seq, &r));
	EXPECT_EQ(r.text, "part1part2part3");
	EXPECT_EQ(r.level, 6);
	EXPECT_EQ(r.flags, LOG_NEWLINE);
	EXPECT_EQ(next_seq(), seq + 1);

	// A finished record is not reopened.
	_printk(KERN_CONT "late\n");
	ASSERT_TRUE(read_record(prb, seq + 1, &r));
	EXPECT_EQ(r.text, "late");
	EXPECT_EQ(r.level, 4);
	EXPECT_EQ(r.flags, LOG_CONT | LOG_NEWLINE);
}

TEST(PrintkStore, ContinuationFromAnotherCallerIsARecordOfItsOwn)
{
	host_set_cpu(3);
	uint64_t seq = next_seq();
	_printk(KERN_INFO "open");
	// The same CPU in a hard interrupt is another caller.
	__preempt_count_add(HARDIRQ_OFFSET);
	_printk(KERN_CONT "other\n");
	__preempt_count_sub(HARDIRQ_OFFSET);
	log_record r;
	ASSERT_TRUE(read_record(prb, seq, &r));
	EXPECT_EQ(r.text, "open");
	EXPECT_EQ(r.level, 6);
	EXPECT_EQ(r.flags, 0u);
	EXPECT_EQ(r.caller_id, 0u);
	ASSERT_TRUE(read_record(prb, seq + 1, &r));
	EXPECT_EQ(r.text, "other");
	EXPECT_EQ(r.level, 4);
	EXPECT_EQ(r.caller_id, 0x80000003u);
	host_set_cpu(0);
}

TEST(PrintkStore, TimeStampFromTheLocalClock)
{
	host_set_clock(1500000000ull);
	uint64_t seq = next_seq();
	_printk("stamped\n");
	host_set_clock(0);
	struct printk_info info;
	ASSERT_TRUE(prb_read_valid_info(prb, seq, &info, nullptr));
	EXPECT_EQ(info.ts_nsec, 1500000000ull);
}

// The text form of one record, built in place in a buffer of `size` bytes.
std::string text_form(const char *text, size_t size, bool syslog, bool time, int level = 6, uint64_t ts = 0,
		      unsigned int facility = 0)
{
	struct printk_info info = {};
	info.level = level;
	info.facility = facility;
	info.ts_nsec = ts;
	info.text_len = strlen(text);
	std::vector<char> buf(size + 1, '#');
	memcpy(buf.data(), text, std::min(strlen(text), size));
	struct printk_record r;
	prb_rec_init_rd(&r, &info, buf.data(), size);
	size_t len = record_print_text(&r, syslog, time);
	EXPECT_EQ(buf[size], '#') << "wrote past the buffer";
	if (size)
		EXPECT_EQ(buf[len], '\0');
	return std::string(buf.data(), len);
}

TEST(PrintkText, PrefixesLinesAndCuts)
{
	struct {
		const char *text;
		size_t size;
		bool syslog, time;
		int level;
		uint64_t ts;
		unsigned int facility;
		const char *want;
	} cases[] = {
		{ "a\nb", 64, true, true, 6, 1500000000, 0, "<6>[    1.500000] a\n<6>[    1.500000] b\n" },
		{ "abc", 64, false, false, 6, 0, 0, "abc\n" },
		{ "abc", 64, true, false, 3, 0, 1, "<11>abc\n" },
		{ "x", 64, false, true, 6, 12345678901234ull, 0, "[12345.678901] x\n" },
		{ "", 64, false, true, 6, 0, 0, "[    0.000000] \n" },
		{ "a\n", 64, false, false, 6, 0, 0, "a\n\n" },
		// The second line does not fit: it is left out.
		{ "line1\nline2", 30, false, true, 6, 0, 0, "[    0.000000] line1\n" },
		// The rest is cut; its partial last line goes.
		{ "ab\ncdefgh", 8, false, false, 6, 0, 0, "ab\n" },
		// Not even the first line fits.
		{ "abcdefghij", 6, false, false, 6, 0, 0, "" },
		// Exactly fitting: text, newline, terminator.
		{ "abcd", 6, false, false, 6, 0, 0, "abcd\n" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.want);
		EXPECT_EQ(text_form(c.text, c.size, c.syslog, c.time, c.level, c.ts, c.facility), c.want);
	}
}

TEST(PrintkText, ExtendedForm)
{
	struct printk_info info = {};
	char buf[256];
	info.level = 6;
	info.seq = 12;
	info.ts_nsec = 1000000;
	size_t len = info_print_ext_header(buf, sizeof(buf), &info);
	EXPECT_EQ(std::string(buf, len), "6,12,1000,-;");
	info.flags = LOG_CONT;
	info.facility = 1;
	len = info_print_ext_header(buf, sizeof(buf), &info);
	EXPECT_EQ(std::string(buf, len), "14,12,1000,c;");

	char text[] = "\t\\a\x7f";
	len = msg_print_ext_body(buf, sizeof(buf), text, 4, nullptr);
	EXPECT_EQ(std::string(buf, len), "\\x09\\x5ca\\x7f\n");

	struct dev_printk_info dev = {};
	strcpy(dev.subsystem, "pci");
	strcpy(dev.device, "+pci:0000:00:01.0");
	char plain[] = "hi";
	len = msg_print_ext_body(buf, sizeof(buf), plain, 2, &dev);
	EXPECT_EQ(std::string(buf, len), "hi\n SUBSYSTEM=pci\n DEVICE=+pci:0000:00:01.0\n");

	// Cut, never past the buffer.
	memset(buf, '#', sizeof(buf));
	len = msg_print_ext_body(buf, 7, text, 4, nullptr);
	EXPECT_LE(len, 7u);
	EXPECT_EQ(buf[7], '#');
}

TEST(PrintkText, NextMessageFiltersByLevelUnlessForced)
{
	static struct printk_buffers pbufs;
	struct printk_message pmsg = { &pbufs };
	uint64_t seq = next_seq();
	_printk(KERN_DEBUG "quiet\n");
	printk_force_console_enter();
	_printk(KERN_DEBUG "loud\n");
	printk_force_console_exit();

	ASSERT_TRUE(printk_get_next_message(&pmsg, seq, false, true));
	EXPECT_EQ(pmsg.seq, seq);
	EXPECT_EQ(pmsg.outbuf_len, 0u);
	ASSERT_TRUE(printk_get_next_message(&pmsg, seq + 1, false, true));
	EXPECT_EQ(std::string(pbufs.outbuf, pmsg.outbuf_len), "[    0.000000] loud\n");

	ignore_loglevel = true;
	ASSERT_TRUE(printk_get_next_message(&pmsg, seq, false, true));
	EXPECT_EQ(std::string(pbufs.outbuf, pmsg.outbuf_len), "[    0.000000] quiet\n");
	ignore_loglevel = false;

	ASSERT_TRUE(printk_get_next_message(&pmsg, seq, true, false));
	EXPECT_EQ(std::string(pbufs.outbuf, pmsg.outbuf_len), "7," + std::to_string(seq) + ",0,-;quiet\n");
	EXPECT_EQ(pmsg.dropped, 0u);
}

TEST(PrintkText, DroppedNoticeIsPrependedAndCut)
{
	static struct printk_buffers pbufs;
	struct printk_message pmsg = { &pbufs };
	strcpy(pbufs.outbuf, "text\n");
	pmsg.outbuf_len = 5;
	console_prepend_dropped(&pmsg, 5);
	EXPECT_EQ(std::string(pbufs.outbuf, pmsg.outbuf_len), "** 5 printk messages dropped **\ntext\n");

	// A full buffer keeps the notice and as much text as fits in 2047 bytes.
	memset(pbufs.outbuf, 'y', sizeof(pbufs.outbuf));
	pbufs.outbuf[2047] = 0;
	pmsg.outbuf_len = 2047;
	console_prepend_dropped(&pmsg, 12);
	EXPECT_EQ(pmsg.outbuf_len, 2047u);
	EXPECT_EQ(strlen(pbufs.outbuf), 2047u);
	EXPECT_EQ(std::string(pbufs.outbuf, 33), "** 12 printk messages dropped **\n");
}

TEST(PrintkBootWords, LoglevelAndBooleans)
{
	int saved = console_loglevel;
	char six[] = "6", bad[] = "x";
	EXPECT_EQ(loglevel(six), 0);
	EXPECT_EQ(console_loglevel, 6);
	EXPECT_EQ(loglevel(bad), -EINVAL);
	EXPECT_EQ(loglevel(nullptr), -EINVAL);
	EXPECT_EQ(console_loglevel, 6);
	console_loglevel = saved;

	bool b = false;
	struct {
		const char *val;
		int ret;
		bool want;
	} cases[] = { { "1", 0, true }, { "N", 0, false }, { "y", 0, true }, { "0\n", 0, false },
		      { nullptr, 0, true }, { "yes", -EINVAL, true }, { "2", -EINVAL, true } };
	for (const auto &c : cases) {
		EXPECT_EQ(printk_param_set_bool(c.val, &b), c.ret) << (c.val ? c.val : "(none)");
		EXPECT_EQ(b, c.want) << (c.val ? c.val : "(none)");
	}
}

TEST(PrintkRatelimit, TimedRatelimit)
{
	unsigned long stamp = 0;
	jiffies = 1000;
	EXPECT_TRUE(printk_timed_ratelimit(&stamp, 100));
	EXPECT_EQ(stamp, 1000u);
	jiffies = 1010;
	EXPECT_FALSE(printk_timed_ratelimit(&stamp, 100));
	jiffies = 1011;
	EXPECT_TRUE(printk_timed_ratelimit(&stamp, 100));
	jiffies = 0;
}

} // namespace
