// The decompressors in the running kernel: a gzip stream inflated into a
// buffer, an XZ stream decoded in steps by the multi-call decoder.
// Their state and windows come from kvmalloc; the XZ stream's 8 MiB
// dictionary is past the largest kmalloc and comes from vmalloc, and all of
// it is given back.
#include <vorex/decompress/generic.h>
#include <vorex/decompress/xz.h>
#include <vorex/minmax.h>
#include <vorex/string.h>
#include <vorex/vmalloc.h>

#include "../ktest.h"

extern "C" const unsigned char kt_gz_stream[], kt_gz_stream_end[];
extern "C" const unsigned char kt_xz_stream[], kt_xz_stream_end[];

namespace {

constexpr unsigned long payload_size = KT_PAYLOAD_SIZE;

// The generator of tests/kernel/decompress/make_streams.py, byte by byte.
struct payload_gen {
	u32 x = 12345;
	unsigned long i = 0;
	u8 next()
	{
		static const char text[] = "the quick brown fox jumps over the lazy dog ";
		u8 b;
		x = x * 1103515245 + 12345;
		if (i % 4096 < 300)
			b = (i / 4096) % 3 ? 0x7a : 0;
		else if (i % 97 < 60)
			b = text[i % 44];
		else
			b = x >> 24;
		i++;
		return b;
	}
};

char last_error[96];
void record_error(char *msg) { strscpy(last_error, msg); }

// Checks every block against the generator as it arrives and
// notes the most vmalloc pages seen in use meanwhile.
payload_gen flush_gen;
unsigned long flushed, flush_mismatch, vmalloc_peak;

long check_block(void *buf, unsigned long len)
{
	const u8 *p = static_cast<const u8 *>(buf);
	for (unsigned long k = 0; k < len; k++)
		flush_mismatch += p[k] != flush_gen.next();
	flushed += len;
	vmalloc_peak = max(vmalloc_peak, vmalloc_nr_pages());
	return (long)len;
}

unsigned char *in(const unsigned char *p) { return const_cast<unsigned char *>(p); }

} // namespace

KTEST(decompress, gzip_into_buffer)
{
	const char *name = nullptr;
	long len = kt_gz_stream_end - kt_gz_stream, pos = 0;
	decompress_fn fn = decompress_method(kt_gz_stream, len, &name);
	KT_ASSERT(fn && name && !strcmp(name, "gzip"));

	u8 *out = static_cast<u8 *>(vmalloc(payload_size));
	KT_ASSERT(out);
	unsigned long before = vmalloc_nr_pages();
	last_error[0] = 0;
	KT_EXPECT_EQ(fn(in(kt_gz_stream), len, nullptr, nullptr, out, &pos, record_error), 0);
	KT_EXPECT(!last_error[0]);
	KT_EXPECT_EQ(pos, len);
	payload_gen g;
	unsigned long bad = 0;
	for (unsigned long k = 0; k < payload_size; k++)
		bad += out[k] != g.next();
	KT_EXPECT_EQ(bad, 0);
	KT_EXPECT_EQ(vmalloc_nr_pages(), before);
	vfree(out);
}

// Decodes an XZ stream in 16 KiB output steps with a dictionary allocated
// as the stream asks; the result of the last step.
static enum xz_ret run_xz(const unsigned char *stream, size_t len)
{
	static u8 out[16384];
	struct xz_dec *dec = xz_dec_init(XZ_DYNALLOC, 8U << 20);
	if (!dec)
		return XZ_MEM_ERROR;
	struct xz_buf b = { stream, 0, len, out, 0, sizeof(out) };
	enum xz_ret ret;
	do {
		b.out_pos = 0;
		ret = xz_dec_run(dec, &b);
		check_block(out, b.out_pos);
	} while (ret == XZ_OK);
	xz_dec_end(dec);
	return ret;
}

KTEST(decompress, xz_in_steps_with_vmalloc_dictionary)
{
	unsigned long before = vmalloc_nr_pages();
	flush_gen = payload_gen();
	flushed = flush_mismatch = 0;
	vmalloc_peak = before;
	KT_EXPECT_EQ(run_xz(kt_xz_stream, kt_xz_stream_end - kt_xz_stream), XZ_STREAM_END);
	KT_EXPECT_EQ(flushed, payload_size);
	KT_EXPECT_EQ(flush_mismatch, 0);
	// The dictionary was mapped while data came out, and is gone now.
	KT_EXPECT(vmalloc_peak >= before + (8UL << 20) / PAGE_SIZE);
	KT_EXPECT_EQ(vmalloc_nr_pages(), before);
}

// A damaged stream fails as corrupt and leaks nothing.
KTEST(decompress, damaged_xz_stream_fails_cleanly)
{
	long len = kt_xz_stream_end - kt_xz_stream;
	unsigned char *copy = static_cast<unsigned char *>(vmalloc(len));
	KT_ASSERT(copy);
	memcpy(copy, kt_xz_stream, len);
	copy[len / 2] ^= 0x55;
	unsigned long before = vmalloc_nr_pages();
	flush_gen = payload_gen();
	flushed = flush_mismatch = 0;
	KT_EXPECT_EQ(run_xz(copy, len), XZ_DATA_ERROR);
	KT_EXPECT_EQ(vmalloc_nr_pages(), before);
	vfree(copy);
}
