/* Exception vector numbers. */
#pragma once

#define X86_TRAP_DE	0	/* divide error */
#define X86_TRAP_DB	1	/* debug */
#define X86_TRAP_NMI	2
#define X86_TRAP_BP	3	/* breakpoint */
#define X86_TRAP_OF	4
#define X86_TRAP_BR	5
#define X86_TRAP_UD	6	/* invalid opcode */
#define X86_TRAP_NM	7
#define X86_TRAP_DF	8	/* double fault */
#define X86_TRAP_OLD_MF	9
#define X86_TRAP_TS	10
#define X86_TRAP_NP	11
#define X86_TRAP_SS	12
#define X86_TRAP_GP	13
#define X86_TRAP_PF	14	/* page fault */
#define X86_TRAP_SPURIOUS 15
#define X86_TRAP_MF	16
#define X86_TRAP_AC	17
#define X86_TRAP_MC	18
#define X86_TRAP_XF	19
#define X86_TRAP_VE	20
#define X86_TRAP_CP	21
#define X86_TRAP_VC	29
#define X86_TRAP_IRET	32
/* Any vector outside the exceptions (external and system vectors). */
#define X86_TRAP_OTHER	0xFFFF

#define NUM_EXCEPTION_VECTORS	32
/* Vectors for which the processor pushes an error code: 8 10 11 12 13 14 17 29. */
#define EXCEPTION_ERRCODE_MASK	0x20027d00
#define EARLY_IDT_HANDLER_SIZE	9
