/*
 * Sequence buffers: a caller-owned text buffer that pieces are appended to
 * until it is full. An append goes in whole or marks the buffer overflowed
 * (len = size + 1), after which every append fails.
 */
#pragma once

#include <cstdarg>
#include <vorex/compiler.h>
#include <vorex/types.h>

#ifndef __user
#define __user
#endif

struct path;
struct seq_file;

struct seq_buf {
	char *buffer;
	size_t size;
	size_t len;
};

#define DECLARE_SEQ_BUF(NAME, SIZE)                 \
	char __##NAME##_buffer[SIZE] = "";          \
	struct seq_buf NAME = {__##NAME##_buffer, SIZE, 0}

static inline void seq_buf_clear(struct seq_buf *s)
{
	s->len = 0;
	if (s->size)
		s->buffer[0] = '\0';
}

static inline void seq_buf_init(struct seq_buf *s, char *buf, unsigned int size)
{
	s->buffer = buf;
	s->size = size;
	seq_buf_clear(s);
}

static inline bool seq_buf_has_overflowed(const struct seq_buf *s)
{
	return s->len > s->size;
}

static inline void seq_buf_set_overflow(struct seq_buf *s)
{
	s->len = s->size + 1;
}

/* Bytes free, 0 once overflowed. */
static inline unsigned int seq_buf_buffer_left(const struct seq_buf *s)
{
	if (seq_buf_has_overflowed(s))
		return 0;
	return (unsigned int)(s->size - s->len);
}

/* Bytes used: at most size. */
static inline unsigned int seq_buf_used(const struct seq_buf *s)
{
	return (unsigned int)(s->len < s->size ? s->len : s->size);
}

static inline const char *seq_buf_str(struct seq_buf *s)
{
	if (s->size == 0)
		return "";
	if (seq_buf_buffer_left(s))
		s->buffer[s->len] = '\0';
	else
		s->buffer[s->size - 1] = '\0';
	return s->buffer;
}

int seq_buf_putc(struct seq_buf *s, unsigned char c);
int seq_buf_puts(struct seq_buf *s, const char *str);
int seq_buf_putmem(struct seq_buf *s, const void *mem, unsigned int len);
int seq_buf_putmem_hex(struct seq_buf *s, const void *mem, unsigned int len);
__printf(2, 3) int seq_buf_printf(struct seq_buf *s, const char *fmt, ...);
__printf(2, 0) int seq_buf_vprintf(struct seq_buf *s, const char *fmt, va_list args);
int seq_buf_bprintf(struct seq_buf *s, const char *fmt, const u32 *binary);
int seq_buf_path(struct seq_buf *s, const struct path *path, const char *esc);
int seq_buf_hex_dump(struct seq_buf *s, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
		     const void *buf, size_t len, bool ascii);
int seq_buf_print_seq(struct seq_file *m, struct seq_buf *s);
int seq_buf_to_user(struct seq_buf *s, char __user *ubuf, size_t start, int cnt);
void seq_buf_do_printk(struct seq_buf *s, const char *lvl);
