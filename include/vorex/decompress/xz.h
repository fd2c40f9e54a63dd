/* Multi-call .xz stream decoder (LZMA2 with the x86 branch filter, CRC32 and
 * CRC64 checks), the interface file systems use to decode compressed blocks. */
#pragma once

#include <cstddef>
#include <cstdint>

enum xz_mode {
	XZ_SINGLE,	/* whole input and output in one call */
	XZ_PREALLOC,	/* dictionary of at most dict_max bytes, reused across streams */
	XZ_DYNALLOC,	/* dictionary allocated as each stream needs, up to dict_max */
};

enum xz_ret {
	XZ_OK,			/* progress made; call again */
	XZ_STREAM_END,		/* the stream ended and its check matched */
	XZ_UNSUPPORTED_CHECK,	/* integrity check type not supported */
	XZ_MEM_ERROR,		/* out of memory */
	XZ_MEMLIMIT_ERROR,	/* the stream needs a larger dictionary than allowed */
	XZ_FORMAT_ERROR,	/* not an .xz stream */
	XZ_OPTIONS_ERROR,	/* an option this decoder does not support */
	XZ_DATA_ERROR,		/* corrupt data */
	XZ_BUF_ERROR,		/* no progress possible: input empty and output full */
};

struct xz_buf {
	const uint8_t *in;
	size_t in_pos;
	size_t in_size;
	uint8_t *out;
	size_t out_pos;
	size_t out_size;
};

struct xz_dec;

/* A decoder for dict_max bytes of dictionary at most; none when out of memory. */
struct xz_dec *xz_dec_init(enum xz_mode mode, uint32_t dict_max);
/* Decode as much of b->in into b->out as possible, advancing the positions. */
enum xz_ret xz_dec_run(struct xz_dec *s, struct xz_buf *b);
/* Make the decoder ready for a new stream. */
void xz_dec_reset(struct xz_dec *s);
void xz_dec_end(struct xz_dec *s);
