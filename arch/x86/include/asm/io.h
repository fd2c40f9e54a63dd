/* Port input and output. */
#pragma once

#include <vorex/compiler.h>
#include <vorex/types.h>

#ifndef VOREX_HOST_TEST
static __always_inline u8 inb(u16 port)
{
	u8 v;
	asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
	return v;
}

static __always_inline void outb(u8 v, u16 port)
{
	asm volatile("outb %0, %1" : : "a"(v), "Nd"(port));
}
#endif
