/*
 * Early serial console set-up from "earlyprintk=" or "console=", shared by the
 * real-mode setup code and the decompressor. Env supplies the command-line
 * lookup and the port accessors:
 *   int option(const char *name, char *buf, int size);
 *   u8 inb(u16 port); void outb(u8 v, u16 port);
 * init() returns the port that was set up, or 0.
 */
#pragma once

#include "strtox.h"

namespace boot_serial {

constexpr int DEFAULT_BAUD = 9600;
constexpr int XMTRDY = 0x20;
constexpr int TXR = 0, IER = 1, FCR = 2, LCR = 3, MCR = 4, LSR = 5, DLL = 0, DLH = 1;
constexpr int DLAB = 0x80;

template <typename Env>
void setup_port(Env &env, int port, int baud)
{
	unsigned char c;
	unsigned divisor;

	env.outb(0x3, port + LCR);	/* 8n1 */
	env.outb(0, port + IER);	/* no interrupts */
	env.outb(0, port + FCR);	/* no FIFO */
	env.outb(0x3, port + MCR);	/* DTR + RTS */
	divisor = 115200 / baud;
	c = env.inb(port + LCR);
	env.outb(c | DLAB, port + LCR);
	env.outb(divisor & 0xff, port + DLL);
	env.outb((divisor >> 8) & 0xff, port + DLH);
	env.outb(c & ~DLAB, port + LCR);
}

using boot_strtox::parse_number;

inline bool starts_with(const char *s, const char *p)
{
	while (*p)
		if (*s++ != *p++)
			return false;
	return true;
}

/* "earlyprintk=serial[,0xPORT|,ttySn][,baud]" */
template <typename Env>
int parse_earlyprintk(Env &env, int *baud_out)
{
	char arg[32];
	int pos = 0, port = 0, baud = DEFAULT_BAUD;

	if (env.option("earlyprintk", arg, sizeof(arg)) <= 0)
		return 0;
	if (starts_with(arg, "serial")) {
		port = 0x3f8;
		pos = 6;
		if (arg[pos] == ',')
			pos++;
	} else {
		pos = arg[0] == ',' ? 1 : 0;
	}
	if (pos == 7 && starts_with(arg + pos, "0x")) {
		const char *e;
		unsigned long long p = parse_number(arg + pos + 2, &e, 16);
		if (p == 0 || e == arg + pos + 2) {
			port = 0x3f8;
		} else {
			port = static_cast<int>(p);
			pos = static_cast<int>(e - arg);
		}
	} else if (starts_with(arg + pos, "ttyS")) {
		int idx = pos + 4;
		port = arg[idx] == '1' ? 0x2f8 : 0x3f8;
		if (arg[idx])
			idx++;
		pos = idx;
	}
	if (arg[pos] == ',')
		pos++;
	{
		const char *e;
		/* Checked after narrowing: a rate that truncates to 0 would divide by 0. */
		int b = static_cast<int>(parse_number(arg + pos, &e, 0));
		baud = (b == 0 || e == arg + pos) ? DEFAULT_BAUD : b;
	}
	*baud_out = baud;
	return port;
}

template <typename Env>
int probe_baud(Env &env, int port)
{
	unsigned char lcr = env.inb(port + LCR);
	unsigned dll, dlh, quot;

	env.outb(lcr | DLAB, port + LCR);
	dll = env.inb(port + DLL);
	dlh = env.inb(port + DLH);
	env.outb(lcr, port + LCR);
	quot = (dlh << 8) | dll;
	/* An unprogrammed divisor latch reads 0: fall back to the default rate. */
	return quot ? 115200 / quot : DEFAULT_BAUD;
}

/* "console=uart8250,io,PORT[,baud]" or "console=uart,io,PORT[,baud]" */
template <typename Env>
int parse_console_uart8250(Env &env, int *baud_out)
{
	char optstr[64];
	const char *options, *e;
	int port;

	if (env.option("console", optstr, sizeof(optstr)) <= 0)
		return 0;
	if (starts_with(optstr, "uart8250,io,"))
		options = optstr + 12;
	else if (starts_with(optstr, "uart,io,"))
		options = optstr + 8;
	else
		return 0;
	port = static_cast<int>(parse_number(options, &e, 0));
	if (!port)
		return 0;
	if (*e == ',') {
		const char *e2;
		int b = static_cast<int>(parse_number(e + 1, &e2, 0));
		*baud_out = b ? b : DEFAULT_BAUD;
	} else {
		*baud_out = probe_baud(env, port);
	}
	return port;
}

template <typename Env>
int init(Env &env)
{
	int baud = DEFAULT_BAUD;
	int port = parse_earlyprintk(env, &baud);

	if (!port)
		port = parse_console_uart8250(env, &baud);
	if (!port)
		return 0;
	setup_port(env, port, baud);
	return port;
}

} /* namespace boot_serial */
