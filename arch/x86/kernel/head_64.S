/*
 * The first 64-bit code of the kernel image: the boot CPU's entry from the
 * boot image, the secondary CPUs' entry from the start trampoline, the common
 * tail that gives a CPU its stack, GDT, per-CPU base, IDT and final control
 * registers, the early exception vectors, and the link-time page tables.
 */
#include <asm/msr-index.h>
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/processor-flags.h>
#include <asm/segment.h>
#include <asm/trapnr.h>

#define pa(x)	((x) - __START_KERNEL_map)
#define NR_CPUS	512

	.section .head.text, "ax"
	.code64

/*
 * Boot CPU. In: long mode, identity-mapped paging covering the image,
 * RSI = physical address of boot_params. Runs from the identity mapping.
 */
	.globl startup_64
	.type startup_64, @function
startup_64:
	/* The boot-parameter pointer survives the whole start-up in R15. */
	movq	%rsi, %r15

	leaq	(__end_init_stack - PTREGS_SIZE - TOP_OF_KERNEL_STACK_PADDING)(%rip), %rsp

	/* No per-CPU base until the common tail sets it. */
	movl	$MSR_GS_BASE, %ecx
	xorl	%eax, %eax
	xorl	%edx, %edx
	wrmsr

	call	__pi_startup_64_setup_gdt_idt

	/* Reload CS with the kernel code segment of the new GDT. */
	pushq	$__KERNEL_CS
	leaq	.Lon_kernel_cs(%rip), %rax
	pushq	%rax
	lretq
.Lon_kernel_cs:
	/* Only for its side effect: re-enables NX where firmware disabled it. */
	call	verify_cpu

	/* Physical-to-virtual offset of the running image. */
	leaq	common_startup_64(%rip), %rdi
	movq	$common_startup_64, %rax
	subq	%rax, %rdi
	movq	%r15, %rsi
	call	__pi___startup_64

	/* Early tables: identity map plus the fixed-up kernel mapping. */
	leaq	early_top_pgt(%rip), %rcx
	addq	%rcx, %rax
	movq	%rax, %cr3

	/* Continue at the kernel's own addresses. */
	movq	$common_startup_64, %rax
	jmp	*%rax
	.size startup_64, . - startup_64

	.text
/*
 * Secondary CPUs: started by the trampoline at kernel virtual addresses on
 * its page table, with its shared stack.
 */
	.globl secondary_startup_64
	.type secondary_startup_64, @function
secondary_startup_64:
	call	verify_cpu

	.globl secondary_startup_64_no_verify
secondary_startup_64_no_verify:
	xorl	%r15d, %r15d

	/* Switch to the kernel's page table: the identity mapping goes away. */
	movq	phys_base(%rip), %rax
	addq	$pa(init_top_pgt), %rax
	movq	%rax, %cr3
	.size secondary_startup_64, . - secondary_startup_64

/*
 * Common tail. R15 = boot_params (boot CPU) or 0 (secondary CPUs).
 */
	.globl common_startup_64
	.type common_startup_64, @function
common_startup_64:
	/*
	 * Keep PAE, LA57 and MCE, set PSE; writing it with PGE clear flushes
	 * global translations. Then enable PGE.
	 */
	movq	%cr4, %rcx
	andl	$(X86_CR4_PAE | X86_CR4_LA57 | X86_CR4_MCE), %ecx
	orl	$X86_CR4_PSE, %ecx
	movq	%rcx, %cr4
	orl	$X86_CR4_PGE, %ecx
	movq	%rcx, %cr4

	/* Which CPU is this? */
	movl	cpu_start_control(%rip), %ecx
	testl	$(1 << 31), %ecx
	jnz	.Lread_apicid
	andl	$0xffffff, %ecx
	jmp	.Lsetup_cpu

.Lread_apicid:
	movl	$MSR_IA32_APICBASE, %ecx
	rdmsr
	testl	$X2APIC_ENABLE, %eax
	jnz	.Lread_apicid_msr
	cmpl	$0, x2apic_mode(%rip)
	jz	.Lread_apicid_mmio
	/* x2APIC wanted but not yet on in this CPU: switch it on. */
	orl	$X2APIC_ENABLE, %eax
	wrmsr
.Lread_apicid_msr:
	movl	$MSR_X2APIC_ID, %ecx
	rdmsr
	jmp	.Llinear_search
.Lread_apicid_mmio:
	movq	apic_mmio_base(%rip), %rcx
	movl	APIC_ID(%rcx), %eax
	shrl	$24, %eax

.Llinear_search:
	xorl	%ecx, %ecx
	leaq	x86_cpu_to_apicid_early_map(%rip), %rbx
.Lfind_cpunr:
	cmpl	(%rbx, %rcx, 4), %eax
	jz	.Lsetup_cpu
	incl	%ecx
	cmpl	nr_cpu_ids(%rip), %ecx
	jb	.Lfind_cpunr

	/* Unknown APIC ID: release the trampoline stack and stop here. */
	movq	cpu_start_lock(%rip), %rax
	testq	%rax, %rax
	jz	1f
	movl	$0, (%rax)
