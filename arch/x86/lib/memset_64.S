/*
 * memset: fill n bytes with the low byte of c; returns s.
 * A misaligned start gets one unaligned 8-byte store, then the aligned
 * rest goes in 64-byte blocks, 8-byte words and single bytes.
 */
#include "linkage.h"

SYM_FUNC_START(__memset)
	movq %rdi, %r10

	/* Spread the byte over a 64-bit pattern. */
	movzbl %sil, %ecx
	movabs $0x0101010101010101, %rax
	imulq %rcx, %rax

	movl %edi, %r9d
	andl $7, %r9d
	jnz .Lbad_alignment
.Lafter_bad_alignment:

	movq %rdx, %rcx
	shrq $6, %rcx
	jz .Lhandle_tail

.Lloop_64:
	decq %rcx
	movq %rax, 0*8(%rdi)
	movq %rax, 1*8(%rdi)
	movq %rax, 2*8(%rdi)
	movq %rax, 3*8(%rdi)
	movq %rax, 4*8(%rdi)
	movq %rax, 5*8(%rdi)
	movq %rax, 6*8(%rdi)
	movq %rax, 7*8(%rdi)
	leaq 64(%rdi), %rdi
	jnz .Lloop_64

.Lhandle_tail:
	movl %edx, %ecx
	andl $(63 & ~7), %ecx
	jz .Lhandle_7
	shrl $3, %ecx
.Lloop_8:
	decl %ecx
	movq %rax, (%rdi)
	leaq 8(%rdi), %rdi
	jnz .Lloop_8

.Lhandle_7:
	andl $7, %edx
	jz .Lende
.Lloop_1:
	decl %edx
	movb %al, (%rdi)
	leaq 1(%rdi), %rdi
	jnz .Lloop_1

.Lende:
	movq %r10, %rax
	ret

.Lbad_alignment:
	/* Fewer than 8 bytes on a misaligned start: bytes only. */
	cmpq $7, %rdx
	jbe .Lhandle_7
	movq %rax, (%rdi)
	movq $8, %r8
	subq %r9, %r8
	addq %r8, %rdi
	subq %r8, %rdx
	jmp .Lafter_bad_alignment
SYM_FUNC_END(__memset)
SYM_FUNC_ALIAS(memset, __memset)

NOTE_GNU_STACK
