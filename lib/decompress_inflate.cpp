// gzip decompression: the member header and trailer are handled here, the
// deflate data by zlib's raw inflate.
#include <zlib.h>

#include <vorex/decompress/inflate.h>
#include <vorex/decompress/mm.h>
#include <vorex/init.h>

namespace {

constexpr unsigned int GZIP_IOBUF_SIZE = 64 * 1024;
constexpr unsigned int GZIP_WINDOW = 32 * 1024;	// output block handed to flush

// Header flag bits.
constexpr u8 FHCRC = 0x02;
constexpr u8 FEXTRA = 0x04;
constexpr u8 FNAME = 0x08;
constexpr u8 FCOMMENT = 0x10;
constexpr u8 FRESERVED = 0xe0;

voidpf gunzip_zalloc(voidpf, uInt items, uInt size)
{
	return decompress_malloc(size_t(items) * size);
}

void gunzip_zfree(voidpf, voidpf p)
{
	decompress_free(p);
}

void report(void (*error)(char *x), const char *msg)
{
	if (error)
		error(const_cast<char *>(msg));
}

struct gunzip_input {
	unsigned char *buf;	// start of the input buffer
	unsigned long have;	// bytes in it
	unsigned long next;	// the next unread byte
	long consumed;		// bytes taken out of earlier buffer contents
	long (*fill)(void *, unsigned long);
};

// Make at least `need` unread bytes available (as far as input allows).
bool gunzip_more(gunzip_input &in, unsigned long need)
{
	if (in.have - in.next >= need)
		return true;
	if (!in.fill)
		return false;
	// Move what is left to the front and read behind it.
	unsigned long left = in.have - in.next;
	for (unsigned long i = 0; i < left; i++)
		in.buf[i] = in.buf[in.next + i];
	in.consumed += in.next;
	in.next = 0;
	in.have = left;
	while (in.have < need) {
		long got = in.fill(in.buf + in.have, GZIP_IOBUF_SIZE - in.have);
		if (got <= 0)
			return false;
		in.have += got;
	}
	return true;
}

// Skip a zero-terminated header field.
bool gunzip_skip_string(gunzip_input &in)
{
	for (;;) {
		if (!gunzip_more(in, 1))
			return false;
		if (in.buf[in.next++] == 0)
			return true;
	}
}

// Parse the member header up to the deflate data; returns the error text or none.
const char *gunzip_header(gunzip_input &in)
{
	if (!gunzip_more(in, 10) || in.buf[in.next] != 0x1f ||
	    (in.buf[in.next + 1] != 0x8b && in.buf[in.next + 1] != 0x9e) ||
	    in.buf[in.next + 2] != Z_DEFLATED)
		return "Not a gzip file";
	u8 flags = in.buf[in.next + 3];
	in.next += 10;	// magic, method, flags, mtime, extra flags, OS
	if (flags & FRESERVED)
		return "header error";
	if (flags & FEXTRA) {
		if (!gunzip_more(in, 2))
			return "header error";
		unsigned long xlen = in.buf[in.next] | (in.buf[in.next + 1] << 8);
		in.next += 2;
		while (xlen) {
			if (!gunzip_more(in, 1))
				return "header error";
			unsigned long step = in.have - in.next < xlen ? in.have - in.next : xlen;
			in.next += step;
			xlen -= step;
		}
	}
	if ((flags & FNAME) && !gunzip_skip_string(in))
		return "header error";
	if ((flags & FCOMMENT) && !gunzip_skip_string(in))
		return "header error";
	if (flags & FHCRC) {
		if (!gunzip_more(in, 2))
			return "header error";
		in.next += 2;
	}
	return nullptr;
}

u32 get_le32(const unsigned char *p)
{
	return p[0] | (p[1] << 8) | (p[2] << 16) | (u32(p[3]) << 24);
}

} // namespace

