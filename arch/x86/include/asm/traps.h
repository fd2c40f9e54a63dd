/* Trap handlers' shared pieces: page-fault error bits, trap-instruction kinds. */
#pragma once

#include <asm/ptrace.h>
#include <vorex/compiler.h>
#include <vorex/types.h>

struct stack_info;

/* Hardware error code of a page fault. */
enum x86_pf_error_code : unsigned long {
	X86_PF_PROT = 1UL << 0,	  /* 0: not present, 1: protection violation */
	X86_PF_WRITE = 1UL << 1,
	X86_PF_USER = 1UL << 2,
	X86_PF_RSVD = 1UL << 3,	  /* reserved bit set in a paging entry */
	X86_PF_INSTR = 1UL << 4,  /* instruction fetch */
	X86_PF_PK = 1UL << 5,	  /* protection key */
	X86_PF_SHSTK = 1UL << 6,  /* shadow-stack access */
	X86_PF_SGX = 1UL << 15,
	X86_PF_RMP = 1UL << 31,
};

/* Hints for a kernel general-protection fault. */
enum kernel_gp_hint {
	GP_NO_HINT = 0,
	GP_NON_CANONICAL = 1,
	GP_CANONICAL = 2,
};

/* Kinds of trap instruction decode_bug recognises. */
#define BUG_NONE	0xffff
#define BUG_UD2		0xfffe
#define BUG_UD1		0xfffd
#define BUG_UD1_UBSAN	0xfffc
#define BUG_UDB		0xffd6
#define BUG_LOCK	0xfff0

/* "exception-trace": log user signals the task does not handle. */
extern int show_unhandled_signals;

int decode_bug(unsigned long addr, s32 *imm, int *len);
bool handle_bug(struct pt_regs *regs);

/* Reports a hit guard page below a stack and panics. */
extern "C" __noreturn void handle_stack_overflow(struct pt_regs *regs, unsigned long fault_address, struct stack_info *info);

/* True for addresses the kernel half owns (the vsyscall page is user space). */
bool fault_in_kernel_space(unsigned long address);

/* Log line of a user trap the task does not handle. */
void show_signal(struct task_struct *tsk, int signr, const char *type, const char *desc, struct pt_regs *regs,
		 long error_code);