1:	cli
	hlt
	jmp	1b

.Lsetup_cpu:
	/* This CPU's per-CPU offset and its current task's stack. */
	leaq	__per_cpu_offset(%rip), %rbx
	movq	(%rbx, %rcx, 8), %rdx
	leaq	early_task_stack_sp(%rip), %rbx
	movq	(%rbx, %rcx, 8), %rsp

	/* Off the shared real-mode stack: let the next CPU in. */
	movq	cpu_start_lock(%rip), %rax
	testq	%rax, %rax
	jz	1f
	movl	$0, (%rax)
1:
	/* This CPU's GDT; null data selectors drop stale real-mode values. */
	subq	$16, %rsp
	movw	$(GDT_SIZE - 1), (%rsp)
	leaq	gdt_page(%rdx), %rax
	movq	%rax, 2(%rsp)
	lgdt	(%rsp)
	addq	$16, %rsp

	xorl	%eax, %eax
	movl	%eax, %ds
	movl	%eax, %ss
	movl	%eax, %es
	movl	%eax, %fs
	movl	%eax, %gs

	/* GS base = the per-CPU offset. */
	movl	$MSR_GS_BASE, %ecx
	movl	%edx, %eax
	shrq	$32, %rdx
	wrmsr

	call	early_setup_idt

	/* EFER: SYSCALL always, NX when the processor has it. */
	movl	$0x80000001, %eax
	cpuid
	movl	%edx, %edi
	movl	$MSR_EFER, %ecx
	rdmsr
	movl	%eax, %esi
	btsl	$_EFER_SCE, %eax
	btl	$20, %edi
	jnc	1f
	btsl	$_EFER_NX, %eax
	btsq	$_PAGE_BIT_NX, early_pmd_flags(%rip)
	/* An unchanged EFER is not written. */
1:	cmpl	%eax, %esi
	je	1f
	wrmsr
1:
	movl	$CR0_STATE, %eax
	movq	%rax, %cr0

	pushq	$0
	popfq

	movq	%r15, %rdi
	xorl	%ebp, %ebp
	call	*cpu_start_entry(%rip)
	ud2
	.size common_startup_64, . - common_startup_64

/*
 * verify_cpu: 0 when the processor has what the kernel needs, 1 otherwise.
 * On Intel family 6 model 0xd and later, clears a firmware XD disable.
 */
	.globl verify_cpu
	.type verify_cpu, @function
verify_cpu:
	pushfq
	pushq	%rbx
	pushq	$0
	popfq

	xorl	%eax, %eax
	cpuid
	cmpl	$1, %eax
	jb	.Lverify_cpu_no_longmode

	/* Vendor "GenuineIntel"? */
	cmpl	$0x756e6547, %ebx
	jnz	.Lverify_cpu_check
	cmpl	$0x49656e69, %edx
	jnz	.Lverify_cpu_check
	cmpl	$0x6c65746e, %ecx
	jnz	.Lverify_cpu_check

	movl	$1, %eax
	cpuid
	/* Family with its extended bits. */
	movl	%eax, %ebx
	shrl	$8, %ebx
	andl	$0xf, %ebx
	movl	%eax, %ecx
	shrl	$20, %ecx
	andl	$0xff, %ecx
	addl	%ecx, %ebx
	cmpl	$6, %ebx
	ja	.Lverify_cpu_clear_xd
	jb	.Lverify_cpu_check
	/* Family 6: model with its extended bits at least 0xd. */
	movl	%eax, %ebx
	shrl	$4, %ebx
	andl	$0xf, %ebx
	movl	%eax, %ecx
	shrl	$12, %ecx
	andl	$0xf0, %ecx
	orl	%ecx, %ebx
	cmpl	$0xd, %ebx
	jb	.Lverify_cpu_check

.Lverify_cpu_clear_xd:
	movl	$MSR_IA32_MISC_ENABLE, %ecx
	rdmsr
	btrl	$(MSR_IA32_MISC_ENABLE_XD_DISABLE_BIT - 32), %edx
	jnc	.Lverify_cpu_check
	wrmsr

.Lverify_cpu_check:
	movl	$1, %eax
	cpuid
	andl	$0x07008161, %edx
	cmpl	$0x07008161, %edx
	jnz	.Lverify_cpu_no_longmode

	movl	$0x80000000, %eax
	cpuid
	cmpl	$0x80000001, %eax
	jb	.Lverify_cpu_no_longmode
	movl	$0x80000001, %eax
	cpuid
	btl	$29, %edx
	jnc	.Lverify_cpu_no_longmode

	xorl	%eax, %eax
	jmp	.Lverify_cpu_out
.Lverify_cpu_no_longmode:
	movl	$1, %eax
.Lverify_cpu_out:
	popq	%rbx
	popfq
	ret
	.size verify_cpu, . - verify_cpu

/*
 * Early exception vectors: one 9-byte stub per vector 0-31. Each pushes a 0
 * where the processor pushes no error code, then the vector number.
 */
	.section .init.text, "ax"
	.globl early_idt_handler_array
	.type early_idt_handler_array, @function
	.p2align 4
