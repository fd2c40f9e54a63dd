/* Processor access helpers of the decompressor. */
#pragma once

#include "misc.h"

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
static inline void cpu_relax(void)
{
	asm volatile("rep; nop" ::: "memory");
}
static inline void cpuid_count(u32 leaf, u32 sub, u32 *a, u32 *b, u32 *c, u32 *d)
{
	asm volatile("cpuid" : "=a"(*a), "=b"(*b), "=c"(*c), "=d"(*d) : "0"(leaf), "2"(sub));
}
static inline unsigned long read_cr2(void)
{
	unsigned long v;
	asm volatile("mov %%cr2, %0" : "=r"(v));
	return v;
}
static inline unsigned long read_cr3(void)
{
	unsigned long v;
	asm volatile("mov %%cr3, %0" : "=r"(v));
	return v;
}
static inline void write_cr3(unsigned long v)
{
	asm volatile("mov %0, %%cr3" : : "r"(v) : "memory");
}
static inline unsigned long read_cr4(void)
{
	unsigned long v;
	asm volatile("mov %%cr4, %0" : "=r"(v));
	return v;
}
struct desc_ptr {
	u16 size;
	u64 address;
} __attribute__((packed));
static inline void load_idt(const struct desc_ptr *d)
{
	asm volatile("lidt %0" : : "m"(*d));
}
