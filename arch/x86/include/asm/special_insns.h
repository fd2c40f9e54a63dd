/* Control registers, halting and TLB flushes. */
#pragma once

#include <vorex/compiler.h>
#include <asm/desc_defs.h>

#ifdef VOREX_HOST_TEST
/* Host unit tests run in user space: the control registers, the descriptor
 * table registers and HLT are modelled by tests/unit/host/x86_cpu_host.cpp. */
extern unsigned long host_cr0, host_cr2, host_cr3, host_cr4;
extern struct desc_ptr host_idtr, host_gdtr;
/* Called for HLT: a test makes it leave the halted code. */
void host_halt(void);

static inline unsigned long native_read_cr0(void) { return host_cr0; }
static inline void native_write_cr0(unsigned long v) { host_cr0 = v; }
static inline unsigned long native_read_cr2(void) { return host_cr2; }
static inline unsigned long __native_read_cr3(void) { return host_cr3; }
static inline void native_write_cr3(unsigned long v) { host_cr3 = v; }
static inline unsigned long native_read_cr4(void) { return host_cr4; }
static inline void native_write_cr4(unsigned long v) { host_cr4 = v; }
static inline void native_halt(void) { host_halt(); }
static inline void cpu_relax(void) { asm volatile("pause" : : : "memory"); }
static inline void native_load_idt(const struct desc_ptr *dtr) { host_idtr = *dtr; }
static inline void native_load_gdt(const struct desc_ptr *dtr) { host_gdtr = *dtr; }
#else
static __always_inline unsigned long native_read_cr0(void)
{
	unsigned long v;
	asm volatile("mov %%cr0, %0" : "=r"(v));
	return v;
}
/* The writers keep the pinned security bits once start-up is over. */
void native_write_cr0(unsigned long v);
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
void native_write_cr4(unsigned long v);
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
#endif
