/*
 * memmove: copy n bytes, the regions may overlap; returns dst.
 * Forward unless the source lies below the destination and reaches into
 * it. Large moves between equally aligned buffers use REP MOVSQ with the
 * odd end word saved beforehand; otherwise 32-byte steps, then a tail of
 * head/tail moves whose loads all precede the stores.
 */
#include "linkage.h"

SYM_FUNC_START(__memmove)
	movq %rdi, %rax

	/* Backward only if src < dst < src + n (signed comparisons). */
	cmpq %rdi, %rsi
	jge .Lmemmove_begin_forward
	movq %rsi, %r8
	addq %rdx, %r8
	cmpq %rdi, %r8
	jg .Lmemmove_begin_backward

.Lmemmove_begin_forward:
	cmpq $0x20, %rdx
	jb .Lhandle_tail

	cmpq $680, %rdx
	jb .Lforward_loop_setup
	cmpb %dil, %sil
	je .Lforward_movsq

.Lforward_loop_setup:
	subq $0x20, %rdx
.Lforward_loop:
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
	jae .Lforward_loop
	addq $0x20, %rdx
	jmp .Lhandle_tail

.Lforward_movsq:
	/* Save the last word; REP MOVSQ covers n / 8 words from the start. */
	movq -8(%rsi, %rdx), %r11
	leaq -8(%rdi, %rdx), %r10
	movq %rdx, %rcx
	shrq $3, %rcx
	rep movsq
	movq %r11, (%r10)
	jmp .Lend

.Lbackward_movsq:
	/* Save the first word; REP MOVSQ runs down from the ends. */
	movq (%rsi), %r11
	movq %rdi, %r10
	leaq -8(%rsi, %rdx), %rsi
	leaq -8(%rdi, %rdx), %rdi
	movq %rdx, %rcx
	shrq $3, %rcx
	std
	rep movsq
	cld
	movq %r11, (%r10)
	jmp .Lend

.Lmemmove_begin_backward:
	cmpq $0x20, %rdx
	jb .Lhandle_tail
	cmpq $680, %rdx
	jb .Lbackward_loop_setup
	cmpb %dil, %sil
	je .Lbackward_movsq

.Lbackward_loop_setup:
	addq %rdx, %rsi
	addq %rdx, %rdi
	subq $0x20, %rdx
.Lbackward_loop:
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
	jae .Lbackward_loop
	addq $0x20, %rdx
	subq %rdx, %rsi
	subq %rdx, %rdi

.Lhandle_tail:
	cmpq $16, %rdx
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
	jmp .Lend

.Lless_16bytes:
	cmpq $8, %rdx
	jb .Lless_8bytes
	/* 8-15 bytes: first 8 and last 8. */
	movq 0*8(%rsi), %r8
	movq -1*8(%rsi, %rdx), %r9
	movq %r8, 0*8(%rdi)
	movq %r9, -1*8(%rdi, %rdx)
	jmp .Lend

.Lless_8bytes:
	cmpq $4, %rdx
	jb .Lless_4bytes
	/* 4-7 bytes: first 4 and last 4. */
	movl (%rsi), %r11d
	movl -4(%rsi, %rdx), %r10d
	movl %r11d, (%rdi)
	movl %r10d, -4(%rdi, %rdx)
	jmp .Lend

.Lless_4bytes:
	cmpq $2, %rdx
	jb .Lless_2bytes
	/* 2-3 bytes: first 2 and last 2. */
	movw (%rsi), %r11w
	movw -2(%rsi, %rdx), %r10w
	movw %r11w, (%rdi)
	movw %r10w, -2(%rdi, %rdx)
	jmp .Lend

.Lless_2bytes:
	cmpq $1, %rdx
	jb .Lend
	movb (%rsi), %r11b
	movb %r11b, (%rdi)
.Lend:
	ret
SYM_FUNC_END(__memmove)
SYM_FUNC_ALIAS(memmove, __memmove)

NOTE_GNU_STACK
