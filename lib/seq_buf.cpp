/*
 * Sequence buffers. Every append first checks the whole item fits; if not
 * the buffer is marked overflowed and the append fails with -1, so callers
 * check once at the end and never see half an item.
 */
#include <vorex/bug.h>
#include <vorex/err.h>
#include <vorex/errno.h>
#include <vorex/hex.h>
#include <vorex/printk.h>
#include <vorex/seq_buf.h>
#include <vorex/sprintf.h>
#include <vorex/string.h>
#include <vorex/uaccess.h>

/*
 * Seams until path names and sequential files exist: weak references,
 * null while nobody provides them. Without them a path cannot be named
 * (the append fails like any other error) and nothing can be written to a
 * sequential file (-ENODEV).
 */
char *d_path(const struct path *path, char *buf, int buflen) __weak;
char *mangle_path(char *s, const char *p, const char *esc) __weak;
int seq_write(struct seq_file *seq, const void *data, size_t len) __weak;

#define HEX_CHARS (8 * 2 + 1)

/* Can len more bytes be added? */
static bool seq_buf_can_fit(struct seq_buf *s, size_t len)
{
	return s->len + len <= s->size;
}

int seq_buf_print_seq(struct seq_file *m, struct seq_buf *s)
{
	unsigned int len = seq_buf_used(s);

	if (!seq_write)
		return -ENODEV;
	return seq_write(m, s->buffer, len);
}

int seq_buf_vprintf(struct seq_buf *s, const char *fmt, va_list args)
{
	int len;

	WARN_ON(s->size == 0);

	if (s->len < s->size) {
		len = vsnprintf(s->buffer + s->len, s->size - s->len, fmt, args);
		/* The NUL must fit too. */
		if (s->len + len < s->size) {
			s->len += len;
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_printf(struct seq_buf *s, const char *fmt, ...)
{
	va_list ap;
	int ret;

	va_start(ap, fmt);
	ret = seq_buf_vprintf(s, fmt, ap);
	va_end(ap);

	return ret;
}

int seq_buf_bprintf(struct seq_buf *s, const char *fmt, const u32 *binary)
{
	unsigned int len = seq_buf_buffer_left(s);
	int ret;

	WARN_ON(s->size == 0);

	if (s->len < s->size) {
		ret = bstr_printf(s->buffer + s->len, len, fmt, binary);
		if (s->len + ret < s->size) {
			s->len += ret;
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_puts(struct seq_buf *s, const char *str)
{
	size_t len = strlen(str);

	WARN_ON(s->size == 0);

	/* Room for the NUL, which is written but not counted. */
	len += 1;

	if (seq_buf_can_fit(s, len)) {
		memcpy(s->buffer + s->len, str, len);
		s->len += len - 1;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putc(struct seq_buf *s, unsigned char c)
{
	WARN_ON(s->size == 0);

	if (seq_buf_can_fit(s, 1)) {
		s->buffer[s->len++] = c;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putmem(struct seq_buf *s, const void *mem, unsigned int len)
{
	WARN_ON(s->size == 0);

	if (seq_buf_can_fit(s, len)) {
		memcpy(s->buffer + s->len, mem, len);
		s->len += len;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

/* Chunks of up to 8 bytes, each read as a little-endian number and printed most significant byte first. */
int seq_buf_putmem_hex(struct seq_buf *s, const void *mem, unsigned int len)
{
	unsigned char hex[HEX_CHARS];
	const unsigned char *data = static_cast<const unsigned char *>(mem);
	unsigned int start_len;
	int i, j;

	WARN_ON(s->size == 0);

	while (len) {
		start_len = len < 8 ? len : 8;
		for (i = 0, j = start_len - 1; j >= 0; i += 2, j--) {
			hex[i] = hex_asc_hi(data[j]);
			hex[i + 1] = hex_asc_lo(data[j]);
		}
		if (WARN_ON_ONCE(j == 0 || i > HEX_CHARS))
			break;

		data += start_len;
		len -= start_len;
		hex[i++] = ' ';

		seq_buf_putmem(s, hex, i);
		if (seq_buf_has_overflowed(s))
			return -1;
	}
	return 0;
}

int seq_buf_path(struct seq_buf *s, const struct path *path, const char *esc)
{
	int res = -1;

	WARN_ON(s->size == 0);

	if (s->len < s->size && d_path && mangle_path) {
		char *buf = s->buffer + s->len;
		size_t size = s->size - s->len;
		/* d_path builds the name at the end of the free part ... */
		char *p = d_path(path, buf, (int)size);

		if (!IS_ERR(p)) {
			/* ... and mangle_path moves it to the start, escaping as it goes. */
			char *end = mangle_path(buf, p, esc);
			if (end)
				res = (int)(end - buf);
		}
	}
	if (res >= 0) {
		s->len += res;
		return res;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_to_user(struct seq_buf *s, char __user *ubuf, size_t start, int cnt)
{
	size_t len;
	int ret;

	/* Nothing asked for (a negative count included): nothing copied. */
	if (cnt <= 0)
		return 0;

	len = seq_buf_used(s);

	/* Compare unnarrowed: a huge start must not wrap into the buffer. */
	if (len <= start)
		return -EBUSY;

	len -= start;
	if ((size_t)cnt > len)
		cnt = (int)len;
	ret = (int)copy_to_user(ubuf, s->buffer + start, cnt);
	if (ret == cnt)
		return -EFAULT;

	return cnt - ret;
}

int seq_buf_hex_dump(struct seq_buf *s, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
		     const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = static_cast<const u8 *>(buf);
	int i, linelen, remaining = (int)len;
	char linebuf[32 * 3 + 2 + 32 + 1];
	int ret;

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;

	for (i = 0; i < (int)len; i += rowsize) {
		linelen = remaining < rowsize ? remaining : rowsize;
		remaining -= rowsize;

		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, linebuf, sizeof(linebuf), ascii);

		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			ret = seq_buf_printf(s, "%s%p: %s\n", prefix_str, ptr + i, linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			ret = seq_buf_printf(s, "%s%.8x: %s\n", prefix_str, i, linebuf);
			break;
		default:
			ret = seq_buf_printf(s, "%s%s\n", prefix_str, linebuf);
			break;
		}
		if (ret)
			return ret;
	}
	return 0;
}

void seq_buf_do_printk(struct seq_buf *s, const char *lvl)
{
	const char *start, *lf;

	if (s->size == 0 || s->len == 0)
		return;

	start = seq_buf_str(s);
	while ((lf = strchr(start, '\n'))) {
		int len = (int)(lf - start + 1);

		printk("%s%.*s", lvl, len, start);
		start = ++lf;
	}

	/* Text left without a trailing LF (the cut-off NUL ends it). */
	if (start < s->buffer + seq_buf_used(s) && *start)
		printk("%s%s\n", lvl, start);
}
