// Sequence buffers: all-or-nothing appends, the overflow state, hex output,
// copying out to user memory and line-wise printing; formatted allocation.
#include <gtest/gtest.h>

#include <string>

#include "host_shim.h"
#include "text_fakes.h"

#include <vorex/errno.h>
#include <vorex/hex.h>
#include <vorex/kasprintf.h>
#include <vorex/printk.h>
#include <vorex/seq_buf.h>
#include <vorex/slab.h>
#include <vorex/sprintf.h>

namespace {

std::string used(struct seq_buf *s) { return std::string(s->buffer, seq_buf_used(s)); }

TEST(SeqBuf, AppendsFitWholeOrOverflow)
{
	char b[4];
	struct seq_buf s;
	seq_buf_init(&s, b, sizeof(b));

	EXPECT_EQ(seq_buf_puts(&s, "abc"), 0); // the NUL fits too
	EXPECT_EQ(s.len, 3u);
	EXPECT_EQ(b[3], '\0');
	EXPECT_EQ(seq_buf_putc(&s, 'd'), 0);
	EXPECT_EQ(s.len, 4u);
	EXPECT_FALSE(seq_buf_has_overflowed(&s));
	EXPECT_EQ(seq_buf_putc(&s, 'e'), -1);
	EXPECT_EQ(s.len, 5u);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
	EXPECT_EQ(seq_buf_used(&s), 4u);
	EXPECT_EQ(seq_buf_buffer_left(&s), 0u);
	// Once overflowed everything fails, even what would fit a fresh buffer.
	EXPECT_EQ(seq_buf_putmem(&s, "", 0), -1);
	EXPECT_EQ(seq_buf_printf(&s, "%s", ""), -1);
	EXPECT_EQ(used(&s), "abcd");

	seq_buf_init(&s, b, sizeof(b));
	EXPECT_EQ(seq_buf_puts(&s, "abcd"), -1); // no room for the NUL
	EXPECT_TRUE(seq_buf_has_overflowed(&s));

	seq_buf_init(&s, b, sizeof(b));
	EXPECT_EQ(seq_buf_printf(&s, "ab%c", 'c'), 0);
	EXPECT_EQ(seq_buf_printf(&s, "d"), -1); // "d" and its NUL need 2
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
	EXPECT_EQ(std::string(b, 3), "abc");

	seq_buf_init(&s, b, sizeof(b));
	EXPECT_EQ(seq_buf_printf(&s, "abcd"), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));

	seq_buf_init(&s, b, sizeof(b));
	EXPECT_EQ(seq_buf_putmem(&s, "wxyz", 4), 0); // raw bytes may fill it
	EXPECT_EQ(used(&s), "wxyz");

	u32 bin[16];
	seq_buf_init(&s, b, sizeof(b));
	ASSERT_GT(bprintf(bin, sizeof(bin), "%d%s", 12, "x"), 0);
	EXPECT_EQ(seq_buf_bprintf(&s, "%d%s", bin), 0);
	EXPECT_EQ(used(&s), "12x");
	EXPECT_EQ(seq_buf_bprintf(&s, "%d%s", bin), -1);
}

TEST(SeqBuf, ZeroSizeWarnsEveryTime)
{
	struct seq_buf s = {nullptr, 0, 0};
	int w = host_warn_count();
	EXPECT_EQ(seq_buf_putc(&s, 'x'), -1);
	EXPECT_EQ(seq_buf_putc(&s, 'x'), -1);
	EXPECT_EQ(host_warn_count(), w + 2);
}

TEST(SeqBuf, PutmemHexChunks)
{
	DECLARE_SEQ_BUF(s, 64);
	const u8 d[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
	EXPECT_EQ(seq_buf_putmem_hex(&s, d, 4), 0);
	EXPECT_EQ(used(&s), "04030201 ");
	seq_buf_clear(&s);
	EXPECT_EQ(seq_buf_putmem_hex(&s, d, 10), 0);
	EXPECT_EQ(used(&s), "0807060504030201 0a09 ");

	char small[12];
	struct seq_buf t;
	seq_buf_init(&t, small, sizeof(small));
	EXPECT_EQ(seq_buf_putmem_hex(&t, d, 10), -1); // a 17-byte chunk does not fit
	EXPECT_TRUE(seq_buf_has_overflowed(&t));
}

TEST(SeqBuf, HexDump)
{
	DECLARE_SEQ_BUF(s, 256);
	u8 d[20];
	for (int i = 0; i < 20; i++)
		d[i] = (u8)i;
	EXPECT_EQ(seq_buf_hex_dump(&s, "> ", DUMP_PREFIX_OFFSET, 16, 1, d, 20, false), 0);
	EXPECT_EQ(used(&s), "> 00000000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
			    "> 00000010: 10 11 12 13\n");

	char small[40];
	struct seq_buf t;
	seq_buf_init(&t, small, sizeof(small));
	EXPECT_EQ(seq_buf_hex_dump(&t, "", DUMP_PREFIX_NONE, 16, 4, d, 20, false), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&t));
}

