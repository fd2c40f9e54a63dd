/*
 * Memory detection of the real-mode setup against a scripted BIOS: the E820
 * loop's stop rules and the E801 and AH=0x88 sizes in boot_params.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <functional>

#include "boot.h"
#include "memory.cpp"

namespace {
std::function<void(u8, const bios_register_block &, bios_register_block &)> bios;
int e820_calls;

/* A BIOS call leaves the registers as they were unless the handler changes them. */
void run(u8 n, const bios_register_block *ireg, bios_register_block *oreg)
{
	bios_register_block out = *ireg;
	bios(n, *ireg, out);
	if (oreg)
		*oreg = out;
}

struct e820_script {
	int entries;		/* entries the BIOS has */
	int bad_sig_at;		/* call (1-based) answering without "SMAP", 0 for none */
	int carry_at;		/* call (1-based) returning with CF set, 0 for none */
};

void e820_bios(const e820_script &s, const bios_register_block &in, bios_register_block &out)
{
	int call = ++e820_calls;
	ASSERT_EQ(in.edx, (u32)SMAP);
	ASSERT_EQ(in.ecx, 20u);
	ASSERT_EQ(in.ebx, (u32)(call - 1));	/* continuation handed back */
	out.eflags &= ~X86_EFLAGS_CF;
	if (call == s.carry_at) {
		out.eflags |= X86_EFLAGS_CF;
		return;
	}
	out.eax = call == s.bad_sig_at ? 0 : SMAP;
	e820_buf = { (u64)call << 20, 0x1000, 1 };
	out.ebx = call < s.entries ? call : 0;
}
}

extern "C" void call_bios_interrupt(u8 n, const bios_register_block *ireg, bios_register_block *oreg)
{
	run(n, ireg, oreg);
}

TEST(SetupMemory, E820StopRules)
{
	static const struct {
		e820_script s;
		int calls, entries;
	} cases[] = {
		{ { 5, 0, 0 }, 5, 5 },		/* EBX 0 ends the list */
		{ { 5, 3, 0 }, 3, 0 },		/* a wrong signature discards everything */
		{ { 5, 0, 4 }, 4, 3 },		/* carry stops, keeping the entries so far */
		{ { 200, 0, 0 }, 128, 128 },	/* the table holds 128 */
	};
	for (const auto &c : cases) {
		memset(&boot_params, 0, sizeof(boot_params));
		e820_calls = 0;
		bios = [&](u8 n, const bios_register_block &in, bios_register_block &out) {
			ASSERT_EQ(n, 0x15);
			ASSERT_EQ(in.eax, 0xe820u);
			e820_bios(c.s, in, out);
		};
		detect_memory_e820();
		EXPECT_EQ(e820_calls, c.calls);
		EXPECT_EQ(boot_params.e820_entries, c.entries);
		if (c.entries) {
			EXPECT_EQ(boot_params.e820_table[c.entries - 1].addr, (u64)c.entries << 20);
			EXPECT_EQ(boot_params.e820_table[0].type, 1u);
		}
	}
}

TEST(SetupMemory, E801AndAh88Sizes)
{
	static const struct {
		bool carry;
		u16 ax, bx, cx, dx;
		u32 alt_mem_k;
	} cases[] = {
		{ false, 0x3c00, 0x100, 0, 0, 0x7c00 },		/* 15 MiB, then 64 KiB blocks */
		{ false, 0x2000, 0x100, 0, 0, 0x2000 },		/* below 16 MiB: AX alone */
		{ false, 0x3c01, 0x100, 0, 0, 0xdead },		/* more than 15 MiB: bogus, ignored */
		{ false, 0x1234, 0x0, 0x3c00, 0x10, 0x3c00 + 0x10 * 64 },	/* CX/DX win */
		{ true, 0x3c00, 0x100, 0, 0, 0xdead },		/* carry: unsupported */
	};
	for (const auto &c : cases) {
		memset(&boot_params, 0, sizeof(boot_params));
		boot_params.alt_mem_k = 0xdead;
		bios = [&](u8 n, const bios_register_block &in, bios_register_block &out) {
			ASSERT_EQ(n, 0x15);
			if (in.ax == 0xe820) {
				out.eflags |= X86_EFLAGS_CF;
			} else if (in.ax == 0xe801) {
				out.eflags = c.carry ? X86_EFLAGS_CF : 0;
				out.ax = c.ax;
				out.bx = c.bx;
				out.cx = c.cx;
				out.dx = c.dx;
			} else {
				ASSERT_EQ(in.ah, 0x88);
				out.eflags = 0;
				out.ax = 0xfc00;
			}
		};
		detect_memory();
		EXPECT_EQ(boot_params.alt_mem_k, c.alt_mem_k) << std::hex << c.ax << " " << c.bx;
		EXPECT_EQ(boot_params.screen_info.ext_mem_k, 0xfc00);
		EXPECT_EQ(boot_params.e820_entries, 0);
	}
}
