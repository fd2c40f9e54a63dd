/*
 * A memory console for in-kernel cases. It keeps what it receives in the
 * case's buffer (the first `size` bytes; `total` counts everything) and
 * writes it on to the first UART while the early console is not enabled, so
 * the run's output goes on when it took over from the boot console.
 *
 *	static char buf[4096];
 *	static struct ktest_console kc;
 *	ktest_console_init(&kc, "ktest", CON_PRINTBUFFER, buf, sizeof(buf));
 *	register_console(&kc.con);
 *	...
 *	KT_EXPECT(ktest_console_find(&kc, "expected text"));
 *
 * A console that took over from the boot console should stay registered:
 * after unregister_console nothing would print the rest of the run.
 */
#pragma once

#include <vorex/console.h>
#include <vorex/types.h>

struct ktest_console {
	struct console con;
	char *buf;
	size_t size;
	size_t len;		/* bytes kept in buf, at most size */
	size_t total;		/* bytes received */
	unsigned long writes;	/* calls of con.write */
};

/* Fresh console named `name` (cut to 15 characters), index -1, given flags. */
void ktest_console_init(struct ktest_console *kc, const char *name, short flags, char *buf, size_t size);
/* Forgets what was received. */
void ktest_console_clear(struct ktest_console *kc);
/* The first occurrence of text in what was kept, or nullptr. */
const char *ktest_console_find(const struct ktest_console *kc, const char *text);
/* Polled output on the first UART (port 0x3f8), "\n" as "\r\n". */
void ktest_uart_write(const char *s, size_t count);
