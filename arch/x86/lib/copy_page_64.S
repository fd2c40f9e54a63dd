/*
 * copy_page: copy one 4096-byte page. Without fast string instructions:
 * 59 blocks of 64 bytes with a prefetch 320 bytes ahead of the source,
 * then the last 5 blocks without prefetch (they would reach past the page).
 */
#include "linkage.h"

SYM_FUNC_START(copy_page)
	jmp copy_page_regs
SYM_FUNC_END(copy_page)

/* REP MOVSQ of 512 words, for CPUs whose string instructions are fast. */
SYM_FUNC_START(copy_page_rep)
	movl $4096/8, %ecx
	rep movsq
	ret
SYM_FUNC_END(copy_page_rep)

	.text
	.p2align 4
	.type copy_page_regs, @function
copy_page_regs:
	pushq %rbx
	pushq %r12
	movl $(4096/64) - 5, %ecx
.Loop64:
	prefetcht0 5*64(%rsi)
	decl %ecx
	movq 0x8*0(%rsi), %rax
	movq 0x8*1(%rsi), %rbx
	movq 0x8*2(%rsi), %rdx
	movq 0x8*3(%rsi), %r8
	movq 0x8*4(%rsi), %r9
	movq 0x8*5(%rsi), %r10
	movq 0x8*6(%rsi), %r11
	movq 0x8*7(%rsi), %r12
	leaq 64(%rsi), %rsi
	movq %rax, 0x8*0(%rdi)
	movq %rbx, 0x8*1(%rdi)
	movq %rdx, 0x8*2(%rdi)
	movq %r8, 0x8*3(%rdi)
	movq %r9, 0x8*4(%rdi)
	movq %r10, 0x8*5(%rdi)
	movq %r11, 0x8*6(%rdi)
	movq %r12, 0x8*7(%rdi)
	leaq 64(%rdi), %rdi
	jnz .Loop64

	movl $5, %ecx
.Loop2:
	decl %ecx
	movq 0x8*0(%rsi), %rax
	movq 0x8*1(%rsi), %rbx
	movq 0x8*2(%rsi), %rdx
	movq 0x8*3(%rsi), %r8
	movq 0x8*4(%rsi), %r9
	movq 0x8*5(%rsi), %r10
	movq 0x8*6(%rsi), %r11
	movq 0x8*7(%rsi), %r12
	leaq 64(%rsi), %rsi
	movq %rax, 0x8*0(%rdi)
	movq %rbx, 0x8*1(%rdi)
	movq %rdx, 0x8*2(%rdi)
	movq %r8, 0x8*3(%rdi)
	movq %r9, 0x8*4(%rdi)
	movq %r10, 0x8*5(%rdi)
	movq %r11, 0x8*6(%rdi)
	movq %r12, 0x8*7(%rdi)
	leaq 64(%rdi), %rdi
	jnz .Loop2

	popq %r12
	popq %rbx
	ret
	.size copy_page_regs, .-copy_page_regs

NOTE_GNU_STACK
