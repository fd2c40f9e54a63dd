/*
 * Instructions that trap on purpose, each under an exception-table entry
 * that puts the trap number in rax and resumes at the recovery label. The
 * callee-saved registers and rsp hold known values across the trap; a
 * helper returns the trap number, plus 0x100 when any of them changed or
 * 0x200 when execution went on past the faulting instruction.
 */
#include <asm/asm.h>

#define PATTERN 0x5a5aa5a5c3c33c3c

	.text

.macro trap_case name
	.globl \name
	.type \name, @function
\name:
	pushq	%rbp
	movq	%rsp, %rbp
	pushq	%rbx
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	movabsq	$PATTERN, %rbx
	movq	%rbx, %r12
	notq	%r12
	movq	%rbx, %r13
	rolq	$8, %r13
	movq	%rbx, %r14
	rolq	$16, %r14
	movq	%rsp, %r15
.endm

.macro trap_case_end name
	movq	$0x200, %rax
2:
	movabsq	$PATTERN, %rcx
	cmpq	%rcx, %rbx
	jne	3f
	notq	%rcx
	cmpq	%rcx, %r12
	jne	3f
	notq	%rcx
	rolq	$8, %rcx
	cmpq	%rcx, %r13
	jne	3f
	rolq	$8, %rcx
	cmpq	%rcx, %r14
	jne	3f
	cmpq	%rsp, %r15
	je	4f
3:	orq	$0x100, %rax
4:	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbx
	popq	%rbp
	ret
	_ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_FAULT)
	.size \name, . - \name
.endm

/* long traps_fault_de(void): divide by zero. */
	trap_case traps_fault_de
	xorl	%ecx, %ecx
	movl	$1, %eax
	cltd
1:	idivl	%ecx
	trap_case_end traps_fault_de

/* long traps_fault_ud(void): UD2 with no bug-table entry. */
	trap_case traps_fault_ud
1:	ud2
	trap_case_end traps_fault_ud

/* long traps_fault_gp(void): a load through a non-canonical pointer. */
	trap_case traps_fault_gp
	movabsq	$0x8000000000000000, %rcx
1:	movq	(%rcx), %rax
	trap_case_end traps_fault_gp

/* long traps_fault_pf(const long *p): a load from p (unmapped). */
	trap_case traps_fault_pf
1:	movq	(%rdi), %rax
	trap_case_end traps_fault_pf

/*
 * unsigned long traps_nmi_spin(u32 *icr, u32 value, const int *flag, int want):
 * with every general register but rax, rsp and rbp holding a pattern, writes
 * value to the APIC's command register (a self-NMI) and spins until *flag
 * reaches want; returns a bit per register that changed meanwhile.
 */
	.globl traps_nmi_spin
	.type traps_nmi_spin, @function
traps_nmi_spin:
	pushq	%rbp
	movq	%rsp, %rbp
	pushq	%rbx
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	/* Keep the arguments where the patterns cannot be. */
	pushq	%rdi
	pushq	%rdx
	pushq	%rcx
	movq	%rdx, %rax
	movq	$0x1111, %rbx
	movq	$0x2222, %r8
	movq	$0x3333, %r9
	movq	$0x4444, %r10
	movq	$0x5555, %r11
	movq	$0x6666, %r12
	movq	$0x7777, %r13
	movq	$0x8888, %r14
	movq	%rsp, %r15
	movl	%esi, (%rdi)
	movq	$0x9999, %rdi
	movq	$0xaaaa, %rsi
	movl	(%rsp), %edx		/* want */
	movq	$0xbbbb, %rcx
1:	pause
	cmpl	%edx, (%rax)
	jl	1b
	xorl	%eax, %eax
	cmpq	$0x1111, %rbx
	je	2f
	orl	$0x1, %eax
2:	cmpq	$0x2222, %r8
	je	2f
	orl	$0x2, %eax
2:	cmpq	$0x3333, %r9
	je	2f
	orl	$0x4, %eax
2:	cmpq	$0x4444, %r10
	je	2f
	orl	$0x8, %eax
2:	cmpq	$0x5555, %r11
	je	2f
	orl	$0x10, %eax
2:	cmpq	$0x6666, %r12
	je	2f
	orl	$0x20, %eax
2:	cmpq	$0x7777, %r13
	je	2f
	orl	$0x40, %eax
2:	cmpq	$0x8888, %r14
	je	2f
	orl	$0x80, %eax
2:	cmpq	$0x9999, %rdi
	je	2f
	orl	$0x100, %eax
2:	cmpq	$0xaaaa, %rsi
	je	2f
	orl	$0x200, %eax
2:	cmpq	$0xbbbb, %rcx
	je	2f
	orl	$0x400, %eax
2:	cmpq	%rsp, %r15
	je	2f
	orl	$0x800, %eax
2:	addq	$24, %rsp
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbx
	popq	%rbp
	ret
	.size traps_nmi_spin, . - traps_nmi_spin
