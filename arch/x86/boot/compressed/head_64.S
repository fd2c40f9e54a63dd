/*
 * Entry points of the protected-mode image.
 *
 * Image offset 0: 32-bit entry (flat protected mode, paging off, ESI = boot_params).
 * Image offset 0x200: 64-bit entry (long mode, identity-mapped, RSI = boot_params).
 * The image is position independent: every address is computed from the
 * place it runs at (L). It moves itself to T, the top of the init_size window
 * above the output address O, and unpacks the kernel image at O.
 */
#include <asm/boot.h>

#define BP_scratch		0x1e4
#define BP_kernel_alignment	0x230
#define BP_init_size		0x260
#define X86_CR4_PAE		(1 << 5)
#define X86_CR4_MCE		(1 << 6)
#define X86_CR4_LA57		(1 << 12)
#define X86_CR0_PG		(1 << 31)
#define MSR_EFER		0xc0000080
#define EFER_LME		8
#define CR0_STATE		0x80050033

#define rva(x)			((x) - .Lhead)

	.section .head.text, "ax"
	.code32
	.globl	_head
	.globl	decompressor_entry32
_head:
.Lhead:
decompressor_entry32:
	cld
	cli
	/* One call on the scratch word of boot_params tells where we run. */
	leal	(BP_scratch + 4)(%esi), %esp
	call	1f
1:	popl	%ebp
	subl	$rva(1b), %ebp			/* ebp = L */

	/* The null descriptor of the GDT doubles as its own descriptor. */
	leal	rva(boot_gdt)(%ebp), %eax
	movl	%eax, (rva(boot_gdt) + 2)(%ebp)
	lgdt	rva(boot_gdt)(%ebp)
	movl	$__BOOT_DS, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %fs
	movl	%eax, %gs
	movl	%eax, %ss
	leal	rva(boot_stack_end)(%ebp), %esp
	pushl	$__BOOT_CS32
	leal	rva(1f)(%ebp), %eax
	pushl	%eax
	lretl
1:
	call	verify_cpu
	testl	%eax, %eax
	jnz	.Lno_longmode

	/* O: load address rounded up to kernel_alignment, at least LOAD_PHYSICAL_ADDR. */
	movl	BP_kernel_alignment(%esi), %eax
	decl	%eax
	movl	%ebp, %ebx
	addl	%eax, %ebx
	notl	%eax
	andl	%eax, %ebx
	cmpl	$LOAD_PHYSICAL_ADDR, %ebx
	jae	1f
	movl	$LOAD_PHYSICAL_ADDR, %ebx
1:	/* T = O + init_size - E */
	addl	BP_init_size(%esi), %ebx
	subl	$rva(_end), %ebx

	movl	%cr4, %eax
	orl	$X86_CR4_PAE, %eax
	movl	%eax, %cr4

	/* 4 GiB identity map of 2 MiB pages in the first 6 pages of pgt_buf at T. */
	leal	rva(pgt_buf)(%ebx), %edi
	xorl	%eax, %eax
	movl	$(BOOT_PGT_INIT_PAGES * 4096 / 4), %ecx
	rep	stosl

	leal	rva(pgt_buf)(%ebx), %edi
	leal	0x1007(%edi), %eax
	movl	%eax, 0(%edi)

	leal	(rva(pgt_buf) + 0x1000)(%ebx), %edi
	leal	0x1007(%edi), %eax
	movl	$4, %ecx
1:	movl	%eax, 0(%edi)
	addl	$0x1000, %eax
	addl	$8, %edi
	decl	%ecx
	jnz	1b

	leal	(rva(pgt_buf) + 0x2000)(%ebx), %edi
	movl	$0x00000183, %eax
	movl	$2048, %ecx
1:	movl	%eax, 0(%edi)
	addl	$0x00200000, %eax
	addl	$8, %edi
	decl	%ecx
	jnz	1b

	leal	rva(pgt_buf)(%ebx), %eax
	movl	%eax, %cr3

	movl	$MSR_EFER, %ecx
	rdmsr
	btsl	$EFER_LME, %eax
	wrmsr

	xorl	%eax, %eax
	lldt	%ax
	movl	$__BOOT_TSS, %eax
	ltr	%ax

	pushl	$__KERNEL_CS
	leal	rva(decompressor_entry64)(%ebp), %eax
	pushl	%eax
	movl	$CR0_STATE, %eax
	movl	%eax, %cr0
	lret

