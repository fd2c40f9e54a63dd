/*
 * call_bios_interrupt(int_no, ireg, oreg): loads every register of the
 * register block ireg (struct bios_register_block), executes INT int_no, and
 * stores the registers back into oreg when it is not null.
 * regparm(3): AL, DX, CX.
 */
	.code16
	.section ".inittext", "ax"
	.globl	call_bios_interrupt
	.type	call_bios_interrupt, @function
call_bios_interrupt:
	/* The interrupt number is patched into the INT instruction. */
	cmpb	%al, 3f
	je	1f
	movb	%al, 3f
	jmp	1f				/* flush the prefetch queue */
1:
	pushfl
	pushw	%fs
	pushw	%gs
	pushal

	/* Copy the input block into a frame, then pop it into the registers. */
	subw	$44, %sp
	movw	%dx, %si
	movw	%sp, %di
	movw	$11, %cx
	rep	movsl
	popal
	popw	%gs
	popw	%fs
	popw	%es
	popw	%ds
	popfl

	.byte	0xcd				/* INT imm8 */
3:	.byte	0

	pushfl
	pushw	%ds
	pushw	%es
	pushw	%fs
	pushw	%gs
	pushal

	cld
	movzwl	%sp, %esp
	movw	%cs, %ax
	movw	%ax, %ds
	movw	%ax, %es

	/* The caller's ECX (oreg) lies in the saved PUSHAL frame. */
	movw	68(%esp), %di
	andw	%di, %di
	jz	4f
	movw	%sp, %si
	movw	$11, %cx
	rep	movsl
4:	addw	$44, %sp

	popal
	popw	%gs
	popw	%fs
	popfl
	retl
	.size	call_bios_interrupt, .-call_bios_interrupt

	.section .note.GNU-stack, "", @progbits