early_idt_handler_array:
	i = 0
	.rept NUM_EXCEPTION_VECTORS
	.if ((EXCEPTION_ERRCODE_MASK >> i) & 1) == 0
	pushq	$0
	.endif
	pushq	$i
	jmp	early_idt_handler_common
	i = i + 1
	.fill early_idt_handler_array + i * EARLY_IDT_HANDLER_SIZE - ., 1, 0xcc
	.endr
	.size early_idt_handler_array, . - early_idt_handler_array

	.type early_idt_handler_common, @function
early_idt_handler_common:
	cld
	incl	early_recursion_flag(%rip)

	/* Complete a pt_regs: the vector sits where RDI belongs. */
	pushq	%rsi
	movq	8(%rsp), %rsi
	movq	%rdi, 8(%rsp)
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

	/* 21 words since the CPU aligned the stack: keep calls 16-byte aligned. */
	movq	%rsp, %rdi
	subq	$8, %rsp
	call	do_early_exception
	addq	$8, %rsp

	decl	early_recursion_flag(%rip)

	/* The common kernel return: restore the frame, drop the error code, IRET. */
	jmp	restore_regs_and_return_to_kernel
	.size early_idt_handler_common, . - early_idt_handler_common

/*
 * Start-up data.
 */
	.data
	.globl cpu_start_control
	.p2align 3
cpu_start_control:
	.long 0
	.long 0
	.globl cpu_start_lock
cpu_start_lock:
	.quad 0
	.globl cpu_start_entry
cpu_start_entry:
	.quad x86_64_start_kernel

	.globl phys_base
phys_base:
	.quad 0x0

	/* Large-page flags for the early direct map: NX joins when available. */
	.globl early_pmd_flags
early_pmd_flags:
	.quad __PAGE_KERNEL_LARGE_EXEC_NOGLOBAL

	.globl early_recursion_flag
early_recursion_flag:
	.long 0

/*
 * Seam: the saved stack pointer of each CPU's current task, until tasks and
 * per-CPU data exist. The boot CPU's current task is the initial task.
 */
	.weak early_task_stack_sp
	.p2align 3
early_task_stack_sp:
	.quad __end_init_stack - PTREGS_SIZE - TOP_OF_KERNEL_STACK_PADDING
	.fill NR_CPUS - 1, 8, 0

/* The initial task's stack: in .data, as it is live before .bss is cleared. */
	.section .data..init_stack, "aw"
	.p2align 14
	.globl init_stack
init_stack:
	.skip THREAD_SIZE
	.globl __end_init_stack
__end_init_stack:

/*
 * Page tables. The early top-level table and its pool are boot-only; the
 * kernel-image tables stay.
 */
	.section .init.data, "aw"
	.p2align 12
	.globl early_top_pgt
early_top_pgt:
	.fill 511, 8, 0
	.quad pa(level3_kernel_pgt) + _PAGE_TABLE_NOENC

	.p2align 12
	.globl early_dynamic_pgts
early_dynamic_pgts:
	.fill 512 * EARLY_DYNAMIC_PAGE_TABLES, 8, 0

	.section .data..page_aligned, "aw"
	.p2align 12
	.globl init_top_pgt
init_top_pgt:
	.fill 512, 8, 0

	/* With 5-level paging: its slot 511 leads to the kernel's level-3 table. */
	.p2align 12
	.globl level4_kernel_pgt
level4_kernel_pgt:
	.fill 511, 8, 0
	.quad pa(level3_kernel_pgt) + _PAGE_TABLE_NOENC

	/* Slot 510: the kernel image (-2 GiB); slot 511: the fixmap. */
	.p2align 12
	.globl level3_kernel_pgt
level3_kernel_pgt:
	.fill 510, 8, 0
	.quad pa(level2_kernel_pgt) + _KERNPG_TABLE_NOENC
	.quad pa(level2_fixmap_pgt) + _PAGE_TABLE_NOENC

	/* 2 MiB pages of the kernel image window (512 MiB). */
	.p2align 12
	.globl level2_kernel_pgt
level2_kernel_pgt:
	i = 0
	.rept KERNEL_IMAGE_SIZE / PMD_SIZE
	.quad i * PMD_SIZE + __PAGE_KERNEL_LARGE_EXEC
	i = i + 1
	.endr
	.fill PTRS_PER_PMD - KERNEL_IMAGE_SIZE / PMD_SIZE, 8, 0

	/* Fixmap: two page tables at slots 506 and 507. */
	.p2align 12
	.globl level2_fixmap_pgt
level2_fixmap_pgt:
	.fill 506, 8, 0
	.quad pa(level1_fixmap_pgt) + _KERNPG_TABLE_NOENC
	.quad pa(level1_fixmap_pgt) + PAGE_SIZE + _KERNPG_TABLE_NOENC
	.fill 4, 8, 0

	.p2align 12
	.globl level1_fixmap_pgt
level1_fixmap_pgt:
	.fill 512 * 2, 8, 0

	.section .note.GNU-stack, "", @progbits
