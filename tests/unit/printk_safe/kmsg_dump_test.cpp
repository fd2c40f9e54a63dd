// Kernel-log dumpers: registration, which dumpers a reason reaches, and the
// dumper's reading interface over a small ring filled directly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_shim.h"

#include <vorex/errno.h>
#include <vorex/kmsg_dump.h>
#include <vorex/printk.h>

#include "../../../kernel/printk/internal.h"

namespace {

struct Ring {
	prb_desc descs[16];
	printk_info infos[16];
	alignas(8) char text[2048];
	printk_ringbuffer rb;
	Ring() { prb_init(&rb, text, 11, descs, 4, infos); }
};

void put(Ring &r, const std::string &s, int level = 6, u64 ts = 0)
{
	prb_reserved_entry e;
	printk_record rec;
	prb_rec_init_wr(&rec, s.size());
	ASSERT_TRUE(prb_reserve(&e, &r.rb, &rec));
	if (!s.empty())
		memcpy(rec.text_buf, s.data(), s.size());
	rec.info->text_len = s.size();
	rec.info->level = level;
	rec.info->ts_nsec = ts;
	rec.info->flags = LOG_NEWLINE;
	prb_final_commit(&e);
}

class KmsgDump : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_prb = prb;
		saved_time = printk_time_prefix;
		prb = &ring.rb;
		printk_time_prefix = false;
		latched_seq_write(&clear_seq, 0);
		always_kmsg_dump = false;
	}
	void TearDown() override
	{
		prb = saved_prb;
		printk_time_prefix = saved_time;
		latched_seq_write(&clear_seq, 0);
		always_kmsg_dump = false;
	}
	Ring ring;
	printk_ringbuffer *saved_prb;
	bool saved_time;
};

struct Recorder {
	kmsg_dumper d;
	std::vector<std::string> *log;
	const char *name;
};

std::vector<std::string> calls;

void record_dump(kmsg_dumper *dumper, kmsg_dump_detail *detail)
{
	Recorder *r = reinterpret_cast<Recorder *>(dumper);
	calls.push_back(std::string(r->name) + ":" + kmsg_dump_reason_str(detail->reason) + ":" +
			(detail->description ? detail->description : "-"));
}

TEST_F(KmsgDump, RegistrationErrors)
{
	kmsg_dumper none = {};
	EXPECT_EQ(kmsg_dump_register(&none), -EINVAL);

	Recorder a = {{}, &calls, "a"};
	a.d.dump = record_dump;
	EXPECT_EQ(kmsg_dump_register(&a.d), 0);
	EXPECT_EQ(kmsg_dump_register(&a.d), -EBUSY);
	EXPECT_EQ(kmsg_dump_unregister(&a.d), 0);
	EXPECT_EQ(kmsg_dump_unregister(&a.d), -EINVAL);
	EXPECT_EQ(kmsg_dump_unregister(&none), -EINVAL);
}

TEST_F(KmsgDump, ReasonsReachDumpersUpToTheirLimit)
{
	Recorder dflt = {{}, &calls, "dflt"}, emerg = {{}, &calls, "emerg"}, all = {{}, &calls, "all"};
	dflt.d.dump = emerg.d.dump = all.d.dump = record_dump;
	emerg.d.max_reason = KMSG_DUMP_EMERG;
	all.d.max_reason = KMSG_DUMP_MAX;
	ASSERT_EQ(kmsg_dump_register(&dflt.d), 0);
	ASSERT_EQ(kmsg_dump_register(&emerg.d), 0);
	ASSERT_EQ(kmsg_dump_register(&all.d), 0);

	struct {
		bool always;
		kmsg_dump_reason reason;
		std::vector<std::string> expect;
	} cases[] = {
		{false, KMSG_DUMP_PANIC, {"dflt:Panic:why", "emerg:Panic:why", "all:Panic:why"}},
		{false, KMSG_DUMP_OOPS, {"dflt:Oops:why", "emerg:Oops:why", "all:Oops:why"}},
		{false, KMSG_DUMP_EMERG, {"emerg:Emergency:why", "all:Emergency:why"}},
		{false, KMSG_DUMP_SHUTDOWN, {"all:Shutdown:why"}},
		{true, KMSG_DUMP_EMERG, {"dflt:Emergency:why", "emerg:Emergency:why", "all:Emergency:why"}},
		{true, KMSG_DUMP_SHUTDOWN, {"dflt:Shutdown:why", "all:Shutdown:why"}},
	};
	for (auto &c : cases) {
		calls.clear();
		always_kmsg_dump = c.always;
		kmsg_dump_desc(c.reason, "why");
		EXPECT_EQ(calls, c.expect) << c.reason << " always=" << c.always;
	}

	calls.clear();
	ASSERT_EQ(kmsg_dump_unregister(&emerg.d), 0);
	kmsg_dump_desc(KMSG_DUMP_PANIC, nullptr);
	EXPECT_EQ(calls, (std::vector<std::string>{"dflt:Panic:-", "all:Panic:-"}));
	kmsg_dump_unregister(&dflt.d);
	kmsg_dump_unregister(&all.d);

	EXPECT_STREQ(kmsg_dump_reason_str(KMSG_DUMP_UNDEF), "Unknown");
	EXPECT_STREQ(kmsg_dump_reason_str(KMSG_DUMP_MAX), "Unknown");
}

