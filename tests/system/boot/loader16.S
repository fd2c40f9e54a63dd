/*
 * A minimal BIOS boot sector for the boot tests: it reads the real-mode
 * setup (32 sectors following it on the disk) to 0x1000:0, fills the loader
 * fields of the setup header, asks for the video menu, and enters the setup
 * at 0x1020:0 with SS different from DS. The test builder patches heap_end:
 * 0 leaves loadflags bit 7 clear, anything else is written to heap_end_ptr
 * with bit 7 set; and cl_offset: 0 passes the command line through
 * cmd_line_ptr, anything else through the old protocol (magic 0xa33f at
 * 0x20, the offset at 0x22, the line copied to that offset in the setup
 * segment, or in segment 0x9000 from setup_move_size 0x8000 on); and
 * cl_ptr: when set (with cl_offset 0) it is the cmd_line_ptr handed over in
 * place of the loader's own line; and pm_test: when set, the loader asks
 * for the normal video mode instead of the menu, hands over realmode_swtch
 * (a hook that turns interrupts and NMI off and sends "R" to COM1) and points
 * code32_start at a 32-bit stub that sends "P" and halts. The protected-mode
 * image is not loaded: the test stops at the menu or in the stub.
 */
#define SETUP_SEG	0x1000
#define STACK_SEG	0x3000

	.code16
	.text
	.globl	_start
_start:
	jmp	1f
	.balign	4
heap_end:	.word 0			/* patched by the test builder */
cl_offset:	.word 0			/* likewise */
cl_ptr:		.long 0			/* likewise */
pm_test:	.word 0			/* likewise */
1:
	cli
	xorw	%ax, %ax
	movw	%ax, %ds
	movw	%ax, %ss
	movw	$0x7c00, %sp
	sti
	cld

	movw	$dap, %si		/* DL: the boot drive, as the BIOS left it */
	movb	$0x42, %ah
	int	$0x13
	jc	fail

	movw	heap_end, %bx
	movw	cl_offset, %di
	testw	%di, %di
	jz	3f
	/* Old protocol: copy the line to its segment first. */
	movw	$SETUP_SEG, %ax
	cmpw	$0x8000, %di
	jb	4f
	movw	$0x9000, %ax
4:	movw	%ax, %es
	movw	$cmdline, %si
	movw	$cmdline_end - cmdline, %cx
	rep	movsb
3:
	movw	$SETUP_SEG, %ax
	movw	%ax, %ds
	movw	%ax, %es
	movw	%ax, %fs
	movw	%ax, %gs
	movb	$0xff, 0x210		/* type_of_loader: undefined loader */
	movw	$0xfffd, 0x1fa		/* vid_mode: ask */
	cmpw	$0, %ss:pm_test
	je	8f
	movw	$0xffff, 0x1fa		/* vid_mode: normal */
	movl	$hook, 0x208		/* realmode_swtch = 0000:hook */
	movl	$pm32, 0x214		/* code32_start */
8:
	movw	%ss:cl_offset, %di
	testw	%di, %di
	jnz	5f
	movl	%ss:cl_ptr, %eax
	testl	%eax, %eax
	jnz	7f
	movl	$cmdline, %eax
7:	movl	%eax, 0x228		/* cmd_line_ptr */
	jmp	6f
5:	movw	$0xa33f, 0x20		/* old command-line magic */
	movw	%di, 0x22		/* and offset */
6:
	testw	%bx, %bx
	jz	2f
	movw	%bx, 0x224		/* heap_end_ptr */
	orb	$0x80, 0x211		/* CAN_USE_HEAP */
2:
	cli
	movw	$STACK_SEG, %ax
	movw	%ax, %ss
	movw	$0x1000, %sp
	sti
	ljmp	$SETUP_SEG + 0x20, $0

fail:
	hlt
	jmp	fail

/* realmode_swtch: far-called by the setup just before it leaves real mode. */
hook:
	cli
	movb	$0x80, %al
	outb	%al, $0x70		/* NMI off */
	movw	$0x3f8, %dx
	movb	$'R', %al
	outb	%al, %dx
	lretw

	.code32
/* code32_start: what the setup's protected-mode switch jumps to. */
pm32:
	movw	$0x3f8, %dx
	movb	$'P', %al
	outb	%al, %dx
9:	hlt
	jmp	9b
	.code16

	.balign	4
dap:
	.byte	0x10, 0
	.word	32			/* sectors */
	.word	0, SETUP_SEG		/* buffer */
	.quad	1			/* first LBA */
cmdline:
	.asciz	"earlyprintk=serial"
cmdline_end:

	.org	510
	.word	0xaa55

	.section .note.GNU-stack, "", @progbits
