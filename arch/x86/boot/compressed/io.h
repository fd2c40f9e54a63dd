/* Processor access helpers of the decompressor. */
#pragma once

#include "misc.h"

#include <asm/special_insns.h>

static inline u8 inb(u16 port)
{
	u8 v;
	asm volatile("inb %1, %0" : "=a"(v) : "dN"(port));
	return v;
}
static inline void outb(u8 v, u16 port)
{
	asm volatile("outb %0, %1" : : "a"(v), "dN"(port));
}
static inline void outw(u16 v, u16 port)
{
	asm volatile("outw %0, %1" : : "a"(v), "dN"(port));
}
static inline void cpuid_count(u32 leaf, u32 sub, u32 *a, u32 *b, u32 *c, u32 *d)
{
	asm volatile("cpuid" : "=a"(*a), "=b"(*b), "=c"(*c), "=d"(*d) : "0"(leaf), "2"(sub));
}
static inline unsigned long read_cr2(void) { return native_read_cr2(); }
static inline unsigned long read_cr3(void) { return __native_read_cr3(); }
static inline void write_cr3(unsigned long v) { native_write_cr3(v); }
static inline unsigned long read_cr4(void) { return native_read_cr4(); }
static inline void load_idt(const struct desc_ptr *d) { native_load_idt(d); }
