/* Formatted output into a sequential file's buffer. */
#pragma once

#include <cstddef>
#include <vorex/compiler.h>

struct seq_file {
	char *buf;
	size_t size;
	size_t count;
};

__printf(2, 3) void seq_printf(struct seq_file *m, const char *fmt, ...);
void seq_puts(struct seq_file *m, const char *s);
void seq_putc(struct seq_file *m, char c);

/* The buffer overflowed: the caller must retry with a larger one. */
static inline bool seq_has_overflowed(struct seq_file *m)
{
	return m->count == m->size;
}
