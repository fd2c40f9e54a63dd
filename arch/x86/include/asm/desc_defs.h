/* Segment, system and gate descriptor layouts, and the table registers. */
#pragma once

#include <vorex/types.h>

/* An 8-byte code or data segment descriptor. */
struct desc_struct {
	union {
		u64 raw;
		struct {
			u16 limit0;
			u16 base0;
			u16 base1 : 8, type : 4, s : 1, dpl : 2, p : 1;
			u16 limit1 : 4, avl : 1, l : 1, d : 1, g : 1, base2 : 8;
		} __attribute__((packed));
	};
};
static_assert(sizeof(struct desc_struct) == 8);

/* Descriptor from flags (type, S, DPL, P in bits 0-7; AVL, L, D, G in 12-15),
 * base and limit. */
static constexpr u64 GDT_ENTRY(u64 flags, u64 base, u64 limit)
{
	return ((base & 0xff000000ULL) << (56 - 24)) | ((flags & 0xf0ffULL) << 40) | ((limit & 0xf0000ULL) << (48 - 16)) |
	       ((base & 0x00ffffffULL) << 16) | (limit & 0x0000ffffULL);
}

enum : u8 {
	DESC_TSS = 0x9,
	DESC_LDT = 0x2,
};

/* A 16-byte TSS or LDT descriptor. */
struct ldttss_desc {
	u16 limit0;
	u16 base0;
	u16 base1 : 8, type : 5, dpl : 2, p : 1;
	u16 limit1 : 4, zero0 : 3, g : 1, base2 : 8;
	u32 base3;
	u32 zero1;
} __attribute__((packed));
typedef struct ldttss_desc tss_desc;
typedef struct ldttss_desc ldt_desc;
static_assert(sizeof(struct ldttss_desc) == 16);

enum : u8 {
	GATE_INTERRUPT = 0xE,
	GATE_TRAP = 0xF,
	GATE_CALL = 0xC,
	GATE_TASK = 0x5,
};

struct idt_bits {
	u16 ist : 3, zero : 5, type : 5, dpl : 2, p : 1;
} __attribute__((packed));
static_assert(sizeof(struct idt_bits) == 2);

/* One 16-byte gate of the 64-bit IDT. */
struct gate_struct {
	u16 offset_low;
	u16 segment;
	struct idt_bits bits;
	u16 offset_middle;
	u32 offset_high;
	u32 reserved;
} __attribute__((packed));
typedef struct gate_struct gate_desc;
static_assert(sizeof(gate_desc) == 16);

/* A gate to install: the IDT tables are arrays of these. */
struct idt_data {
	unsigned int vector;
	unsigned int segment;
	struct idt_bits bits;
	const void *addr;
};

/* The operand of LGDT/LIDT. */
struct desc_ptr {
	unsigned short size;
	unsigned long address;
} __attribute__((packed));
static_assert(sizeof(struct desc_ptr) == 10);

static inline unsigned long gate_offset(const gate_desc *g)
{
	return g->offset_low | ((unsigned long)g->offset_middle << 16) | ((unsigned long)g->offset_high << 32);
}

static inline unsigned long gate_segment(const gate_desc *g) { return g->segment; }

/* An interrupt gate (present, DPL 0, IST 0) to handler through selector. */
static inline void init_idt_interrupt_gate(gate_desc *g, unsigned long handler, u16 selector)
{
	g->offset_low = u16(handler);
	g->segment = selector;
	g->bits.ist = 0;
	g->bits.zero = 0;
	g->bits.type = GATE_INTERRUPT;
	g->bits.dpl = 0;
	g->bits.p = 1;
	g->offset_middle = u16(handler >> 16);
	g->offset_high = u32(handler >> 32);
	g->reserved = 0;
}

#define IDT_ENTRIES 256
