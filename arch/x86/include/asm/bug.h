/*
 * BUG and WARN on x86: a UD2 instruction, and a bug-table record that points
 * back at it and says what it is. The invalid-opcode trap looks the address
 * up (report_bug) to tell a warning from a bug.
 */
#pragma once

#include <vorex/compiler.h>

/* UD2: the two-byte invalid-opcode instruction. */
#define ASM_UD2 ".byte 0x0f, 0x0b"
#define INSN_UD2 0x0b0f
#define LEN_UD2 2

/*
 * The trapping instruction, and its bug_entry in "__bug_table" (writable:
 * report_bug stores the done bit of warn-once records): the displacement
 * from the record to the instruction, then the flags, padded to 8 bytes.
 */
#define _BUG_FLAGS(ins, flags)                                               \
	do {                                                                 \
		asm volatile("1:\t" ins "\n"                                 \
			     ".pushsection __bug_table,\"aw\"\n"             \
			     "2:\t.long 1b - .\n"                            \
			     "\t.word %c0\n"                                 \
			     "\t.org 2b + %c1\n"                             \
			     ".popsection"                                   \
			     : : "i"(flags), "i"(sizeof(struct bug_entry))); \
	} while (0)
