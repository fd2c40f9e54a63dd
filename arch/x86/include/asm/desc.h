/* Building and loading the descriptor tables (GDT, IDT, TSS, LDT). */
#pragma once

#include <asm/desc_defs.h>
#include <asm/page_types.h>
#include <asm/segment.h>
#include <vorex/percpu.h>
#include <vorex/string.h>
#include <vorex/types.h>

/* A CPU's GDT: one page, 16 descriptors used. */
struct gdt_page {
	struct desc_struct gdt[GDT_ENTRIES];
} __attribute__((aligned(PAGE_SIZE)));
static_assert(sizeof(struct gdt_page) == PAGE_SIZE);

DECLARE_PER_CPU_PAGE_ALIGNED(struct gdt_page, gdt_page);

/* The writable view of a CPU's GDT. */
static inline struct desc_struct *get_cpu_gdt_rw(unsigned int cpu) { return per_cpu(gdt_page, cpu).gdt; }
/* The read-only view in the CPU's entry area. */
struct desc_struct *get_cpu_gdt_ro(int cpu);

/* The start-up image of every CPU's GDT. */
inline constexpr u64 gdt_image[GDT_ENTRIES] = {
	0,
	GDT_ENTRY(0xc09b, 0, 0xfffff),	// kernel 32-bit code
	GDT_ENTRY(0xa09b, 0, 0xfffff),	// kernel 64-bit code
	GDT_ENTRY(0xc093, 0, 0xfffff),	// kernel data
	GDT_ENTRY(0xc0fb, 0, 0xfffff),	// user 32-bit code
	GDT_ENTRY(0xc0f3, 0, 0xfffff),	// user data
	GDT_ENTRY(0xa0fb, 0, 0xfffff),	// user 64-bit code
	// 7 unused, 8-9 TSS, 10-11 LDT, 12-14 TLS, 15 CPU and node: written later
};

/* Fills an IDT gate. */
static inline void pack_gate(gate_desc *gate, unsigned type, unsigned long func, unsigned dpl, unsigned ist,
			     unsigned seg)
{
	gate->offset_low = u16(func);
	gate->segment = u16(seg);
	gate->bits.ist = ist;
	gate->bits.zero = 0;
	gate->bits.type = type;
	gate->bits.dpl = dpl;
	gate->bits.p = 1;
	gate->offset_middle = u16(func >> 16);
	gate->offset_high = u32(func >> 32);
	gate->reserved = 0;
}

/* Fills a 16-byte TSS or LDT descriptor: present, DPL 0, byte granular. */
static inline void set_tssldt_descriptor(void *d, unsigned long addr, unsigned type, unsigned size)
{
	struct ldttss_desc *desc = static_cast<struct ldttss_desc *>(d);

	memset(desc, 0, sizeof(*desc));
	desc->limit0 = u16(size);
	desc->base0 = u16(addr);
	desc->base1 = (addr >> 16) & 0xff;
	desc->type = type;
	desc->p = 1;
	desc->limit1 = (size >> 16) & 0xf;
	desc->base2 = (addr >> 24) & 0xff;
	desc->base3 = u32(addr >> 32);
}

static inline void write_gdt_entry(struct desc_struct *dt, int entry, const void *desc, int size)
{
	memcpy(&dt[entry], desc, size);
}

static inline void write_idt_entry(gate_desc *dt, int entry, const gate_desc *gate)
{
	memcpy(&dt[entry], gate, sizeof(*gate));
}

#ifndef VOREX_HOST_TEST
static __always_inline void native_load_tr_desc(void)
{
	asm volatile("ltr %w0" : : "q"(GDT_ENTRY_TSS * 8));
}

static __always_inline unsigned long native_store_tr(void)
{
	unsigned long tr;
	asm volatile("str %0" : "=r"(tr));
	return tr;
}

static __always_inline void native_store_gdt(struct desc_ptr *dtr) { asm volatile("sgdt %0" : "=m"(*dtr)); }
static __always_inline void store_idt(struct desc_ptr *dtr) { asm volatile("sidt %0" : "=m"(*dtr)); }

/* The null LDT: no task has a local descriptor table yet. */
static __always_inline void native_clear_ldt(void) { asm volatile("lldt %w0" : : "q"(0)); }
#endif

/* The IDT register value of the running system. */
extern struct desc_ptr idt_descr;
extern gate_desc idt_table[IDT_ENTRIES];

void idt_setup_early_traps(void);
void idt_setup_early_pf(void);
void idt_setup_traps(void);
void idt_setup_apic_and_irq_gates(void);
void idt_setup_early_handler(void);
void idt_install_sysvec(unsigned int n, const void *function);
void idt_invalidate(void);
void load_current_idt(void);
void update_intr_gate(unsigned int n, const void *addr);
void alloc_intr_gate(unsigned int n, const void *addr);

/* Vectors with a fixed system handler: the device-vector pass skips them. */
extern unsigned long system_vectors[];

void load_direct_gdt(int cpu);
void load_fixmap_gdt(int cpu);
void switch_gdt_and_percpu_base(int cpu);