.Lno_longmode:
1:	hlt
	jmp	1b

	.code64
	.org	STARTUP_64_OFFSET
	.globl	decompressor_entry64
decompressor_entry64:
	cld
	cli
	xorl	%eax, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %ss
	movl	%eax, %fs
	movl	%eax, %gs

	/* rbp = L, r12 = O, rbx = T */
	leaq	_head(%rip), %rbp
	movl	BP_kernel_alignment(%rsi), %eax
	decl	%eax
	leaq	(%rbp, %rax), %r12
	notq	%rax
	andq	%rax, %r12
	cmpq	$LOAD_PHYSICAL_ADDR, %r12
	jae	1f
	movq	$LOAD_PHYSICAL_ADDR, %r12
1:	movl	BP_init_size(%rsi), %ebx
	addq	%r12, %rbx
	subq	$rva(_end), %rbx

	leaq	rva(boot_stack_end)(%rbx), %rsp

	leaq	gdt64(%rip), %rax
	leaq	rva(boot_gdt)(%rbp), %rcx
	movq	%rcx, 2(%rax)
	lgdt	(%rax)
	pushq	$__KERNEL_CS
	leaq	1f(%rip), %rax
	pushq	%rax
	lretq
1:
	movq	%rsi, %r15			/* boot_params, callee-saved */
	call	load_early_idt

	movq	%cr4, %rax
	andl	$(X86_CR4_PAE | X86_CR4_MCE | X86_CR4_LA57), %eax
	movq	%rax, %cr4

	movq	%r15, %rdi
	leaq	rva(spare_page)(%rbx), %rsi
	call	switch_paging_levels

	pushq	$0
	popfq

	/* Copy [L, start of zero-filled area) to T, highest quadword first. */
	leaq	(rva(_bss) - 8)(%rbp), %rsi
	leaq	(rva(_bss) - 8)(%rbx), %rdi
	movl	$rva(_bss), %ecx
	shrq	$3, %rcx
	std
	rep	movsq
	cld

	leaq	rva(gdt64)(%rbx), %rax
	leaq	rva(boot_gdt)(%rbx), %rcx
	movq	%rcx, 2(%rax)
	lgdt	(%rax)

	leaq	rva(decompressor_relocated)(%rbx), %rax
	jmp	*%rax

	/* The compressed kernel image follows the entry code. */

	.text
decompressor_relocated:
	/* Zero the boot stack, heap and variables (not the page-table pool). */
	xorl	%eax, %eax
	leaq	_bss(%rip), %rdi
	leaq	_ebss(%rip), %rcx
	subq	%rdi, %rcx
	shrq	$3, %rcx
	rep	stosq

	call	boot_relocate
	call	install_fault_handlers
	movq	%r15, %rdi
	call	setup_identity_maps
	movq	%r15, %rdi
	movq	%r12, %rsi
	call	extract_kernel
	movq	%r15, %rsi
	jmp	*%rax

/* Exception stubs of the early IDT: save registers, call the C handler, iretq. */
	.macro	BOOT_EXC_STUB name, handler, has_error
	.globl	\name
\name:
	.if	\has_error == 0
	pushq	$0
	.endif
	pushq	%rdi
	pushq	%rsi
	pushq	%rdx
	pushq	%rcx
	pushq	%rax
	pushq	%r8
	pushq	%r9
	pushq	%r10
	pushq	%r11
	pushq	%rbx
	pushq	%rbp
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	movq	%rsp, %rdi
	movq	15*8(%rsp), %rsi
	subq	$8, %rsp
	call	\handler
	addq	$8, %rsp
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbp
	popq	%rbx
	popq	%r11
	popq	%r10
	popq	%r9
	popq	%r8
	popq	%rax
	popq	%rcx
	popq	%rdx
	popq	%rsi
	popq	%rdi
	addq	$8, %rsp
	iretq
	.endm

	BOOT_EXC_STUB boot_page_fault, handle_boot_page_fault, 1
	BOOT_EXC_STUB boot_nmi, handle_boot_nmi, 0

