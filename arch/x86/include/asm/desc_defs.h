/* Interrupt gate and descriptor-table register layouts. */
#pragma once

#include <vorex/types.h>

enum : u8 {
	GATE_INTERRUPT = 0xE,
	GATE_TRAP = 0xF,
	GATE_CALL = 0xC,
	GATE_TASK = 0x5,
};

struct idt_bits {
	u16 ist : 3, zero : 5, type : 5, dpl : 2, p : 1;
} __attribute__((packed));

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

/* The operand of LGDT/LIDT. */
struct desc_ptr {
	unsigned short size;
	unsigned long address;
} __attribute__((packed));

struct desc_struct {
	u64 raw;
};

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