TEST_F(KmsgDump, AlwaysKmsgDumpWord)
{
	struct {
		const char *val;
		int taken;
		bool result;
	} cases[] = {{"1", 1, true}, {"0", 1, false}, {"Y", 1, true}, {"n", 1, false}, {"on", 1, true},
		     {"off", 1, false}, {"", 1, true}, {nullptr, 1, true}, {"yes", 1, true}, {"2", 0, false}, {"x", 0, false}};
	for (auto &c : cases) {
		always_kmsg_dump = false;
		char buf[8] = {};
		if (c.val)
			strcpy(buf, c.val);
		EXPECT_EQ(always_kmsg_dump_param(c.val ? buf : nullptr), c.taken) << (c.val ? c.val : "(none)");
		EXPECT_EQ(always_kmsg_dump, c.result) << (c.val ? c.val : "(none)");
	}
}

std::vector<std::string> all_lines(kmsg_dump_iter *it, bool syslog)
{
	std::vector<std::string> out;
	char line[64];
	size_t len = 99;
	while (kmsg_dump_get_line(it, syslog, line, sizeof(line), &len)) {
		EXPECT_EQ(strlen(line), len);
		out.push_back(std::string(line, len));
	}
	EXPECT_EQ(len, 0u);
	return out;
}

TEST_F(KmsgDump, GetLineWalksFromClearPosition)
{
	put(ring, "one");
	put(ring, "two\nlines", 3, 1500000000);
	put(ring, "three");

	kmsg_dump_iter it;
	kmsg_dump_rewind(&it);
	EXPECT_EQ(it.cur_seq, 0u);
	EXPECT_EQ(it.next_seq, 3u);
	EXPECT_EQ(all_lines(&it, false), (std::vector<std::string>{"one\n", "two\nlines\n", "three\n"}));

	// The size alone: text + newline + one prefix per line.
	printk_time_prefix = true;
	latched_seq_write(&clear_seq, 1);
	kmsg_dump_rewind(&it);
	size_t len = 0;
	ASSERT_TRUE(kmsg_dump_get_line(&it, true, nullptr, 0, &len));
	EXPECT_EQ(len, 9 + 1 + 2 * strlen("<3>[    1.500000] "));
	kmsg_dump_rewind(&it);
	EXPECT_EQ(all_lines(&it, true), (std::vector<std::string>{"<3>[    1.500000] two\n<3>[    1.500000] lines\n",
								  "<6>[    0.000000] three\n"}));

	// A position behind the clear position is raised to it.
	it.cur_seq = 0;
	latched_seq_write(&clear_seq, 2);
	printk_time_prefix = false;
	EXPECT_EQ(all_lines(&it, false), (std::vector<std::string>{"three\n"}));
}

// Repeated calls return ever older chunks, each the newest records that fit.
TEST_F(KmsgDump, GetBufferReturnsNewestThatFit)
{
	for (int i = 0; i < 10; i++)
		put(ring, "rec" + std::to_string(i)); // 5 bytes each in text form

	struct {
		size_t size;
		std::vector<std::string> chunks;
	} cases[] = {
		{16, {"rec7\nrec8\nrec9\n", "rec4\nrec5\nrec6\n", "rec1\nrec2\nrec3\n", "rec0\n"}},
		{15, {"rec8\nrec9\n", "rec6\nrec7\n", "rec4\nrec5\n", "rec2\nrec3\n", "rec0\nrec1\n"}},
		{100, {"rec0\nrec1\nrec2\nrec3\nrec4\nrec5\nrec6\nrec7\nrec8\nrec9\n"}},
	};
	for (auto &c : cases) {
		kmsg_dump_iter it;
		kmsg_dump_rewind(&it);
		std::vector<char> buf(c.size);
		std::vector<std::string> got;
		size_t len;
		while (kmsg_dump_get_buffer(&it, false, buf.data(), c.size, &len)) {
			EXPECT_LT(len, c.size);
			got.push_back(std::string(buf.data(), len));
		}
		EXPECT_EQ(len, 0u);
		EXPECT_EQ(got, c.chunks) << c.size;
	}

	kmsg_dump_iter it;
	kmsg_dump_rewind(&it);
	size_t len = 7;
	char b[8];
	EXPECT_FALSE(kmsg_dump_get_buffer(&it, false, nullptr, 8, &len));
	EXPECT_EQ(len, 0u);
	len = 7;
	EXPECT_FALSE(kmsg_dump_get_buffer(&it, false, b, 0, &len));
	EXPECT_EQ(len, 0u);
}

// Records gone from the ring are skipped, not returned as holes.
TEST_F(KmsgDump, GetBufferStartsAtOldestRecordLeft)
{
	for (int i = 0; i < 30; i++)
		put(ring, "r" + std::to_string(i));
	kmsg_dump_iter it;
	kmsg_dump_rewind(&it);
	char buf[256];
	size_t len;
	ASSERT_TRUE(kmsg_dump_get_buffer(&it, false, buf, sizeof(buf), &len));
	std::string s(buf, len);
	EXPECT_EQ(s.substr(0, 4), "r14\n") << s;
	EXPECT_EQ(s.substr(s.size() - 4), "r29\n");
	EXPECT_EQ(it.next_seq, 14u);
	EXPECT_FALSE(kmsg_dump_get_buffer(&it, false, buf, sizeof(buf), &len));
}

} // namespace
