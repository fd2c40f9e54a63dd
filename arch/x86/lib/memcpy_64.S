/*
 * memcpy: copy n bytes between non-overlapping regions; returns dst.
 * 32-byte steps (four loads, then four stores) in the direction the low
 * address bytes suggest, then a tail of 0-31 bytes as overlapping
 * head/tail moves with all loads before the stores.
 */
#include "linkage.h"

SYM_FUNC_START(__memcpy)
	movq %rdi, %rax

	cmpq $0x20, %rdx
	jb .Lhandle_tail

	/* Source below destination in the low byte: copy from the end. */
	cmp %dil, %sil
	jl .Lcopy_backward

	subq $0x20, %rdx
.Lcopy_forward_loop:
	subq $0x20, %rdx
	movq 0*8(%rsi), %r8
	movq 1*8(%rsi), %r9
	movq 2*8(%rsi), %r10
	movq 3*8(%rsi), %r11
	leaq 4*8(%rsi), %rsi
	movq %r8, 0*8(%rdi)
	movq %r9, 1*8(%rdi)
	movq %r10, 2*8(%rdi)
	movq %r11, 3*8(%rdi)
	leaq 4*8(%rdi), %rdi
	jae .Lcopy_forward_loop
	addl $0x20, %edx
	jmp .Lhandle_tail

.Lcopy_backward:
	addq %rdx, %rsi
	addq %rdx, %rdi
	subq $0x20, %rdx
.Lcopy_backward_loop:
	subq $0x20, %rdx
	movq -1*8(%rsi), %r8
	movq -2*8(%rsi), %r9
	movq -3*8(%rsi), %r10
	movq -4*8(%rsi), %r11
	leaq -4*8(%rsi), %rsi
	movq %r8, -1*8(%rdi)
	movq %r9, -2*8(%rdi)
	movq %r10, -3*8(%rdi)
	movq %r11, -4*8(%rdi)
	leaq -4*8(%rdi), %rdi
	jae .Lcopy_backward_loop
	addl $0x20, %edx
	subq %rdx, %rsi
	subq %rdx, %rdi

.Lhandle_tail:
	cmpl $16, %edx
	jb .Lless_16bytes
	/* 16-31 bytes: first 16 and last 16. */
	movq 0*8(%rsi), %r8
	movq 1*8(%rsi), %r9
	movq -2*8(%rsi, %rdx), %r10
	movq -1*8(%rsi, %rdx), %r11
	movq %r8, 0*8(%rdi)
	movq %r9, 1*8(%rdi)
	movq %r10, -2*8(%rdi, %rdx)
	movq %r11, -1*8(%rdi, %rdx)
	ret

.Lless_16bytes:
	cmpl $8, %edx
	jb .Lless_8bytes
	/* 8-15 bytes: first 8 and last 8. */
	movq 0*8(%rsi), %r8
	movq -1*8(%rsi, %rdx), %r9
	movq %r8, 0*8(%rdi)
	movq %r9, -1*8(%rdi, %rdx)
	ret

.Lless_8bytes:
	cmpl $4, %edx
	jb .Lless_3bytes
	/* 4-7 bytes: first 4 and last 4. */
	movl (%rsi), %ecx
	movl -4(%rsi, %rdx), %r8d
	movl %ecx, (%rdi)
	movl %r8d, -4(%rdi, %rdx)
	ret

.Lless_3bytes:
	subl $1, %edx
	jb .Lend
	/* 1-3 bytes: byte 0, and for n >= 2 byte 1 and byte n-1. */
	movzbl (%rsi), %ecx
	jz .Lstore_1byte
	movzbq 1(%rsi), %r8
	movzbq (%rsi, %rdx), %r9
	movb %r8b, 1(%rdi)
	movb %r9b, (%rdi, %rdx)
.Lstore_1byte:
	movb %cl, (%rdi)
.Lend:
	ret
SYM_FUNC_END(__memcpy)
SYM_FUNC_ALIAS(memcpy, __memcpy)

NOTE_GNU_STACK
