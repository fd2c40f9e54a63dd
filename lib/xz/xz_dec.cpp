// The multi-call .xz decoder interface over liblzma's stream decoder, with
// liblzma's memory coming from the decompressors' allocator.
#include <lzma.h>

#include <vorex/decompress/mm.h>
#include <vorex/decompress/xz.h>

struct xz_dec {
	lzma_stream strm;
	lzma_allocator allocator;
	enum xz_mode mode;
	uint64_t memlimit;
	bool ready;	// strm holds an initialised stream decoder
};

static void *xz_lzma_alloc(void *, size_t nmemb, size_t size)
{
	size_t bytes;
	if (__builtin_mul_overflow(nmemb, size, &bytes))
		return nullptr;
	return decompress_malloc(bytes);
}

static void xz_lzma_free(void *, void *ptr)
{
	decompress_free(ptr);
}

// The memory liblzma counts for a block of the largest stream this decoder
// takes: the x86 filter before LZMA2 with a dictionary of dict_max bytes. A
// stream whose dictionary is larger (or whose filters need more) is refused
// with XZ_MEMLIMIT_ERROR.
static uint64_t xz_dec_memlimit(uint32_t dict_max)
{
	lzma_options_lzma lzma2 = {};
	lzma2.dict_size = dict_max;
	const lzma_filter filters[] = {
		{ LZMA_FILTER_X86, nullptr },
		{ LZMA_FILTER_LZMA2, &lzma2 },
		{ LZMA_VLI_UNKNOWN, nullptr },
	};
	return lzma_raw_decoder_memusage(filters);
}

static bool xz_dec_start(struct xz_dec *s)
{
	// Only the stream's own CRC32/CRC64 checks are accepted: a stream with a
	// check this decoder cannot verify is reported, not silently trusted.
	lzma_ret r = lzma_stream_decoder(&s->strm, s->memlimit, LZMA_TELL_UNSUPPORTED_CHECK);
	s->ready = r == LZMA_OK;
	return s->ready;
}

struct xz_dec *xz_dec_init(enum xz_mode mode, uint32_t dict_max)
{
	auto *s = static_cast<struct xz_dec *>(decompress_malloc(sizeof(struct xz_dec)));
	if (!s)
		return nullptr;
	s->strm = LZMA_STREAM_INIT;
	s->allocator.alloc = xz_lzma_alloc;
	s->allocator.free = xz_lzma_free;
	s->allocator.opaque = nullptr;
	s->strm.allocator = &s->allocator;
	s->mode = mode;
	s->memlimit = mode == XZ_SINGLE ? UINT64_MAX : xz_dec_memlimit(dict_max);
	s->ready = false;
	if (!xz_dec_start(s)) {
		decompress_free(s);
		return nullptr;
	}
	return s;
}

void xz_dec_reset(struct xz_dec *s)
{
	// Re-initialising the same decoder keeps its allocations for the next stream.
	xz_dec_start(s);
}

enum xz_ret xz_dec_run(struct xz_dec *s, struct xz_buf *b)
{
	if (!s->ready)
		return XZ_MEM_ERROR;

	s->strm.next_in = b->in + b->in_pos;
	s->strm.avail_in = b->in_size - b->in_pos;
	s->strm.next_out = b->out + b->out_pos;
	s->strm.avail_out = b->out_size - b->out_pos;

	lzma_ret r = lzma_code(&s->strm, s->mode == XZ_SINGLE ? LZMA_FINISH : LZMA_RUN);

	b->in_pos = b->in_size - s->strm.avail_in;
	b->out_pos = b->out_size - s->strm.avail_out;

	switch (r) {
	case LZMA_OK:
		// A single call that stopped short of the end has no more to give.
		return s->mode == XZ_SINGLE ? XZ_BUF_ERROR : XZ_OK;
	case LZMA_STREAM_END:
		return XZ_STREAM_END;
	case LZMA_UNSUPPORTED_CHECK:
		return XZ_UNSUPPORTED_CHECK;
	case LZMA_MEM_ERROR:
		return XZ_MEM_ERROR;
	case LZMA_MEMLIMIT_ERROR:
		return XZ_MEMLIMIT_ERROR;
	case LZMA_FORMAT_ERROR:
		return XZ_FORMAT_ERROR;
	case LZMA_OPTIONS_ERROR:
		return XZ_OPTIONS_ERROR;
	case LZMA_BUF_ERROR:
		return XZ_BUF_ERROR;
	default:
		return XZ_DATA_ERROR;
	}
}

void xz_dec_end(struct xz_dec *s)
{
	if (!s)
		return;
	lzma_end(&s->strm);
	decompress_free(s);
}
