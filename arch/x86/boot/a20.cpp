/* Enabling the A20 line: BIOS, keyboard controller and fast A20, with tests. */
#include "boot.h"

#define MAX_8042_LOOPS 100000
#define MAX_8042_FF 32

static int empty_8042(void)
{
	u8 status;
	int loops = MAX_8042_LOOPS;
	int ffs = MAX_8042_FF;

	while (loops--) {
		io_delay();
		status = inb(0x64);
		if (status == 0xff) {
			/* No controller answers: give up after a few. */
			if (!--ffs)
				return -1;
		}
		if (status & 1) {
			io_delay();
			(void)inb(0x60);
		} else if (!(status & 2)) {
			return 0;
		}
	}
	return -1;
}

/*
 * A20 is on when a write to 0:0x200 does not show at 0xffff:0x210
 * (physical 0x100200, which wraps to 0x200 with A20 off).
 */
#define A20_TEST_ADDR (4 * 0x80)
#define A20_TEST_SHORT 32
#define A20_TEST_LONG 2097152

static int a20_test(int loops)
{
	int ok = 0;
	int saved, ctr;

	set_fs(0x0000);
	set_gs(0xffff);
	saved = ctr = rdfs32(A20_TEST_ADDR);
	while (loops--) {
		wrfs32(++ctr, A20_TEST_ADDR);
		io_delay();
		ok = rdgs32(A20_TEST_ADDR + 0x10) ^ ctr;
		if (ok)
			break;
	}
	wrfs32(saved, A20_TEST_ADDR);
	return ok;
}

static int a20_test_short(void)
{
	return a20_test(A20_TEST_SHORT);
}

static int a20_test_long(void)
{
	return a20_test(A20_TEST_LONG);
}

static void enable_a20_bios(void)
{
	struct bios_register_block ireg;

	initregs(&ireg);
	ireg.ax = 0x2401;
	call_bios_interrupt(0x15, &ireg, nullptr);
}

static void enable_a20_kbc(void)
{
	empty_8042();
	outb(0xd1, 0x64);	/* command write */
	empty_8042();
	outb(0xdf, 0x60);	/* A20 on */
	empty_8042();
	outb(0xff, 0x64);	/* null command, needed by some UHCI emulations */
	empty_8042();
}

static void enable_a20_fast(void)
{
	u8 port_a = inb(0x92);

	port_a |= 0x02;		/* A20 */
	port_a &= ~0x01;	/* no reset */
	outb(port_a, 0x92);
}

int enable_a20(void)
{
	int loops = 255;
	int kbc_err;

	while (loops--) {
		if (a20_test_short())
			return 0;
		enable_a20_bios();
		if (a20_test_short())
			return 0;
		kbc_err = empty_8042();
		if (a20_test_short())
			return 0;
		if (!kbc_err) {
			enable_a20_kbc();
			if (a20_test_long())
				return 0;
		}
		enable_a20_fast();
		if (a20_test_long())
			return 0;
	}
	return -1;
}
