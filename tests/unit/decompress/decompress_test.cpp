// The decompressor glue against streams made by the host's gzip and xz.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "host_shim.h"

#include <vorex/decompress/bunzip2.h>
#include <vorex/decompress/generic.h>
#include <vorex/decompress/inflate.h>
#include <vorex/decompress/xz.h>

namespace {

using bytes = std::vector<uint8_t>;

// Text-like runs mixed with x86-like call/jump opcodes, noise and long runs
// of one byte: compresses well, spans several inflate windows and bzip2
// blocks, and gives the x86 filter and bzip2's run codings work to do.
bytes make_payload(size_t n)
{
	bytes out(n);
	uint32_t x = 12345;
	for (size_t i = 0; i < n; i++) {
		x = x * 1103515245 + 12345;
		if (i % 4096 < 300)
			out[i] = (i / 4096) % 3 ? 'z' : 0;
		else if (i % 97 < 60)
			out[i] = "the quick brown fox jumps over the lazy dog "[i % 44];
		else if (i % 13 == 0)
			out[i] = (x >> 16) & 1 ? 0xe8 : 0xe9;
		else
			out[i] = x >> 24;
	}
	return out;
}

// Compress data with a host tool: "gzip -c -n", "xz -c --x86 --lzma2=...".
bytes run_tool(const std::string &cmd, const bytes &input)
{
	char path[] = "/tmp/vorex-decompress-XXXXXX";
	int fd = mkstemp(path);
	EXPECT_GE(fd, 0);
	EXPECT_EQ(write(fd, input.data(), input.size()), ssize_t(input.size()));
	close(fd);
	std::string full = cmd + " < " + path;
	FILE *p = popen(full.c_str(), "r");
	bytes out;
	uint8_t buf[65536];
	size_t got;
	while (p && (got = fread(buf, 1, sizeof(buf), p)) > 0)
		out.insert(out.end(), buf, buf + got);
	EXPECT_EQ(p ? pclose(p) : -1, 0) << cmd;
	unlink(path);
	return out;
}

const bytes &payload()
{
	static const bytes p = make_payload(300 * 1024);
	return p;
}

const bytes &gz_stream()
{
	static const bytes s = run_tool("gzip -c -n -9", payload());
	return s;
}

// Callback state: the output collected and the error reported.
bytes g_out;
std::string g_error;
size_t g_flush_short_at = SIZE_MAX;
const bytes *g_fill_src;
size_t g_fill_pos;
size_t g_fill_chunk;

long collect(void *buf, unsigned long n)
{
	if (g_out.size() >= g_flush_short_at)
		return long(n) - 1;
	auto *b = static_cast<uint8_t *>(buf);
	g_out.insert(g_out.end(), b, b + n);
	return long(n);
}

long feed(void *buf, unsigned long room)
{
	size_t n = std::min<size_t>({ room, g_fill_chunk, g_fill_src->size() - g_fill_pos });
	memcpy(buf, g_fill_src->data() + g_fill_pos, n);
	g_fill_pos += n;
	return long(n);
}

void record_error(char *msg)
{
	if (g_error.empty())
		g_error = msg;
}

class Gunzip : public ::testing::Test {
protected:
	void SetUp() override
	{
		g_out.clear();
		g_error.clear();
		g_flush_short_at = SIZE_MAX;
		host_fail_alloc_after(-1);
		live_before = host_kmalloc_live();
	}
	void TearDown() override
	{
		host_fail_alloc_after(-1);
		// Every path, failing or not, gives back all it allocated.
		EXPECT_EQ(host_kmalloc_live(), live_before);
	}
	int run(bytes in, long *pos = nullptr)
	{
		return gunzip(in.data(), long(in.size()), nullptr, collect, nullptr, pos, record_error);
	}
	long live_before = 0;
};

TEST_F(Gunzip, InflatesGzipStreamThroughFlushAndReportsConsumedBytes)
{
	bytes in = gz_stream();
	size_t member = in.size();
	// What follows the member (the next archive, padding) is not consumed.
	in.insert(in.end(), { '0', '7', '0', '7', 0, 0 });
	long pos = -1;
	ASSERT_EQ(run(in, &pos), 0) << g_error;
	EXPECT_EQ(g_out, payload());
	EXPECT_EQ(pos, long(member));
	EXPECT_TRUE(g_error.empty());
}

TEST_F(Gunzip, ReadsThroughFillIntoOneOutputBuffer)
{
	// Input arrives in odd-sized pieces, so header, data and trailer straddle refills.
	const bytes in = gz_stream();
	g_fill_src = &in;
	g_fill_pos = 0;
	g_fill_chunk = 777;
	bytes out(payload().size() + 16);
	long pos = -1;
	ASSERT_EQ(gunzip(nullptr, 0, feed, nullptr, out.data(), &pos, record_error), 0) << g_error;
	EXPECT_EQ(bytes(out.begin(), out.begin() + payload().size()), payload());
	EXPECT_EQ(pos, long(in.size()));
}

TEST_F(Gunzip, HeaderFieldsAreSkipped)
{
	// A member with a name, comment, extra field and header CRC, as "gzip -N" and others write.
	bytes hdr = { 0x1f, 0x8b, 8, 0x02 | 0x04 | 0x08 | 0x10, 0, 0, 0, 0, 0, 3,
		      3, 0, 'a', 'b', 'c', 'f', 'i', 'l', 'e', 0, 'h', 'i', 0, 0x12, 0x34 };
	const bytes &gz = gz_stream();
	bytes in = hdr;
	in.insert(in.end(), gz.begin() + 10, gz.end());	// "gzip -n" wrote a bare 10-byte header
	ASSERT_EQ(run(in), 0) << g_error;
	EXPECT_EQ(g_out, payload());
}

TEST_F(Gunzip, BadStreamsReportTheirError)
{
	const bytes &gz = gz_stream();
	struct {
		const char *what;
		size_t offset;	// from the end when negative-marked below
		bool from_end;
		uint8_t xor_mask;
		size_t truncate_to;
		const char *error;
	} cases[] = {
		{ "wrong magic", 1, false, 0xff, 0, "Not a gzip file" },
		{ "not deflate", 2, false, 0x01, 0, "Not a gzip file" },
		{ "reserved flag", 3, false, 0x80, 0, "header error" },
		{ "crc trailer", 8, true, 0x01, 0, "crc error" },
		{ "length trailer", 1, true, 0x01, 0, "length error" },
		{ "truncated", 0, false, 0, 5000, "uncompression error" },
		{ "truncated header", 0, false, 0, 6, "Not a gzip file" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		g_out.clear();
		g_error.clear();
		bytes in = gz;
		if (c.truncate_to)
			in.resize(c.truncate_to);
		else
			in[c.from_end ? in.size() - c.offset : c.offset] ^= c.xor_mask;
		EXPECT_EQ(run(in), -1);
		EXPECT_EQ(g_error, c.error);
	}
}

TEST_F(Gunzip, CorruptDeflateDataFails)
{
	// A damaged block is caught by inflate or, failing that, by the CRC.
	bytes in = gz_stream();
	in[in.size() / 2] ^= 0x55;
	in[in.size() / 2 + 1] ^= 0xaa;
	EXPECT_EQ(run(in), -1);
	EXPECT_TRUE(g_error == "uncompression error" || g_error == "crc error") << g_error;
}

TEST_F(Gunzip, ShortFlushIsAWriteError)
{
	g_flush_short_at = 40000;
	EXPECT_EQ(run(gz_stream()), -1);
	EXPECT_EQ(g_error, "write error");
}

TEST_F(Gunzip, AllocationFailuresAreReportedAndUnwound)
{
	struct {
		long succeed;
		const char *error;
	} cases[] = {
		{ 0, "Out of memory while allocating output buffer" },
		{ 1, "Out of memory while allocating z_stream" },
		{ 2, "Out of memory while allocating workspace" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.succeed);
		g_error.clear();
		host_fail_alloc_after(c.succeed);
		EXPECT_EQ(run(gz_stream()), -1);
		EXPECT_EQ(g_error, c.error);
	}
	// With fill-based input the input buffer is the second allocation.
	const bytes in = gz_stream();
	g_fill_src = &in;
	g_fill_pos = 0;
	g_fill_chunk = 4096;
	g_error.clear();
	host_fail_alloc_after(1);
	EXPECT_EQ(gunzip(nullptr, 0, feed, collect, nullptr, nullptr, record_error), -1);
	EXPECT_EQ(g_error, "Out of memory while allocating input buffer");
}

// ---- bzip2 ----

const bytes &bz_stream()
{
	// 100k blocks: the payload takes several.
	static const bytes s = run_tool("bzip2 -c -1", payload());
	return s;
}

class Bunzip2 : public Gunzip {
protected:
	int run_bz(bytes in, long *pos = nullptr)
	{
		return bunzip2(in.data(), long(in.size()), nullptr, collect, nullptr, pos, record_error);
	}
};

TEST_F(Bunzip2, DecodesMultiBlockStreamAndReportsConsumedBytes)
{
	bytes in = bz_stream();
	size_t stream = in.size();
	in.insert(in.end(), { '0', '7', '0', '7' });
	long pos = -1;
	ASSERT_EQ(run_bz(in, &pos), 0) << g_error;
	EXPECT_EQ(g_out, payload());
	EXPECT_EQ(pos, long(stream));

	// Through fill, into one output buffer.
	const bytes src = bz_stream();
	g_fill_src = &src;
	g_fill_pos = 0;
	g_fill_chunk = 333;
	bytes out(payload().size());
	pos = -1;
	ASSERT_EQ(bunzip2(nullptr, 0, feed, nullptr, out.data(), &pos, record_error), 0) << g_error;
	EXPECT_EQ(out, payload());
	EXPECT_EQ(pos, long(src.size()));
}

TEST_F(Bunzip2, BadStreamsReportTheirError)
{
	const bytes &bz = bz_stream();
	struct {
		const char *what;
		size_t offset;
		uint8_t xor_mask;
		size_t truncate_to;
		const char *error;
	} cases[] = {
		{ "wrong magic", 0, 0x01, 0, "Not a bzip2 file" },
		{ "block size 0", 3, 0x01, 0, "Not a bzip2 file" },	// '1' -> '0'
		{ "block magic", 5, 0x10, 0, "bzip2 data corrupted" },
		{ "block crc", 11, 0x01, 0, "bzip2 CRC mismatch" },
		{ "randomised", 14, 0x80, 0, "bzip2 randomised blocks are not supported" },
		{ "truncated", 0, 0, 20000, "bzip2 data truncated" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		g_out.clear();
		g_error.clear();
		bytes in = bz;
		if (c.truncate_to)
			in.resize(c.truncate_to);
		else
			in[c.offset] ^= c.xor_mask;
		EXPECT_EQ(run_bz(in), -1);
		EXPECT_EQ(g_error, c.error);
	}
	// Damage inside the coded data is caught by the decoder or the CRC.
	bytes in = bz;
	in[in.size() / 2] ^= 0x21;
	g_error.clear();
	EXPECT_EQ(run_bz(in), -1);
	EXPECT_TRUE(g_error == "bzip2 data corrupted" || g_error == "bzip2 CRC mismatch") << g_error;
}

TEST(DecompressMethod, SelectsByMagic)
{
	struct {
		uint8_t magic[2];
		const char *name;
		bool built;
	} cases[] = {
		{ { 0x1f, 0x8b }, "gzip", true },	{ { 0x1f, 0x9e }, "gzip", true },
		{ { 'B', 'Z' }, "bzip2", true },	{ { 0x5d, 0x00 }, "lzma", false },
		{ { 0x6d, 0x00 }, "lzma-quelnor", false }, { { 0xfd, 0x37 }, "xz", false },
		{ { 0x89, 0x4c }, "lzo", false },	{ { 0x02, 0x21 }, "lz4", false },
		{ { 0x28, 0xb5 }, "zstd", false },	{ { 0x30, 0x37 }, nullptr, false },
		{ { 0x1f, 0x00 }, nullptr, false },
	};
	for (const auto &c : cases) {
		const char *name = "stale";
		decompress_fn fn = decompress_method(c.magic, 2, &name);
		SCOPED_TRACE(c.name ? c.name : "unknown");
		if (c.name)
			EXPECT_STREQ(name, c.name);
		else
			EXPECT_EQ(name, nullptr);
		EXPECT_EQ(fn != nullptr, c.built);
	}
	EXPECT_EQ(decompress_method(gz_stream().data(), long(gz_stream().size()), nullptr), gunzip);
	EXPECT_EQ(decompress_method(bz_stream().data(), long(bz_stream().size()), nullptr), bunzip2);

	const uint8_t one[] = { 0x1f };
	const char *name = "stale";
	EXPECT_EQ(decompress_method(one, 1, &name), nullptr);
	EXPECT_EQ(name, nullptr);
}

// ---- .xz ----

bytes xz_stream_with(const char *filters)
{
	return run_tool(std::string("xz -c --format=xz --check=crc32 ") + filters, payload());
}

const bytes &xz_stream()
{
	static const bytes s = xz_stream_with("--x86 --lzma2=preset=6,dict=256KiB");
	return s;
}

// Decode in small input and output steps, the way a file system feeds blocks.
xz_ret xz_decode_steps(xz_dec *s, const bytes &in, bytes &out, size_t in_step, size_t out_step)
{
	out.assign(payload().size() + 4096, 0);
	xz_buf b{};
	b.in = in.data();
	b.out = out.data();
	xz_ret r;
	do {
		b.in_size = std::min(in.size(), b.in_pos + in_step);
		b.out_size = std::min(out.size(), b.out_pos + out_step);
		r = xz_dec_run(s, &b);
	} while (r == XZ_OK);
	out.resize(b.out_pos);
	return r;
}

class XzDec : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_fail_alloc_after(-1);
		live_before = host_kmalloc_live();
	}
	void TearDown() override
	{
		host_fail_alloc_after(-1);
		EXPECT_EQ(host_kmalloc_live(), live_before);
	}
	long live_before = 0;
};

TEST_F(XzDec, DecodesX86Lzma2StreamAcrossCallsAndAfterReset)
{
	xz_dec *s = xz_dec_init(XZ_PREALLOC, 256 * 1024);
	ASSERT_NE(s, nullptr);
	bytes out;
	EXPECT_EQ(xz_decode_steps(s, xz_stream(), out, 1000, 4096), XZ_STREAM_END);
	EXPECT_EQ(out, payload());
	// The same decoder serves the next stream after a reset.
	xz_dec_reset(s);
	EXPECT_EQ(xz_decode_steps(s, xz_stream(), out, 1u << 20, 1u << 20), XZ_STREAM_END);
	EXPECT_EQ(out, payload());
	xz_dec_end(s);
}

TEST_F(XzDec, SingleCallMode)
{
	xz_dec *s = xz_dec_init(XZ_SINGLE, 0);
	ASSERT_NE(s, nullptr);
	bytes out(payload().size());
	xz_buf b{ xz_stream().data(), 0, xz_stream().size(), out.data(), 0, out.size() };
	EXPECT_EQ(xz_dec_run(s, &b), XZ_STREAM_END);
	EXPECT_EQ(out, payload());
	EXPECT_EQ(b.in_pos, xz_stream().size());
	// An output buffer one byte short cannot finish in one call.
	xz_dec_reset(s);
	xz_buf small{ xz_stream().data(), 0, xz_stream().size(), out.data(), 0, out.size() - 1 };
	EXPECT_EQ(xz_dec_run(s, &small), XZ_BUF_ERROR);
	xz_dec_end(s);
}

TEST_F(XzDec, BadStreamsAreRefused)
{
	struct {
		const char *what;
		const char *filters;	// none: the common stream
		size_t offset;
		uint8_t xor_mask;
		uint32_t dict_max;
		xz_ret expect;
	} cases[] = {
		{ "wrong magic", nullptr, 0, 0xff, 256 * 1024, XZ_FORMAT_ERROR },
		{ "corrupt data", nullptr, 0, 0, 256 * 1024, XZ_DATA_ERROR },
		{ "dictionary above the limit", nullptr, SIZE_MAX, 0, 64 * 1024, XZ_MEMLIMIT_ERROR },
		// The next dictionary size up is refused even where it is small.
		{ "one step above the limit", "--x86 --lzma2=dict=96KiB", SIZE_MAX, 0, 64 * 1024, XZ_MEMLIMIT_ERROR },
		{ "one step above, no filter", "--lzma2=dict=12KiB", SIZE_MAX, 0, 8192, XZ_MEMLIMIT_ERROR },
		{ "exactly the limit", "--x86 --lzma2=dict=64KiB", SIZE_MAX, 0, 64 * 1024, XZ_STREAM_END },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		bytes in = c.filters ? xz_stream_with(c.filters) : xz_stream();
		if (c.xor_mask)
			in[c.offset] ^= c.xor_mask;
		else if (c.offset == 0)
			for (size_t i = in.size() / 2; i < in.size() / 2 + 8; i++)
				in[i] ^= 0x5a;
		xz_dec *s = xz_dec_init(XZ_PREALLOC, c.dict_max);
		ASSERT_NE(s, nullptr);
		bytes out;
		EXPECT_EQ(xz_decode_steps(s, in, out, 4096, 4096), c.expect);
		if (c.expect == XZ_STREAM_END)
			EXPECT_EQ(out, payload());
		xz_dec_end(s);
	}
}

TEST_F(XzDec, EmptyInputAndFullOutputStall)
{
	xz_dec *s = xz_dec_init(XZ_PREALLOC, 256 * 1024);
	ASSERT_NE(s, nullptr);
	bytes out(16);
	xz_buf b{ xz_stream().data(), 0, 0, out.data(), 0, out.size() };
	// No input at all: the decoder keeps asking, then declares it cannot progress.
	xz_ret r = XZ_OK;
	for (int i = 0; i < 4 && r == XZ_OK; i++)
		r = xz_dec_run(s, &b);
	EXPECT_EQ(r, XZ_BUF_ERROR);
	xz_dec_end(s);
}

TEST_F(XzDec, OutOfMemory)
{
	host_fail_alloc_after(0);
	EXPECT_EQ(xz_dec_init(XZ_PREALLOC, 256 * 1024), nullptr);
	// The decoder exists but its block decoder and dictionary cannot be had.
	xz_dec *s = nullptr;
	for (long n = 1; !s && n < 64; n++) {
		host_fail_alloc_after(n);
		s = xz_dec_init(XZ_PREALLOC, 256 * 1024);
	}
	ASSERT_NE(s, nullptr);
	bytes out;
	EXPECT_EQ(xz_decode_steps(s, xz_stream(), out, 1u << 20, 1u << 20), XZ_MEM_ERROR);
	host_fail_alloc_after(-1);
	xz_dec_end(s);
}

} // namespace
