/* Symbol helpers for the library's assembly routines. */
#pragma once

#ifdef VOREX_HOST_TEST
/* Host tests link a C library: the routines are assembled as vx_<name>. */
#define SYM(name) vx_##name
#else
#define SYM(name) name
#endif

#define SYM_FUNC_START(name) \
	.text;               \
	.globl SYM(name);    \
	.type SYM(name), @function; \
	.p2align 4;          \
	SYM(name):

#define SYM_FUNC_END(name) .size SYM(name), .- SYM(name)

/* A second global name for the routine that starts here. */
#define SYM_FUNC_ALIAS(alias, name) \
	.globl SYM(alias);          \
	.type SYM(alias), @function; \
	.set SYM(alias), SYM(name)

#define NOTE_GNU_STACK .section .note.GNU-stack, "", @progbits

/* Exception-table entry types used by the library's copies. */
#define EX_TYPE_DEFAULT 1
#define EX_TYPE_DEFAULT_MCE_SAFE 14

/*
 * One exception-table entry: a fault (or machine check, for the
 * machine-check-safe type) at insn continues at fixup. Both fields are
 * self-relative; the third word holds the type.
 */
#define _ASM_EXTABLE_TYPE(insn, fixup, type) \
	.pushsection __ex_table, "a";        \
	.balign 4;                           \
	.long (insn) - .;                    \
	.long (fixup) - .;                   \
	.long (type);                        \
	.popsection

#define _ASM_EXTABLE(insn, fixup) _ASM_EXTABLE_TYPE(insn, fixup, EX_TYPE_DEFAULT)
