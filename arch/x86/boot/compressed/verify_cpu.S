/*
 * Processor check of the 32-bit entry: long mode and the baseline features
 * (FPU, MSR, PAE, CX8, CMOV, FXSR, SSE, SSE2). Returns 0 in EAX when the
 * processor can run the system, 1 otherwise. Runs with EFLAGS cleared and
 * restores them.
 */
#define REQUIRED_MASK0	0x07008161
#define SSE_MASK	((1 << 25) | (1 << 26))
#define MSR_K7_HWCR	0xc0010015
#define MSR_IA32_MISC_ENABLE 0x1a0

	.text
	.code32
	.globl	verify_cpu
verify_cpu:
	pushfl
	pushl	$0
	popfl
	pushl	%ebx
	pushl	%ecx
	pushl	%edx
	pushl	%edi

	xorl	%edi, %edi			/* 0 unknown, 1 Intel, 2 AMD */
	xorl	%eax, %eax
	cpuid
	cmpl	$1, %eax
	jb	.Lno_longmode
	cmpl	$0x756e6547, %ebx		/* "Genu" */
	jne	1f
	cmpl	$0x49656e69, %edx		/* "ineI" */
	jne	1f
	cmpl	$0x6c65746e, %ecx		/* "ntel" */
	jne	1f
	movl	$1, %edi
	jmp	2f
1:	cmpl	$0x68747541, %ebx		/* "Auth" */
	jne	2f
	cmpl	$0x69746e65, %edx		/* "enti" */
	jne	2f
	cmpl	$0x444d4163, %ecx		/* "cAMD" */
	jne	2f
	movl	$2, %edi
2:
	cmpl	$1, %edi
	jne	.Lcheck_features
	/* Intel family 6 model >= 13, or a later family: clear XD-disable. */
	movl	$1, %eax
	cpuid
	movl	%eax, %ebx
	shrl	$8, %ebx
	andl	$0xf, %ebx
	cmpl	$6, %ebx
	jb	.Lcheck_features
	ja	3f
	movl	%eax, %ecx
	shrl	$4, %ecx
	andl	$0xf, %ecx
	shrl	$16, %eax
	andl	$0xf, %eax
	shll	$4, %eax
	orl	%eax, %ecx			/* model with extended bits */
	cmpl	$13, %ecx
	jb	.Lcheck_features
3:	movl	$MSR_IA32_MISC_ENABLE, %ecx
	rdmsr
	btrl	$2, %edx			/* bit 34 */
	jnc	.Lcheck_features
	wrmsr

.Lcheck_features:
	movl	$1, %eax
	cpuid
	andl	$REQUIRED_MASK0, %edx
	xorl	$REQUIRED_MASK0, %edx
	jz	.Lcheck_ext
	/* AMD lacking only SSE/SSE2: re-enable them once and check again. */
	cmpl	$2, %edi
	jne	.Lno_longmode
	testl	$~SSE_MASK, %edx
	jnz	.Lno_longmode
	movl	$MSR_K7_HWCR, %ecx
	rdmsr
	btrl	$15, %eax
	wrmsr
	xorl	%edi, %edi			/* only once */
	jmp	.Lcheck_features

.Lcheck_ext:
	movl	$0x80000000, %eax
	cpuid
	cmpl	$0x80000001, %eax
	jb	.Lno_longmode
	movl	$0x80000001, %eax
	cpuid
	btl	$29, %edx
	jnc	.Lno_longmode
	xorl	%eax, %eax
	jmp	.Lout
.Lno_longmode:
	movl	$1, %eax
.Lout:
	popl	%edi
	popl	%edx
	popl	%ecx
	popl	%ebx
	popfl
	ret

	.section .note.GNU-stack, "", @progbits