TEST(SeqBuf, ToUser)
{
	DECLARE_SEQ_BUF(s, 16);
	seq_buf_puts(&s, "hello world");
	char out[16] = {};
	EXPECT_EQ(seq_buf_to_user(&s, out, 0, 0), 0);
	EXPECT_EQ(seq_buf_to_user(&s, out, 0, -1), 0); // never a huge copy
	EXPECT_EQ(seq_buf_to_user(&s, out, 11, 5), -EBUSY);
	EXPECT_EQ(seq_buf_to_user(&s, out, 20, 5), -EBUSY);
	EXPECT_EQ(seq_buf_to_user(&s, out, (size_t)1 << 32, 5), -EBUSY); // no wrap to offset 0
	EXPECT_EQ(seq_buf_to_user(&s, out, 6, 100), 5);
	EXPECT_EQ(std::string(out, 5), "world");
	EXPECT_EQ(seq_buf_to_user(&s, out, 0, 3), 3);

	host_user_fault_at = out + 2;
	EXPECT_EQ(seq_buf_to_user(&s, out, 0, 5), 2); // partial copy
	host_user_fault_at = out;
	EXPECT_EQ(seq_buf_to_user(&s, out, 0, 5), -EFAULT);
	host_user_fault_at = nullptr;
}

TEST(SeqBuf, DoPrintkLineByLine)
{
	DECLARE_SEQ_BUF(s, 32);
	seq_buf_puts(&s, "a\nbb\nc");
	testing::internal::CaptureStderr();
	seq_buf_do_printk(&s, "<L>");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "<L>a\n<L>bb\n<L>c\n");

	seq_buf_clear(&s);
	testing::internal::CaptureStderr();
	seq_buf_do_printk(&s, "<L>");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

	// A full buffer is cut at its last byte rather than overrun.
	char b[4];
	struct seq_buf t;
	seq_buf_init(&t, b, sizeof(b));
	seq_buf_putmem(&t, "x\nyz", 4);
	testing::internal::CaptureStderr();
	seq_buf_do_printk(&t, "");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "x\ny\n");

	// Nothing is left after the last newline once the cut removes the tail.
	seq_buf_init(&t, b, sizeof(b));
	seq_buf_putmem(&t, "ab\nc", 4);
	testing::internal::CaptureStderr();
	seq_buf_do_printk(&t, "");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "ab\n");
}

TEST(SeqBuf, MissingServicesFailCleanly)
{
	DECLARE_SEQ_BUF(s, 16);
	EXPECT_EQ(seq_buf_path(&s, nullptr, " "), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
	EXPECT_EQ(seq_buf_print_seq(nullptr, &s), -ENODEV);
}

TEST(Kasprintf, FormatsIntoExactAllocation)
{
	char *p = kasprintf(GFP_KERNEL, "%s-%d-%05x", "name", -3, 0xab);
	ASSERT_NE(p, nullptr);
	EXPECT_STREQ(p, "name--3-000ab");
	EXPECT_EQ(ksize(p), strlen(p) + 1);
	kfree(p);

	host_fail_alloc_after(0);
	EXPECT_EQ(kasprintf(GFP_KERNEL, "%d", 1), nullptr);
	host_fail_alloc_after(-1);
}

const char *const_fmt(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	const char *r = kvasprintf_const(GFP_KERNEL, fmt, ap);
	va_end(ap);
	return r;
}

TEST(Kasprintf, ConstVariant)
{
	const char *a = const_fmt("plain text");
	EXPECT_STREQ(a, "plain text");
	const char *b = const_fmt("%s", "argument");
	EXPECT_STREQ(b, "argument");
	const char *c = const_fmt("%s=%d", "k", 5);
	EXPECT_STREQ(c, "k=5");
	kfree_const(a);
	kfree_const(b);
	kfree_const(c);
}

} // namespace
