// Encodings of IDT gates, TSS descriptors and the start-up GDT image.
#include <gtest/gtest.h>

#include <asm/desc.h>
#include <asm/segment.h>
#include <asm/tss.h>

#include <cstring>

namespace {

struct raw16 {
	u64 lo, hi;
};

template <typename T>
raw16 raw(const T &d)
{
	static_assert(sizeof(T) == 16);
	raw16 r;
	std::memcpy(&r, &d, sizeof(r));
	return r;
}

TEST(Gates, PackGateEncodesEveryField)
{
	static const struct {
		unsigned type, dpl, ist;
		unsigned long func;
		u64 lo, hi;
	} cases[] = {
		// Interrupt gate, DPL 0, no IST: attributes 0x8e00.
		{ GATE_INTERRUPT, 0, 0, 0xffffffff81234567UL, 0x81238e0000104567ULL, 0xffffffffULL },
		// User-callable (int3, into): DPL 3.
		{ GATE_INTERRUPT, 3, 0, 0xffffffff81000010UL, 0x8100ee0000100010ULL, 0xffffffffULL },
		// IST slots 1-4 in the low three bits.
		{ GATE_INTERRUPT, 0, 2, 0xffffffff81000020UL, 0x81008e0200100020ULL, 0xffffffffULL },
		{ GATE_INTERRUPT, 0, 4, 0xfffffe0000001000UL, 0x00008e0400101000ULL, 0xfffffe00ULL },
		{ GATE_TRAP, 0, 0, 0x12345678UL, 0x12348f0000105678ULL, 0 },
	};
	for (const auto &c : cases) {
		gate_desc g;
		std::memset(&g, 0xa5, sizeof(g));
		pack_gate(&g, c.type, c.func, c.dpl, c.ist, __KERNEL_CS);
		raw16 r = raw(g);
		EXPECT_EQ(r.lo, c.lo) << std::hex << c.func;
		EXPECT_EQ(r.hi, c.hi) << std::hex << c.func;
		EXPECT_EQ(gate_offset(&g), c.func);
		EXPECT_EQ(gate_segment(&g), __KERNEL_CS);
	}
}

TEST(Gates, EarlyHelperMatchesPackGate)
{
	gate_desc a, b;
	pack_gate(&a, GATE_INTERRUPT, 0xffffffff81abcdefUL, 0, 0, __KERNEL_CS);
	init_idt_interrupt_gate(&b, 0xffffffff81abcdefUL, __KERNEL_CS);
	EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
}

TEST(Descriptors, TssDescriptorInTheEntryArea)
{
	tss_desc d;
	std::memset(&d, 0xa5, sizeof(d));
	set_tssldt_descriptor(&d, 0xfffffe0000003000UL, DESC_TSS, __KERNEL_TSS_LIMIT);
	raw16 r = raw(d);
	// limit 0x4087, base 0xfffffe0000003000, type 9, present, DPL 0, G 0.
	EXPECT_EQ(r.lo, 0x0000890030004087ULL);
	EXPECT_EQ(r.hi, 0x00000000fffffe00ULL);

	set_tssldt_descriptor(&d, 0x123456789abcdef0UL, DESC_LDT, 0xfffff);
	r = raw(d);
	EXPECT_EQ(r.lo, 0x9a0f82bcdef0ffffULL);
	EXPECT_EQ(r.hi, 0x0000000012345678ULL);
}

TEST(Descriptors, StartupGdtImage)
{
	static const struct {
		int index;
		u64 value;
		unsigned dpl, l, d, type;
	} rows[] = {
		{ GDT_ENTRY_KERNEL32_CS, 0x00cf9b000000ffffULL, 0, 0, 1, 0xb },
		{ GDT_ENTRY_KERNEL_CS, 0x00af9b000000ffffULL, 0, 1, 0, 0xb },
		{ GDT_ENTRY_KERNEL_DS, 0x00cf93000000ffffULL, 0, 0, 1, 0x3 },
		{ GDT_ENTRY_DEFAULT_USER32_CS, 0x00cffb000000ffffULL, 3, 0, 1, 0xb },
		{ GDT_ENTRY_DEFAULT_USER_DS, 0x00cff3000000ffffULL, 3, 0, 1, 0x3 },
		{ GDT_ENTRY_DEFAULT_USER_CS, 0x00affb000000ffffULL, 3, 1, 0, 0xb },
	};
	for (const auto &row : rows) {
		struct desc_struct d = { gdt_image[row.index] };
		EXPECT_EQ(d.raw, row.value) << row.index;
		EXPECT_EQ(d.dpl, row.dpl) << row.index;
		EXPECT_EQ(d.l, row.l) << row.index;
		EXPECT_EQ(d.d, row.d) << row.index;
		EXPECT_EQ(d.type, row.type) << row.index;
		EXPECT_EQ(d.p, 1u);
		EXPECT_EQ(d.s, 1u);
		EXPECT_EQ(d.g, 1u);
	}
	// Null, unused, TSS, LDT, TLS and CPU-node slots start empty.
	for (int i : { 0, 7, 8, 9, 10, 11, 12, 13, 14, 15 })
		EXPECT_EQ(gdt_image[i], 0ULL) << i;
	// Selectors: index * 8 + RPL.
	EXPECT_EQ(__KERNEL_CS, 0x10);
	EXPECT_EQ(__KERNEL_DS, 0x18);
	EXPECT_EQ(__USER32_CS, 0x23);
	EXPECT_EQ(__USER_DS, 0x2b);
	EXPECT_EQ(__USER_CS, 0x33);
	EXPECT_EQ(__CPUNODE_SEG, 0x7b);
}

} // namespace
