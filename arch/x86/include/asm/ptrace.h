/* The register frame saved on entry to the kernel. */
#pragma once

#ifndef __ASSEMBLER__
struct pt_regs {
	unsigned long r15;
	unsigned long r14;
	unsigned long r13;
	unsigned long r12;
	unsigned long bp;
	unsigned long bx;
	unsigned long r11;
	unsigned long r10;
	unsigned long r9;
	unsigned long r8;
	unsigned long ax;
	unsigned long cx;
	unsigned long dx;
	unsigned long si;
	unsigned long di;
	/* Error code, or the system-call number. */
	unsigned long orig_ax;
	/* The hardware's interrupt frame. */
	unsigned long ip;
	unsigned long cs;
	unsigned long flags;
	unsigned long sp;
	unsigned long ss;
};
static_assert(sizeof(struct pt_regs) == 168);
#endif

#ifndef __ASSEMBLER__
/* The frame was saved in user mode (ring 3). */
static inline bool user_mode(const struct pt_regs *regs)
{
	return regs->cs & 3;
}
#endif

#ifndef __ASSEMBLER__
/* A breakpoint or step trap for the current task. */
void send_sigtrap(struct pt_regs *regs, int error_code, int si_code);
#endif
