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

/* Exception-table entries: _ASM_EXTABLE, _ASM_EXTABLE_TYPE and the types. */
#include <asm/asm.h>