int __init gunzip(unsigned char *inbuf, long len,
		  long (*fill)(void *, unsigned long),
		  long (*flush)(void *, unsigned long),
		  unsigned char *outbuf, long *posp,
		  void (*error)(char *x))
{
	int rc = -1;
	unsigned char *out_block = nullptr;
	z_stream *strm = nullptr;
	gunzip_input in{};
	bool own_inbuf = false;
	uLong crc = crc32(0, Z_NULL, 0);
	u32 total = 0;
	const char *msg;

	if (flush) {
		out_block = static_cast<unsigned char *>(decompress_malloc(GZIP_WINDOW));
		if (!out_block) {
			report(error, "Out of memory while allocating output buffer");
			goto out;
		}
	} else if (!outbuf) {
		report(error, "No output buffer");
		goto out;
	}

	if (inbuf) {
		in.buf = inbuf;
		in.have = len > 0 ? len : 0;
		in.fill = nullptr;	// the buffer holds the whole input
	} else {
		if (!fill) {
			report(error, "No input");
			goto out_free_block;
		}
		in.buf = static_cast<unsigned char *>(decompress_malloc(GZIP_IOBUF_SIZE));
		if (!in.buf) {
			report(error, "Out of memory while allocating input buffer");
			goto out_free_block;
		}
		own_inbuf = true;
		in.fill = fill;
	}

	strm = static_cast<z_stream *>(decompress_malloc(sizeof(*strm)));
	if (!strm) {
		report(error, "Out of memory while allocating z_stream");
		goto out_free_in;
	}
	*strm = z_stream{};
	strm->zalloc = gunzip_zalloc;
	strm->zfree = gunzip_zfree;

	msg = gunzip_header(in);
	if (msg) {
		report(error, msg);
		goto out_free_strm;
	}

	// Raw deflate data: the header was ours, the trailer is checked below.
	if (inflateInit2(strm, -MAX_WBITS) != Z_OK) {
		report(error, "Out of memory while allocating workspace");
		goto out_free_strm;
	}

	if (!flush) {
		strm->next_out = outbuf;
		strm->avail_out = 0;
	}
	for (;;) {
		if (in.next == in.have && !gunzip_more(in, 1)) {
			report(error, in.fill ? "read error" : "uncompression error");
			goto out_end;
		}
		strm->next_in = in.buf + in.next;
		strm->avail_in = in.have - in.next;
		if (flush) {
			strm->next_out = out_block;
			strm->avail_out = GZIP_WINDOW;
		} else if (strm->avail_out == 0) {
			// Single-buffer output: the caller's buffer is large enough.
			strm->avail_out = 1u << 30;
		}
		unsigned char *block = strm->next_out;
		int zr = inflate(strm, Z_NO_FLUSH);
		in.next = strm->next_in - in.buf;
		unsigned long produced = strm->next_out - block;
		crc = crc32(crc, block, produced);
		total += produced;
		if (flush && produced && flush(block, produced) != long(produced)) {
			report(error, "write error");
			goto out_end;
		}
		if (zr == Z_STREAM_END)
			break;
		if (zr != Z_OK && zr != Z_BUF_ERROR) {
			report(error, "uncompression error");
			goto out_end;
		}
		if (zr == Z_BUF_ERROR && in.next != in.have) {
			report(error, "uncompression error");
			goto out_end;
		}
	}

	// Trailer: CRC-32 and the length modulo 2^32 of the uncompressed data.
	if (!gunzip_more(in, 8)) {
		report(error, "uncompression error");
		goto out_end;
	}
	if (get_le32(in.buf + in.next) != u32(crc)) {
		report(error, "crc error");
		goto out_end;
	}
	if (get_le32(in.buf + in.next + 4) != total) {
		report(error, "length error");
		goto out_end;
	}
	in.next += 8;
	rc = 0;

out_end:
	inflateEnd(strm);
out_free_strm:
	decompress_free(strm);
out_free_in:
	if (posp)
		*posp = in.consumed + long(in.next);
	if (own_inbuf)
		decompress_free(in.buf);
out_free_block:
	decompress_free(out_block);
out:
	return rc;
}
