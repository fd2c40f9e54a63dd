/* Console of the real-mode setup: BIOS teletype output plus the early serial port. */
#include "boot.h"
#include "serial_setup.h"

int early_serial_base;

namespace {
struct setup_env {
	int option(const char *name, char *buf, int size) { return cmdline_find_option(name, buf, size); }
	u8 inb(u16 port) { return pio_ops.f_inb(port); }
	void outb(u8 v, u16 port) { pio_ops.f_outb(v, port); }
};
}

void init_serial_console(void)
{
	setup_env env;

	early_serial_base = boot_serial::init(env);
}

static void serial_putchar(int ch)
{
	unsigned timeout = 0xffff;

	while ((pio_ops.f_inb(early_serial_base + 5) & 0x20) == 0 && --timeout)
		asm volatile("rep; nop");
	pio_ops.f_outb(ch, early_serial_base);
}

static void bios_putchar(int ch)
{
	struct bios_register_block ireg;

	initregs(&ireg);
	ireg.bx = 0x0007;
	ireg.cx = 0x0001;
	ireg.ah = 0x0e;
	ireg.al = ch;
	call_bios_interrupt(0x10, &ireg, nullptr);
}

void putchar(int ch)
{
	if (ch == '\n')
		putchar('\r');
	bios_putchar(ch);
	if (early_serial_base)
		serial_putchar(ch);
}

void puts(const char *s)
{
	while (*s)
		putchar(*s++);
}

/* Current time of day as BCD seconds from the real-time clock. */
static u8 gettime(void)
{
	struct bios_register_block ireg, oreg;

	initregs(&ireg);
	ireg.ah = 0x02;
	call_bios_interrupt(0x1a, &ireg, &oreg);
	return oreg.dh;
}

int getchar(void)
{
	struct bios_register_block ireg, oreg;

	initregs(&ireg);
	/* ireg.ah = 0x00; */
	call_bios_interrupt(0x16, &ireg, &oreg);
	return oreg.al;
}

static int kbd_pending(void)
{
	struct bios_register_block ireg, oreg;

	initregs(&ireg);
	ireg.ah = 0x01;
	call_bios_interrupt(0x16, &ireg, &oreg);
	return !(oreg.eflags & X86_EFLAGS_ZF);
}

void kbd_flush(void)
{
	while (kbd_pending())
		getchar();
}

/* A key, or 0 after 30 changes of the real-time clock's seconds. */
int getchar_timeout(void)
{
	int cnt = 30;
	int t0, t1;

	t0 = gettime();
	while (cnt) {
		if (kbd_pending())
			return getchar();
		t1 = gettime();
		if (t0 != t1) {
			cnt--;
			t0 = t1;
		}
	}
	return 0;
}
