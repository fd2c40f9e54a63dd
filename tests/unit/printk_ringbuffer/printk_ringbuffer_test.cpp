// Kernel-log ring buffer on small rings: placement in the text ring,
// failures, extension of the newest record, readers skipping what was
// overwritten or lost, and writers and readers on threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host_shim.h"

#include "../../../kernel/printk/printk_ringbuffer.h"

namespace {

struct Ring {
	std::vector<prb_desc> descs;
	std::vector<printk_info> infos;
	std::vector<char> text;
	printk_ringbuffer rb;

	Ring(unsigned descbits, unsigned textbits)
		: descs(1u << descbits), infos(1u << descbits), text(1u << textbits)
	{
		prb_init(&rb, text.data(), textbits, descs.data(), descbits, infos.data());
	}

	long fails() { return rb.fail.counter; }
	unsigned long head_lpos() { return rb.text_data_ring.head_lpos.counter; }
	// Offset of a text pointer in the text array.
	long off(const char *p) { return p - text.data(); }
	unsigned long word_at(size_t off)
	{
		unsigned long v;
		memcpy(&v, &text[off], sizeof(v));
		return v;
	}
};

enum class Commit { Final, Open, Hold };

// Ends a filled reservation as asked; Hold hands the entry back through held.
static bool finish(prb_reserved_entry &e, Commit how, prb_reserved_entry *held)
{
	if (how == Commit::Final)
		prb_final_commit(&e);
	else if (how == Commit::Open)
		prb_commit(&e);
	if (held)
		*held = e;
	return true;
}

// Reserve and fill one record; Hold leaves it reserved (the entry is returned).
bool put(Ring &r, const std::string &s, Commit how = Commit::Final, u32 caller = 1, prb_reserved_entry *held = nullptr,
	 printk_record *rec_out = nullptr)
{
	prb_reserved_entry e;
	printk_record rec;
	prb_rec_init_wr(&rec, s.size());
	if (!prb_reserve(&e, &r.rb, &rec))
		return false;
	if (!s.empty())
		memcpy(rec.text_buf, s.data(), s.size());
	rec.info->text_len = s.size();
	rec.info->caller_id = caller;
	if (rec_out)
		*rec_out = rec;
	return finish(e, how, held);
}

struct Got {
	bool ok;
	u64 seq;
	std::string text;
};

Got get(Ring &r, u64 seq)
{
	printk_info info;
	char buf[512];
	printk_record rec;
	prb_rec_init_rd(&rec, &info, buf, sizeof(buf));
	if (!prb_read_valid(&r.rb, seq, &rec))
		return {false, 0, ""};
	return {true, info.seq, std::string(buf, info.text_len)};
}

class RingBuffer : public ::testing::Test {
protected:
	void SetUp() override
	{
		warns = host_warn_count();
		host_set_panic(HOST_PANIC_NONE);
	}
	// No consistency check may fire on any path these tests take.
	void TearDown() override
	{
		EXPECT_EQ(host_warn_count(), warns);
		host_set_panic(HOST_PANIC_NONE);
	}
	int warns;
};

// The statically laid-out boot ring starts exactly as an initialised one.
TEST_F(RingBuffer, StaticRingMatchesInitialisedRing)
{
	EXPECT_EQ(prb, &printk_rb_static);
	EXPECT_EQ(DESC0_ID(12), 4294963199UL);
	EXPECT_EQ(printk_rb_static.desc_ring.count_bits, 12u);
	EXPECT_EQ(printk_rb_static.text_data_ring.size_bits, 17u);
	EXPECT_EQ(printk_rb_static.text_data_ring.data, __log_buf);

	Ring r(12, 17);
	EXPECT_EQ(0, memcmp(r.descs.data(), printk_rb_static.desc_ring.descs, 4096 * sizeof(prb_desc)));
	EXPECT_EQ(0, memcmp(r.infos.data(), printk_rb_static.desc_ring.infos, 4096 * sizeof(printk_info)));
	EXPECT_EQ(r.rb.desc_ring.head_id.counter, printk_rb_static.desc_ring.head_id.counter);
	EXPECT_EQ(r.rb.desc_ring.tail_id.counter, printk_rb_static.desc_ring.tail_id.counter);
	EXPECT_EQ(r.rb.text_data_ring.head_lpos.counter, printk_rb_static.text_data_ring.head_lpos.counter);
	EXPECT_EQ(r.rb.text_data_ring.tail_lpos.counter, printk_rb_static.text_data_ring.tail_lpos.counter);
	EXPECT_EQ(printk_rb_static.text_data_ring.head_lpos.counter, -131072);
	EXPECT_EQ(r.infos[0].seq, (u64)-4096);
}

TEST_F(RingBuffer, FreshRingAndFirstRecord)
{
	Ring r(4, 10);
	EXPECT_FALSE(get(r, 0).ok);
	EXPECT_EQ(prb_first_valid_seq(&r.rb), 0u);
	EXPECT_EQ(prb_next_reserve_seq(&r.rb), 0u);
	EXPECT_EQ(prb_next_seq(&r.rb), 0u);

	prb_reserved_entry e;
	printk_record rec;
	ASSERT_TRUE(put(r, "abc", Commit::Hold, 1, &e, &rec));
	EXPECT_EQ(rec.info, &r.infos[0]);
	EXPECT_EQ(rec.info->seq, 0u);
	EXPECT_EQ(rec.info->ts_nsec, 0u);
	EXPECT_EQ(prb_record_text_space(&e), 16u); // id word + 3 bytes, padded to 8
	EXPECT_EQ(r.off(rec.text_buf), 8);
	EXPECT_EQ(r.word_at(0), e.id);
	EXPECT_EQ(prb_next_reserve_seq(&r.rb), 1u);
	EXPECT_FALSE(get(r, 0).ok); // reserved records are invisible

	prb_final_commit(&e);
	Got g = get(r, 0);
	EXPECT_TRUE(g.ok);
	EXPECT_EQ(g.seq, 0u);
	EXPECT_EQ(g.text, "abc");
	EXPECT_EQ(prb_next_seq(&r.rb), 1u);
	EXPECT_EQ(prb_first_valid_seq(&r.rb), 0u);
}

TEST_F(RingBuffer, EmptyTextTakesNoSpace)
{
	Ring r(4, 10);
	prb_reserved_entry e;
	printk_record rec;
	unsigned long head = r.head_lpos();
	ASSERT_TRUE(put(r, "", Commit::Hold, 1, &e, &rec));
	EXPECT_EQ(rec.text_buf, nullptr);
	EXPECT_EQ(prb_record_text_space(&e), 0u);
	prb_final_commit(&e);
	prb_desc &d = r.descs[0];
	EXPECT_EQ(d.text_blk_lpos.begin, EMPTY_LINE_LPOS);
	EXPECT_EQ(d.text_blk_lpos.next, EMPTY_LINE_LPOS);
	EXPECT_EQ(r.head_lpos(), head);

	printk_info info;
	unsigned int lines = 0;
	ASSERT_TRUE(prb_read_valid_info(&r.rb, 0, &info, &lines));
	EXPECT_EQ(info.text_len, 0);
	EXPECT_EQ(lines, 1u);
	Got g = get(r, 0);
	EXPECT_TRUE(g.ok);
	EXPECT_EQ(g.text, "");
}

// No block may take more than half of the text ring; that refusal is not counted.
TEST_F(RingBuffer, HalfRingLimit)
{
	struct {
		unsigned size;
		bool ok;
	} cases[] = {{120, true}, {113, true}, {121, false}, {1000, false}, {0xffffffffu, false}};
	for (auto c : cases) {
		Ring r(4, 8); // 256 bytes: blocks up to 128
		prb_reserved_entry e;
		printk_record rec;
		prb_rec_init_wr(&rec, c.size);
		ASSERT_EQ(prb_reserve(&e, &r.rb, &rec), c.ok) << c.size;
		if (c.ok) {
			EXPECT_EQ(prb_record_text_space(&e), 128u);
			prb_final_commit(&e);
			EXPECT_TRUE(get(r, 0).ok);
		} else {
			EXPECT_EQ(rec.info, nullptr);
			EXPECT_EQ(rec.text_buf, nullptr);
			EXPECT_EQ(rec.text_buf_size, 0u);
			EXPECT_EQ(prb_next_reserve_seq(&r.rb), 0u) << "a refused record takes no sequence number";
		}
		EXPECT_EQ(r.fails(), 0) << c.size;
	}
}

// Blocks are never split: one that would cross the end of the array goes to
// offset 0 and the unused end bytes count as its space.
TEST_F(RingBuffer, WrappingBlockPlacement)
{
	struct {
		std::vector<unsigned> before; // text sizes written first
		unsigned size;
		long text_off;
		unsigned space;
	} cases[] = {
		{{24, 24, 24}, 16, 104, 24},       // fits before the end
		{{32, 32, 32}, 32, 8, 8 + 40},     // 120 + 40 crosses: moved, 8 end bytes lost
		{{24, 24, 24, 16}, 1, 8, 8 + 16},  // from 120: even a small block moves
		{{24, 24, 24}, 24, 8, 32 + 32},    // ends exactly at the end: counts as wrapping
		{{56, 56}, 56, 8, 64 + 64},        // the array start is free once the first block goes
	};
	for (auto &c : cases) {
		Ring r(4, 7); // 128 bytes
		for (unsigned s : c.before)
			ASSERT_TRUE(put(r, std::string(s, 'p')));
		std::string t(c.size, 'q');
		for (unsigned i = 0; i < c.size; i++)
			t[i] = 'a' + i % 26;
		prb_reserved_entry e;
		printk_record rec;
		ASSERT_TRUE(put(r, t, Commit::Hold, 1, &e, &rec)) << c.size;
		EXPECT_EQ(r.off(rec.text_buf), c.text_off) << c.size;
		EXPECT_EQ(prb_record_text_space(&e), c.space) << c.size;
		EXPECT_EQ(r.word_at(c.text_off - 8), e.id);
		prb_final_commit(&e);
		Got g = get(r, c.before.size());
		EXPECT_TRUE(g.ok);
		EXPECT_EQ(g.seq, c.before.size());
		EXPECT_EQ(g.text, t);
	}
}

// Overwritten records: a reader asking for one gets the oldest that is left.
TEST_F(RingBuffer, ReadersSkipOverwrittenRecords)
{
	// Descriptors run out first: the oldest descriptors are recycled.
	Ring r(3, 10);
	for (int i = 0; i < 20; i++)
		ASSERT_TRUE(put(r, "rec " + std::to_string(i)));
	Got g = get(r, 0);
	EXPECT_TRUE(g.ok);
	EXPECT_EQ(g.seq, 12u); // the 8 newest remain
	EXPECT_EQ(g.text, "rec 12");
	EXPECT_EQ(prb_first_valid_seq(&r.rb), 12u);
	EXPECT_EQ(prb_next_seq(&r.rb), 20u);
	EXPECT_EQ(prb_next_reserve_seq(&r.rb), 20u);
	EXPECT_EQ(get(r, 19).text, "rec 19");
	EXPECT_FALSE(get(r, 20).ok);

	// Text runs out first: old records keep their descriptors but read as lost.
	Ring t(4, 7);
	for (int i = 0; i < 10; i++)
		ASSERT_TRUE(put(t, std::string(24, 'a' + i)));
	g = get(t, 0);
	EXPECT_TRUE(g.ok);
	// 4 blocks of 32 bytes fit, but one ending exactly at the array end
	// counts as wrapping and goes to the start: only 3 remain.
	EXPECT_EQ(g.seq, 7u);
	EXPECT_EQ(g.text, std::string(24, 'h'));
	EXPECT_EQ(prb_first_valid_seq(&t.rb), 7u);
	EXPECT_EQ(prb_next_seq(&t.rb), 10u);
	EXPECT_EQ(t.fails(), 0);
}

// Only a descriptor shortage fails a reservation for good and is counted.
TEST_F(RingBuffer, DescriptorShortageFails)
{
	Ring r(2, 10); // 4 descriptors
	prb_reserved_entry a;
	ASSERT_TRUE(put(r, "A", Commit::Hold, 1, &a));
	ASSERT_TRUE(put(r, "B"));
	ASSERT_TRUE(put(r, "C"));
	// The slot after the tail holds A, still reserved: the tail cannot move.
	printk_record rec;
	prb_reserved_entry e;
	prb_rec_init_wr(&rec, 1);
	EXPECT_FALSE(prb_reserve(&e, &r.rb, &rec));
	EXPECT_EQ(rec.info, nullptr);
	EXPECT_EQ(rec.text_buf, nullptr);
	EXPECT_EQ(r.fails(), 1);
	EXPECT_EQ(prb_next_reserve_seq(&r.rb), 3u);
	// Committed behind newer records, A is finalized at once: the tail moves
	// and D gets the next number.
	prb_commit(&a);
	ASSERT_TRUE(put(r, "D"));
	EXPECT_EQ(get(r, 0).text, "A");
	EXPECT_EQ(get(r, 3).text, "D");
	EXPECT_EQ(r.fails(), 1);
}

// When only the text cannot be placed, the record exists without text: it
// takes its number, readers skip it, and nothing is counted as failed.
TEST_F(RingBuffer, TextShortageLeavesLostRecord)
{
	Ring r(4, 7);
	prb_reserved_entry a;
	ASSERT_TRUE(put(r, std::string(56, 'A'), Commit::Hold, 1, &a)); // [0, 64)
	ASSERT_TRUE(put(r, std::string(16, 'B')));                      // [64, 88)
	ASSERT_TRUE(put(r, std::string(24, 'C')));                      // [88, 120)
	EXPECT_FALSE(put(r, std::string(24, 'D'))); // would need A's block
	EXPECT_EQ(r.fails(), 0);
	EXPECT_EQ(prb_next_reserve_seq(&r.rb), 4u);
	EXPECT_EQ(r.descs[3].text_blk_lpos.begin, FAILED_LPOS);
	EXPECT_EQ(r.descs[3].text_blk_lpos.next, FAILED_LPOS);
	prb_final_commit(&a);
	EXPECT_EQ(get(r, 0).text, std::string(56, 'A'));
	EXPECT_FALSE(get(r, 3).ok) << "nothing readable from the lost record on";
	ASSERT_TRUE(put(r, "E"));
	Got g = get(r, 3);
	EXPECT_TRUE(g.ok);
	EXPECT_EQ(g.seq, 4u);
	EXPECT_EQ(g.text, "E");
	EXPECT_EQ(prb_next_seq(&r.rb), 5u);
}

// A record committed without finalizing stays invisible until the next one is reserved.
TEST_F(RingBuffer, CommitFinalizesOnNextReservation)
{
	Ring r(4, 10);
	ASSERT_TRUE(put(r, "first", Commit::Open));
	EXPECT_FALSE(get(r, 0).ok);
	EXPECT_EQ(prb_next_seq(&r.rb), 0u);
	EXPECT_EQ(prb_next_reserve_seq(&r.rb), 1u);

	prb_reserved_entry e;
	ASSERT_TRUE(put(r, "second", Commit::Hold, 1, &e));
	EXPECT_EQ(get(r, 0).text, "first");
	EXPECT_EQ(r.rb.desc_ring.last_finalized_seq.counter, 0);
	EXPECT_EQ(prb_next_seq(&r.rb), 1u);
	// Committing behind a newer reservation finalizes at once.
	prb_reserved_entry e2;
	ASSERT_TRUE(put(r, "third", Commit::Hold, 1, &e2));
	prb_commit(&e);
	EXPECT_EQ(get(r, 1).text, "second");
	prb_final_commit(&e2);
	EXPECT_EQ(prb_next_seq(&r.rb), 3u);
	EXPECT_EQ(r.rb.desc_ring.last_finalized_seq.counter, 2);
}

bool extend(Ring &r, const std::string &add, u32 caller, unsigned max, Commit how = Commit::Open,
	    unsigned *total = nullptr, prb_reserved_entry *held = nullptr)
{
	prb_reserved_entry e;
	printk_record rec;
	prb_rec_init_wr(&rec, add.size());
	if (!prb_reserve_in_last(&e, &r.rb, &rec, caller, max)) {
		EXPECT_EQ(rec.info, nullptr);
		EXPECT_EQ(rec.text_buf_size, 0u);
		return false;
	}
	unsigned len = rec.info->text_len;
	EXPECT_EQ(rec.text_buf_size, len + add.size());
	memcpy(rec.text_buf + len, add.data(), add.size());
	rec.info->text_len = len + add.size();
	if (total)
		*total = rec.text_buf_size;
	return finish(e, how, held);
}

TEST_F(RingBuffer, ExtendingTheNewestRecord)
{
	{
		Ring r(4, 10);
		ASSERT_TRUE(put(r, "hello", Commit::Open, 7));
		EXPECT_FALSE(extend(r, " world", 8, 1024)) << "another caller";
		EXPECT_FALSE(extend(r, " world", 7, 10)) << "over max_size";
		unsigned total = 0;
		ASSERT_TRUE(extend(r, " world", 7, 11, Commit::Open, &total));
		EXPECT_EQ(total, 11u);
		ASSERT_TRUE(extend(r, "!", 7, 1024, Commit::Final));
		EXPECT_FALSE(extend(r, "?", 7, 1024)) << "finalized";
		EXPECT_EQ(get(r, 0).text, "hello world!");
	}
	{
		Ring r(4, 10);
		ASSERT_TRUE(put(r, "a", Commit::Open, 7));
		ASSERT_TRUE(put(r, "b", Commit::Open, 9));
		EXPECT_FALSE(extend(r, "c", 7, 1024)) << "not the newest any more";
		EXPECT_EQ(get(r, 0).text, "a");
		ASSERT_TRUE(extend(r, "c", 9, 1024, Commit::Final));
		EXPECT_EQ(get(r, 1).text, "bc");
	}
	{
		// A record without text gets a block of its own.
		Ring r(4, 10);
		ASSERT_TRUE(put(r, "", Commit::Open, 7));
		ASSERT_TRUE(extend(r, "late", 7, 1024, Commit::Final));
		EXPECT_EQ(get(r, 0).text, "late");
	}
	{
		// Padding room: the block is reused as it is and the head stays.
		Ring r(4, 10);
		ASSERT_TRUE(put(r, "0123456789", Commit::Open, 7)); // block 24: 6 bytes spare
		unsigned long head = r.head_lpos();
		ASSERT_TRUE(extend(r, "abc", 7, 1024, Commit::Final));
		EXPECT_EQ(r.head_lpos(), head);
		EXPECT_EQ(get(r, 0).text, "0123456789abc");
	}
}

// Growing a block across the end of the array moves its text to the start.
TEST_F(RingBuffer, ExtensionMovesBlockToArrayStart)
{
	Ring r(4, 7);
	for (int i = 0; i < 3; i++)
		ASSERT_TRUE(put(r, std::string(24, 'a' + i))); // [0,32) [32,64) [64,96)
	ASSERT_TRUE(put(r, "0123456789", Commit::Open, 7)); // [96,120)
	prb_reserved_entry e;
	ASSERT_TRUE(extend(r, "ABCDEFGHIJKLMNOPQRST", 7, 1024, Commit::Hold, nullptr, &e));
	EXPECT_EQ(prb_record_text_space(&e), 72u); // 8 end bytes + 32 at the start... from 96 to 128+40
	EXPECT_EQ(r.word_at(0), e.id);
	prb_final_commit(&e);
	EXPECT_EQ(get(r, 3).text, "0123456789ABCDEFGHIJKLMNOPQRST");
	// The first two blocks were in the way and are lost now.
	Got g = get(r, 0);
	EXPECT_EQ(g.seq, 2u);
	EXPECT_EQ(g.text, std::string(24, 'c'));
}

// Extension that cannot get room leaves the record as it was.
TEST_F(RingBuffer, FailedExtensionKeepsRecord)
{
	Ring r(4, 7);
	prb_reserved_entry a;
	ASSERT_TRUE(put(r, std::string(56, 'A'), Commit::Hold, 1, &a)); // [0,64), blocks the tail
	ASSERT_TRUE(put(r, "tail", Commit::Open, 7));                     // [64,80)
	EXPECT_FALSE(extend(r, std::string(60, 'x'), 7, 1024)) << "would need A's block";
	ASSERT_TRUE(extend(r, "!", 7, 1024, Commit::Open));
	prb_final_commit(&a);
	ASSERT_TRUE(put(r, "next"));
	EXPECT_EQ(get(r, 1).text, "tail!");
}

TEST_F(RingBuffer, LineCountsAndShortBuffers)
{
	struct {
		const char *text;
		unsigned lines;
	} cases[] = {{"", 1}, {"one", 1}, {"a\nb\nc", 3}, {"x\n", 2}, {"\n\n", 3}};
	for (auto c : cases) {
		Ring r(4, 10);
		ASSERT_TRUE(put(r, c.text));
		printk_info info;
		unsigned lines = 0;
		ASSERT_TRUE(prb_read_valid_info(&r.rb, 0, &info, &lines));
		EXPECT_EQ(lines, c.lines) << c.text;
		EXPECT_EQ(info.text_len, strlen(c.text));
	}

	Ring r(4, 10);
	ASSERT_TRUE(put(r, "0123456789"));
	char buf[16];
	memset(buf, '#', sizeof(buf));
	printk_info info;
	printk_record rec;
	prb_rec_init_rd(&rec, &info, buf, 4);
	ASSERT_TRUE(prb_read_valid(&r.rb, 0, &rec));
	EXPECT_EQ(info.text_len, 10);
	EXPECT_EQ(std::string(buf, 5), "0123#");
}

// A record another CPU left reserved holds readers up, except on the CPU
// handling a panic, which skips it when newer records exist.
TEST_F(RingBuffer, PanicCpuSkipsUnfinishedRecords)
{
	Ring r(4, 10);
	prb_reserved_entry a;
	ASSERT_TRUE(put(r, "stuck", Commit::Hold, 1, &a));
	host_set_panic(HOST_PANIC_THIS_CPU);
	EXPECT_FALSE(get(r, 0).ok) << "nothing newer to skip to";
	ASSERT_TRUE(put(r, "later"));
	host_set_panic(HOST_PANIC_NONE);
	EXPECT_FALSE(get(r, 0).ok);
	host_set_panic(HOST_PANIC_OTHER_CPU);
	EXPECT_FALSE(get(r, 0).ok);
	host_set_panic(HOST_PANIC_THIS_CPU);
	Got g = get(r, 0);
	EXPECT_TRUE(g.ok);
	EXPECT_EQ(g.seq, 1u);
	EXPECT_EQ(g.text, "later");
	host_set_panic(HOST_PANIC_NONE);
	prb_final_commit(&a);
	EXPECT_EQ(get(r, 0).text, "stuck");
}

// Self-checking texts: "seq writer n k|" then k pattern bytes, then
// optionally "#j|" and j more pattern bytes appended by an extension.
char pat(unsigned w, unsigned n, unsigned i, char base) { return base + (w * 7 + n * 13 + i) % 26; }

std::string check_text(const std::string &t, u64 seq, int *parts)
{
	unsigned long long s;
	unsigned w, n, k, j;
	int used = 0;
	if (sscanf(t.c_str(), "%llu %u %u %u|%n", &s, &w, &n, &k, &used) != 4 || used == 0)
		return "bad header: " + t;
	if (s != seq)
		return "record " + std::to_string(seq) + " carries " + std::to_string(s);
	size_t p = used;
	if (t.size() < p + k)
		return "short text";
	for (unsigned i = 0; i < k; i++)
		if (t[p + i] != pat(w, n, i, 'a'))
			return "torn text: " + t;
	p += k;
	*parts = 1;
	if (p == t.size())
		return "";
	used = 0;
	if (sscanf(t.c_str() + p, "#%u|%n", &j, &used) != 1 || used == 0)
		return "bad extension: " + t;
	p += used;
	if (t.size() != p + j)
		return "extension length: " + t;
	for (unsigned i = 0; i < j; i++)
		if (t[p + i] != pat(w, n, i, 'A'))
			return "torn extension: " + t;
	*parts = 2;
	return "";
}

// Writers and readers on threads: no torn record, rising sequence numbers,
// gaps only where records were overwritten or lost (a block allocated out of
// order may be recycled with an older one), failures only from descriptor
// shortage (the text ring is large enough never to run out first).
TEST_F(RingBuffer, ConcurrentWritersAndReaders)
{
	constexpr unsigned kWriters = 4, kReaders = 3, kPerWriter = 20000;
	Ring r(4, 12); // 16 descriptors, 4096 bytes of text: at most 60-byte blocks
	std::atomic<bool> stop{false};
	std::atomic<long> writer_fails{0}, extended{0};
	std::vector<std::string> errors(kWriters + kReaders);

	auto writer = [&](unsigned w) {
		for (unsigned n = 0; n < kPerWriter; n++) {
			unsigned k = (n * 7 + w) % 20;
			prb_reserved_entry e;
			printk_record rec;
			char head[48];
			// The header's length is only known with the sequence number: reserve for the longest.
			prb_rec_init_wr(&rec, 30 + k);
			if (!prb_reserve(&e, &r.rb, &rec)) {
				writer_fails++;
				continue;
			}
			int h = snprintf(head, sizeof(head), "%llu %u %u %u|", (unsigned long long)rec.info->seq, w,
					 n, k);
			memcpy(rec.text_buf, head, h);
			for (unsigned i = 0; i < k; i++)
				rec.text_buf[h + i] = pat(w, n, i, 'a');
			rec.info->text_len = h + k;
			rec.info->caller_id = w + 1;
			if (n % 3 == 0) {
				prb_final_commit(&e);
				continue;
			}
			prb_commit(&e);
			// Try to append; fails once another writer reserved after us.
			unsigned j = n % 9;
			char ext[8];
			int x = snprintf(ext, sizeof(ext), "#%u|", j);
			prb_rec_init_wr(&rec, x + j);
			if (!prb_reserve_in_last(&e, &r.rb, &rec, w + 1, 64))
				continue;
			unsigned len = rec.info->text_len;
			if (rec.text_buf_size != len + x + j) {
				errors[w] = "extension size";
				prb_commit(&e);
				return;
			}
			memcpy(rec.text_buf + len, ext, x);
			for (unsigned i = 0; i < j; i++)
				rec.text_buf[len + x + i] = pat(w, n, i, 'A');
			rec.info->text_len = len + x + j;
			prb_final_commit(&e);
			extended++;
		}
	};

	auto reader = [&](unsigned id) {
		std::string &err = errors[kWriters + id];
		u64 seq = 0;
		long gaps = 0;
		while (!stop.load() || prb_read_valid(&r.rb, seq, nullptr)) {
			printk_info info;
			char buf[128];
			printk_record rec;
			prb_rec_init_rd(&rec, &info, buf, sizeof(buf));
			if (!prb_read_valid(&r.rb, seq, &rec))
				continue;
			if (info.seq < seq) {
				err = "sequence went back";
				return;
			}
			if (info.seq > seq) {
				// A skipped record was overwritten or lost: it never reads back again.
				for (u64 t = seq; t < info.seq; t++) {
					printk_info again;
					printk_record chk;
					prb_rec_init_rd(&chk, &again, nullptr, 0);
					if (prb_read_valid(&r.rb, t, &chk) && again.seq == t) {
						err = "skipped record " + std::to_string(t) + " is readable";
						return;
					}
				}
				gaps++;
			}
			int parts = 0;
			std::string bad = check_text(std::string(buf, info.text_len), info.seq, &parts);
			if (!bad.empty()) {
				err = bad;
				return;
			}
			if (info.caller_id < 1 || info.caller_id > kWriters) {
				err = "caller id";
				return;
			}
			seq = info.seq + 1;
		}
	};

	std::vector<std::thread> threads;
	for (unsigned i = 0; i < kReaders; i++)
		threads.emplace_back(reader, i);
	std::vector<std::thread> writers;
	for (unsigned w = 0; w < kWriters; w++)
		writers.emplace_back(writer, w);
	for (auto &t : writers)
		t.join();
	stop = true;
	for (auto &t : threads)
		t.join();

	for (auto &e : errors)
		EXPECT_EQ(e, "");
	EXPECT_EQ(writer_fails.load(), r.fails()) << "every failed reservation is a counted descriptor shortage";
	u64 stored = kWriters * kPerWriter - writer_fails.load();
	EXPECT_EQ(prb_next_reserve_seq(&r.rb), stored);
	EXPECT_GT(extended.load(), 0);

	// What is left in the ring reads back whole and in order, up to the newest record.
	u64 first = prb_first_valid_seq(&r.rb);
	EXPECT_GT(first, 0u);
	u64 s = first, last = 0;
	for (;;) {
		printk_info info;
		char buf[128];
		printk_record rec;
		prb_rec_init_rd(&rec, &info, buf, sizeof(buf));
		if (!prb_read_valid(&r.rb, s, &rec))
			break;
		ASSERT_GE(info.seq, s);
		int parts;
		EXPECT_EQ(check_text(std::string(buf, info.text_len), info.seq, &parts), "");
		last = info.seq;
		s = info.seq + 1;
	}
	EXPECT_EQ(last, stored - 1);
	EXPECT_EQ(prb_next_seq(&r.rb), stored);
}

} // namespace
