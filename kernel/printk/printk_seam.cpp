// The kernel log, until the real message buffer and console layer exist.
//
// Seam: printk formats each message, keeps its text in a small boot buffer
// and writes it to every registered console; register_console enables a
// console, gives it index 0 when it has none and replays the buffer to a
// console that asks for it (CON_PRINTBUFFER). There are no records, levels
// beyond dropping debug messages, sequence numbers or console locking yet.
#include <vorex/console.h>
#include <vorex/errno.h>
#include <vorex/printk.h>
#include <vorex/sprintf.h>
#include <vorex/string.h>

static constexpr int MAX_CONSOLES_SEAM = 8;
static struct console *console_seam_list[MAX_CONSOLES_SEAM];

static char log_seam_buf[16384];
static size_t log_seam_len;

struct console *early_console;

static void log_seam_store(const char *text, size_t len)
{
	size_t room = sizeof(log_seam_buf) - log_seam_len;
	if (len > room)
		len = room;
	memcpy(log_seam_buf + log_seam_len, text, len);
	log_seam_len += len;
}

static void console_seam_emit(const char *text, size_t len)
{
	for (struct console *con : console_seam_list)
		if (con && (con->flags & CON_ENABLED) && con->write)
			con->write(con, text, len);
}

extern "C" int vprintk(const char *fmt, va_list args)
{
	char text[1024];
	int level = -1;

	int len = vscnprintf(text, sizeof(text), fmt, args);
	const char *p = text;
	// Level prefixes: "\001" plus a level digit or 'c' (continuation).
	while (p[0] == KERN_SOH_ASCII && p[1]) {
		if (p[1] >= '0' && p[1] <= '7')
			level = p[1] - '0';
		p += 2;
	}
	if (level == LOGLEVEL_DEBUG)
		return 0;
	size_t n = len - (p - text);
	log_seam_store(p, n);
	console_seam_emit(p, n);
	return int(n);
}

extern "C" int printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk(fmt, args);
	va_end(args);
	return r;
}

extern "C" void early_printk(const char *fmt, ...)
{
	char buf[512];
	if (!early_console)
		return;
	va_list args;
	va_start(args, fmt);
	int n = vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	early_console->write(early_console, buf, n);
}

void register_console(struct console *newcon)
{
	for (struct console *&slot : console_seam_list) {
		if (slot == newcon)
			return;
	}
	for (struct console *&slot : console_seam_list) {
		if (!slot) {
			if (newcon->index < 0)
				newcon->index = 0;
			newcon->flags |= CON_ENABLED;
			if ((newcon->flags & (CON_PRINTBUFFER | CON_BOOT)) && newcon->write)
				newcon->write(newcon, log_seam_buf, log_seam_len);
			slot = newcon;
			return;
		}
	}
}

int unregister_console(struct console *console)
{
	for (struct console *&slot : console_seam_list) {
		if (slot == console) {
			slot = nullptr;
			console->flags &= ~CON_ENABLED;
			return 0;
		}
	}
	console->flags &= ~CON_ENABLED;
	return -ENODEV;
}