/*
 * Paging-depth trampoline, copied below 1 MiB and called with the new top
 * table in RDI. It drops to 32-bit protected mode (no stack used there),
 * flips CR4.LA57 with paging off and returns to 64-bit code.
 */
	.section .rodata.trampoline, "a"
	.globl	trampoline_32bit_src
	.globl	trampoline_ljmp_imm_offset
	.code64
trampoline_32bit_src:
	/* r8-r15 and upper register halves do not survive 32-bit mode: save the callee-saved ones. */
	pushq	%rbp
	pushq	%rbx
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15
	movq	%rsp, %rbx
	shrq	$32, %rbx			/* upper half of RSP */
	pushq	$__BOOT_CS32
	leaq	.Ltr_compat(%rip), %rax
	pushq	%rax
	lretq
	.code32
.Ltr_compat:
	movl	%cr0, %eax
	btrl	$31, %eax
	movl	%eax, %cr0
	movl	%edi, %cr3
	movl	$MSR_EFER, %ecx
	rdmsr
	btsl	$EFER_LME, %eax
	jc	1f
	wrmsr
1:	movl	%cr4, %eax
	btcl	$12, %eax
	movl	%eax, %cr4
	movl	%cr0, %eax
	btsl	$31, %eax
	movl	%eax, %cr0
.Ltr_ljmp:
	ljmpl	$__KERNEL_CS, $(.Ltr_64 - trampoline_32bit_src)
	.code64
.Ltr_64:
	shlq	$32, %rbx
	movl	%esp, %esp
	orq	%rbx, %rsp
	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbx
	popq	%rbp
	ret
.Ltr_end:
	.org	trampoline_32bit_src + 0xa0
	.balign	2
trampoline_ljmp_imm_offset:
	.word	.Ltr_ljmp + 1 - trampoline_32bit_src

/* Boot GDT and its 64-bit descriptor; the early IDT follows them. */
	.data
	.balign	16
gdt64:
	.word	boot_gdt_end - boot_gdt - 1
	.quad	0
	.word	0, 0, 0
	.balign	16
	.globl	boot_gdt
boot_gdt:
	.word	boot_gdt_end - boot_gdt - 1	/* null entry, also the 32-bit GDT descriptor */
	.long	0
	.word	0
	.quad	0x00cf9a000000ffff	/* 0x08: 32-bit code */
	.quad	0x00af9a000000ffff	/* 0x10: 64-bit code */
	.quad	0x00cf92000000ffff	/* 0x18: data */
	.quad	0x0080890000000000	/* 0x20: 32-bit available TSS, base 0, limit 0 */
	.quad	0
boot_gdt_end:
	.balign	16
	.globl	boot_idt_desc
	.globl	boot_idt
boot_idt_desc:
	.word	0
	.quad	0
	.balign	16
boot_idt:
	.fill	32 * 16, 1, 0

	.section .bss.stack, "aw", @nobits
	.balign	16
boot_stack:
	.fill	BOOT_STACK_SIZE, 1, 0
	.globl	boot_stack_end
boot_stack_end:

	.section .pgtable, "aw", @nobits
	.balign	4096
	.globl	pgt_buf
pgt_buf:
	.fill	BOOT_PGT_SIZE, 1, 0
	.globl	spare_page
spare_page:
	.fill	4096, 1, 0


/* kernel_info record, found through the setup header's kernel_info_offset. */
	.section .rodata.kernel_info, "a"
	.balign	4
	.globl	kernel_info
kernel_info:
	.ascii	"LToP"
	.long	kernel_info_var_len_data - kernel_info	/* fixed part */
	.long	kernel_info_end - kernel_info		/* total */
	.long	0x8000000a		/* indirect setup_data understood; highest type 10 */
kernel_info_var_len_data:
kernel_info_end:

	.section .note.GNU-stack, "", @progbits
