/* Port input and output. */
#pragma once

#include <vorex/compiler.h>
#include <vorex/types.h>

#ifdef VOREX_HOST_TEST
/* Host tests that drive port I/O provide a model of the ports. */
u8 inb(u16 port);
void outb(u8 v, u16 port);
u32 inl(u16 port);
void outl(u32 v, u16 port);
#else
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

static __always_inline u32 inl(u16 port)
{
	u32 v;
	asm volatile("inl %1, %0" : "=a"(v) : "Nd"(port));
	return v;
}

static __always_inline void outl(u32 v, u16 port)
{
	asm volatile("outl %0, %1" : : "a"(v), "Nd"(port));
}
#endif

/* Memory-mapped I/O: mappings of device ranges and register accesses. */
#define __iomem

static __always_inline u32 readl(const volatile void __iomem *addr)
{
	return *static_cast<const volatile u32 *>(addr);
}

static __always_inline void writel(u32 v, volatile void __iomem *addr)
{
	*static_cast<volatile u32 *>(addr) = v;
}

static __always_inline u64 readq(const volatile void __iomem *addr)
{
	return *static_cast<const volatile u64 *>(addr);
}

void __iomem *ioremap(resource_size_t offset, unsigned long size);
void __iomem *ioremap_uc(resource_size_t offset, unsigned long size);
void __iomem *ioremap_wc(resource_size_t offset, unsigned long size);
void __iomem *ioremap_wt(resource_size_t offset, unsigned long size);
void __iomem *ioremap_cache(resource_size_t offset, unsigned long size);
void __iomem *ioremap_encrypted(resource_size_t phys_addr, unsigned long size);
void iounmap(volatile void __iomem *addr);
