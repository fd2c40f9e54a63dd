/* Control registers, halting and TLB flushes. */
#pragma once

#include <vorex/compiler.h>
#include <asm/desc_defs.h>

static __always_inline unsigned long native_read_cr0(void)
{
	unsigned long v;
	asm volatile("mov %%cr0, %0" : "=r"(v));
	return v;
}
static __always_inline void native_write_cr0(unsigned long v)
{
	asm volatile("mov %0, %%cr0" : : "r"(v) : "memory");
}
static __always_inline unsigned long native_read_cr2(void)
{
	unsigned long v;
	asm volatile("mov %%cr2, %0" : "=r"(v));
	return v;
}
static __always_inline unsigned long __native_read_cr3(void)
{
	unsigned long v;
	asm volatile("mov %%cr3, %0" : "=r"(v));
	return v;
}
static __always_inline void native_write_cr3(unsigned long v)
{
	asm volatile("mov %0, %%cr3" : : "r"(v) : "memory");
}
static __always_inline unsigned long native_read_cr4(void)
{
	unsigned long v;
	asm volatile("mov %%cr4, %0" : "=r"(v));
	return v;
}
static __always_inline void native_write_cr4(unsigned long v)
{
	asm volatile("mov %0, %%cr4" : : "r"(v) : "memory");
}
static __always_inline void native_halt(void)
{
	asm volatile("hlt" : : : "memory");
}
static __always_inline void cpu_relax(void)
{
	asm volatile("pause" : : : "memory");
}
static __always_inline void native_load_idt(const struct desc_ptr *dtr)
{
	asm volatile("lidt %0" : : "m"(*dtr));
}
static __always_inline void native_load_gdt(const struct desc_ptr *dtr)
{
	asm volatile("lgdt %0" : : "m"(*dtr));
}
