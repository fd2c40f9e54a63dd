// The memory console of the in-kernel cases (see ktest_console.h).
#include <asm/io.h>
#include <vorex/string.h>

#include "ktest_console.h"

static constexpr unsigned short UART_BASE = 0x3f8;
static constexpr unsigned short UART_LSR = UART_BASE + 5;
static constexpr unsigned char UART_LSR_THRE = 0x20;

static void ktest_uart_putc(char c)
{
	// Bounded wait: a missing UART must not hang the run.
	for (int i = 0; i < 100000 && !(inb(UART_LSR) & UART_LSR_THRE); i++)
		asm volatile("pause");
	outb((unsigned char)c, UART_BASE);
}

void ktest_uart_write(const char *s, size_t count)
{
	for (size_t i = 0; i < count; i++) {
		if (s[i] == '\n')
			ktest_uart_putc('\r');
		ktest_uart_putc(s[i]);
	}
}

// The early console ("earlyprintk=serial,ttyS0", as tools/ktest-run boots)
// writes the UART itself while it is enabled: as a boot console until a real
// console takes over, for good with ",keep".
static bool ktest_early_console_enabled(void)
{
	return early_console && (early_console->flags & CON_ENABLED);
}

static void ktest_console_write(struct console *co, const char *s, unsigned int count)
{
	struct ktest_console *kc = static_cast<struct ktest_console *>(co->data);
	kc->writes++;
	kc->total += count;
	size_t room = kc->size - kc->len;
	size_t n = count < room ? count : room;
	memcpy(kc->buf + kc->len, s, n);
	kc->len += n;
	if (!ktest_early_console_enabled())
		ktest_uart_write(s, count);
}

void ktest_console_init(struct ktest_console *kc, const char *name, short flags, char *buf, size_t size)
{
	memset(kc, 0, sizeof(*kc));
	strscpy(kc->con.name, name);
	kc->con.write = ktest_console_write;
	kc->con.flags = flags;
	kc->con.index = -1;
	kc->con.data = kc;
	kc->buf = buf;
	kc->size = size;
}

void ktest_console_clear(struct ktest_console *kc)
{
	kc->len = 0;
	kc->total = 0;
	kc->writes = 0;
}

const char *ktest_console_find(const struct ktest_console *kc, const char *text)
{
	size_t n = strlen(text);
	if (n > kc->len)
		return nullptr;
	for (size_t i = 0; i + n <= kc->len; i++)
		if (memcmp(kc->buf + i, text, n) == 0)
			return kc->buf + i;
	return nullptr;
}
