/*
 * A minimal 64-bit boot loader for the boot tests. The real-mode setup
 * enters it at code32_start (0x100000) in flat 32-bit mode with ESI =
 * boot_params. It copies the protected-mode image that follows it to
 * 16 MiB, builds page tables that identity-map only the init_size window
 * there, boot_params and the command line (2 MiB pages), enters long mode
 * and jumps to the image's 64-bit entry (+0x200) with RSI = boot_params.
 * The builder may choose another load address (target); the mapped window
 * then reaches 16 MiB further, past the point where the decompressor
 * moves itself when the address is not 16 MiB aligned. With stale_params
 * set it leaves what a loader copying an old block would: a non-zero
 * sentinel and stale values in fields it does not know. With poison set it
 * fills the first 64 KiB after the copied image (the decompressor's
 * zero-filled area at its load address) with 0xff, as memory that no loader
 * cleared would be.
 * Everything else the decompressor touches must be mapped on demand.
 * With want_la57 set it enters with 5-level paging when the processor has it.
 * With a crafted memory map in map_blob (flag word non-zero) it replaces
 * the firmware map of boot_params: the 128-entry table, the entry count
 * as given (it may claim more than the table holds) and, when the builder
 * laid one out, a setup_data record (an E820 extension) put at the head
 * of the chain.
 */
#define LOADER_SIZE	0x10000
#define TARGET		0x1000000
#define BP_cmd_line_ptr	0x228
#define BP_init_size	0x260
#define BP_acpi_rsdp_addr 0x070
#define BP_ext_cmd_line_ptr 0x0c8
#define BP_sentinel	0x1ef
#define BP_e820_entries	0x1e8
#define BP_e820_table	0x2d0
#define BP_setup_data	0x250

	.code32
	.text
	.globl	_start
_start:
	jmp	1f
	.balign	8
image_size:	.long 0			/* filled by the test image builder */
want_la57:	.long 0			/* likewise */
target:		.long TARGET		/* likewise: load address of the image */
stale_params:	.long 0			/* likewise */
poison:		.long 0			/* likewise */
1:
	cli
	cld
	movl	%esi, %ebp

	cmpl	$0, stale_params
	je	1f
	movb	$1, BP_sentinel(%ebp)
	movl	$0x5a5a5a5a, BP_ext_cmd_line_ptr(%ebp)
	movl	$0x5a5a5a5a, BP_acpi_rsdp_addr(%ebp)
	movl	$0x5a5a5a5a, BP_acpi_rsdp_addr + 4(%ebp)
1:
	cmpl	$0, map_blob
	je	1f
	movl	$(map_blob + 16), %esi
	leal	BP_e820_table(%ebp), %edi
	movl	$(128 * 20 / 4), %ecx
	rep	movsl
	movl	map_blob + 4, %eax
	movb	%al, BP_e820_entries(%ebp)
	movl	map_blob + 8, %eax		/* the record, or 0 */
	testl	%eax, %eax
	jz	1f
	movl	BP_setup_data(%ebp), %ecx	/* the old chain follows it */
	movl	%ecx, (%eax)
	movl	BP_setup_data + 4(%ebp), %ecx
	movl	%ecx, 4(%eax)
	movl	%eax, BP_setup_data(%ebp)
	movl	$0, BP_setup_data + 4(%ebp)
1:
	/* The protected-mode image follows this loader in memory. */
	movl	$(0x100000 + LOADER_SIZE), %esi
	movl	target, %edi
	movl	image_size, %ecx
	addl	$3, %ecx
	shrl	$2, %ecx
	rep	movsl
	cmpl	$0, poison
	je	1f
	movl	$0xffffffff, %eax
	movl	$(0x10000 / 4), %ecx
	rep	stosl
1:
	/* Page tables: PML4, PDPT, 4 page directories (0-4 GiB), PML5; all empty. */
	movl	$pgt, %edi
	xorl	%eax, %eax
	movl	$(7 * 4096 / 4), %ecx
	rep	stosl
	movl	$(pgt + 0x7), pgt + 0x6000
	movl	$(pgt + 0x1000 + 0x7), pgt
	movl	$(pgt + 0x2007), pgt + 0x1000
	movl	$(pgt + 0x3007), pgt + 0x1008
	movl	$(pgt + 0x4007), pgt + 0x1010
	movl	$(pgt + 0x5007), pgt + 0x1018

	/* The init_size window at the load address (16 MiB more when unaligned). */
	movl	target, %eax
	movl	BP_init_size(%ebp), %edx
	addl	%eax, %edx
	testl	$0xffffff, %eax
	jz	2f
	addl	$0x1000000, %edx
2:	call	map_2m
	addl	$0x200000, %eax
	cmpl	%edx, %eax
	jb	2b
	/* boot_params, the command line and this loader's own code. */
	movl	%ebp, %eax
	call	map_2m
	movl	BP_cmd_line_ptr(%ebp), %eax
	call	map_2m
	movl	$_start, %eax
	call	map_2m

	lgdt	gdt_desc
	movl	$pgt, %ebx
	movl	%cr4, %esi
	orl	$0x20, %esi			/* PAE */
	cmpl	$0, want_la57
	je	3f
	xorl	%eax, %eax
	cpuid
	cmpl	$7, %eax
	jb	3f
	movl	$7, %eax
	xorl	%ecx, %ecx
	cpuid
	btl	$16, %ecx			/* LA57 */
	jnc	3f
	orl	$0x1000, %esi
	movl	$(pgt + 0x6000), %ebx
3:	movl	%esi, %cr4
	movl	%ebx, %cr3
	movl	$0xc0000080, %ecx
	rdmsr
	btsl	$8, %eax			/* LME */
	wrmsr
	movl	%cr0, %eax
	orl	$0x80000001, %eax		/* PG, PE */
	movl	%eax, %cr0
	ljmpl	$0x08, $long_mode

/* map_2m: identity-maps the 2 MiB page holding EAX (below 4 GiB). */
map_2m:
	pushl	%eax
	pushl	%ebx
	andl	$0xffe00000, %eax
	movl	%eax, %ebx
	shrl	$21, %ebx			/* index over the 4 directories */
	orl	$0x83, %eax			/* present, writable, 2 MiB */
	movl	%eax, pgt + 0x2000(,%ebx,8)
	popl	%ebx
	popl	%eax
	ret

	.code64
long_mode:
	movl	$0x10, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %ss
	movl	%ebp, %esi
	movl	target, %eax
	addq	$0x200, %rax
	jmp	*%rax

	.balign	8
gdt:
	.quad	0
	.quad	0x00af9a000000ffff		/* 0x08: 64-bit code */
	.quad	0x00cf92000000ffff		/* 0x10: data */
gdt_desc:
	.word	gdt_desc - gdt - 1
	.long	gdt

	.balign	4096
pgt:
	.fill	7 * 4096, 1, 0
	/* Filled by the image builder: flag, entry count, record address,
	 * pad, 128 entries, then the record itself. */
	.org	0x8000
map_blob:
	.org	LOADER_SIZE
	.section .note.GNU-stack, "", @progbits
