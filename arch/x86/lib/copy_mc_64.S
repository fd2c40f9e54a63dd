/*
 * Copies that survive an uncorrectable memory error (machine check) on
 * the source, and faults on either side, and report how many bytes they
 * did not copy. Every load carries a machine-check-safe exception-table
 * entry, every store a default one.
 */
#include "linkage.h"

/*
 * copy_mc_fragile(dst, src, len): bytes up to 8-byte alignment of the
 * source, then aligned words, then the remaining bytes. Returns 0, or the
 * bytes not copied. A failing word store falls back to byte copies.
 */
SYM_FUNC_START(copy_mc_fragile)
	cmpl $8, %edx
	jb .L_no_whole_words

	/* Bytes up to the next 8-byte boundary of the source. */
	testl $7, %esi
	jz .L_8byte_aligned

	movl %esi, %ecx
	andl $7, %ecx
	subl $8, %ecx
	negl %ecx
	subl %ecx, %edx
.L_read_leading_bytes:
	movb (%rsi), %al
.L_write_leading_bytes:
	movb %al, (%rdi)
	incq %rsi
	incq %rdi
	decl %ecx
	jnz .L_read_leading_bytes

.L_8byte_aligned:
	movl %edx, %ecx
	andl $7, %edx
	shrl $3, %ecx
	jz .L_no_whole_words

.L_read_words:
	movq (%rsi), %r8
.L_write_words:
	movq %r8, (%rdi)
	addq $8, %rsi
	addq $8, %rdi
	decl %ecx
	jnz .L_read_words

.L_no_whole_words:
	andl %edx, %edx
	jz .L_done_ok

	movl %edx, %ecx
.L_read_trailing_bytes:
	movb (%rsi), %al
.L_write_trailing_bytes:
	movb %al, (%rdi)
	incq %rsi
	incq %rdi
	decl %ecx
	jnz .L_read_trailing_bytes

.L_done_ok:
	xorl %eax, %eax
.L_done:
	ret

	/*
	 * Bytes not copied: the loop count left (words count 8 each) plus
	 * what follows the loop. Poison is at least word-granular and the
	 * word loads are aligned, so a failing word load needs no byte tail.
	 */
.E_read_words:
	shll $3, %ecx
.E_leading_bytes:
	addl %edx, %ecx
.E_trailing_bytes:
	movl %ecx, %eax
	jmp .L_done

	/* An unaligned destination may straddle the faulting page: go bytewise. */
.E_write_words:
	shll $3, %ecx
	addl %edx, %ecx
	movl %ecx, %edx
	jmp SYM(copy_mc_fragile_handle_tail)

	_ASM_EXTABLE_TYPE(.L_read_leading_bytes, .E_leading_bytes, EX_TYPE_DEFAULT_MCE_SAFE)
	_ASM_EXTABLE_TYPE(.L_read_words, .E_read_words, EX_TYPE_DEFAULT_MCE_SAFE)
	_ASM_EXTABLE_TYPE(.L_read_trailing_bytes, .E_trailing_bytes, EX_TYPE_DEFAULT_MCE_SAFE)
	_ASM_EXTABLE(.L_write_leading_bytes, .E_leading_bytes)
	_ASM_EXTABLE(.L_write_words, .E_write_words)
	_ASM_EXTABLE(.L_write_trailing_bytes, .E_trailing_bytes)
SYM_FUNC_END(copy_mc_fragile)

/*
 * copy_mc_enhanced_fast_string(dst, src, len): one REP MOVSB. A machine
 * check or fault resumes with RCX = bytes left, which is returned.
 */
SYM_FUNC_START(copy_mc_enhanced_fast_string)
	movq %rdi, %rax
	movq %rdx, %rcx
.L_copy:
	rep movsb
	xorl %eax, %eax
	ret

.E_copy:
	movq %rcx, %rax
	ret

	_ASM_EXTABLE_TYPE(.L_copy, .E_copy, EX_TYPE_DEFAULT_MCE_SAFE)
SYM_FUNC_END(copy_mc_enhanced_fast_string)

NOTE_GNU_STACK
