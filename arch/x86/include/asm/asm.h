/*
 * Exception-table entries from assembly and from inline assembly: the
 * instruction at `from` may fault; execution then continues at `to`, handled
 * as `type` says (asm/extable_fixup_types.h).
 */
#pragma once

#include <asm/extable_fixup_types.h>

#ifdef __ASSEMBLER__

#define _ASM_EXTABLE_TYPE(from, to, type)	\
	.pushsection __ex_table, "a";		\
	.balign 4;				\
	.long (from) - .;			\
	.long (to) - .;				\
	.long type;				\
	.popsection

#else

#define __ASM_STR_(x...) #x
#define __ASM_STR(x...) __ASM_STR_(x)

#define _ASM_EXTABLE_TYPE(from, to, type)		\
	" .pushsection \"__ex_table\",\"a\"\n"		\
	" .balign 4\n"					\
	" .long (" #from ") - .\n"			\
	" .long (" #to ") - .\n"			\
	" .long " __ASM_STR(type) "\n"			\
	" .popsection\n"

#endif

#define _ASM_EXTABLE(from, to) _ASM_EXTABLE_TYPE(from, to, EX_TYPE_DEFAULT)
