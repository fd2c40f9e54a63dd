/*
 * protected_mode_jump(entry, boot_params): sets CR0.PE, enters 32-bit code
 * with the setup GDT, converts the stack to a linear address, loads the task
 * register and jumps to entry with ESI = boot_params.
 */
#include <asm/boot.h>

	.code16
	.section ".inittext", "ax"
	.globl	protected_mode_jump
	.type	protected_mode_jump, @function
protected_mode_jump:
	movl	%edx, %esi			/* boot_params */

	xorl	%ebx, %ebx
	movw	%cs, %bx
	shll	$4, %ebx
	addl	%ebx, 2f			/* linear address of in_pm32 */
	jmp	1f
1:
	movw	$__SETUP_DS, %cx
	movw	$__SETUP_TSS, %di

	movl	%cr0, %edx
	orb	$1, %dl				/* PE */
	movl	%edx, %cr0

	.byte	0x66, 0xea			/* ljmpl */
2:	.long	.Lin_pm32
	.word	__SETUP_CS
	.size	protected_mode_jump, .-protected_mode_jump

	.code32
	.section ".text32", "ax"
.Lin_pm32:
	movl	%ecx, %ds
	movl	%ecx, %es
	movl	%ecx, %fs
	movl	%ecx, %gs
	movl	%ecx, %ss
	addl	%ebx, %esp			/* stack pointer to linear */
	ltr	%di
	xorl	%ecx, %ecx
	xorl	%edx, %edx
	xorl	%ebx, %ebx
	xorl	%ebp, %ebp
	xorl	%edi, %edi
	lldt	%cx
	jmpl	*%eax

	.section .note.GNU-stack, "", @progbits
