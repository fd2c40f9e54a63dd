/*
 * Instructions that fault on purpose, each with an exception-table entry of
 * the type under test.
 */
#include <asm/asm.h>

	.text

/* long tables_ex_default(const long *p): *p, or -1 when the load faults (type 1). */
	.globl tables_ex_default
	.type tables_ex_default, @function
tables_ex_default:
1:	movq (%rdi), %rax
	ret
2:	movq $-1, %rax
	ret
	_ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_DEFAULT)
	.size tables_ex_default, . - tables_ex_default

/* long tables_ex_fault(const long *p): 0, or the trap number when the load faults (type 2). */
	.globl tables_ex_fault
	.type tables_ex_fault, @function
tables_ex_fault:
	xorl %eax, %eax
1:	movq (%rdi), %rdx
2:	ret
	_ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_FAULT)
	.size tables_ex_fault, . - tables_ex_fault

/*
 * long tables_ex_rdmsr_safe(const long *p, unsigned long halves[2]): a load
 * under a safe-RDMSR entry (type 11) naming r8: r8 (returned) := -EIO and
 * ax, dx (stored in halves) := 0 when it faults.
 */
	.globl tables_ex_rdmsr_safe
	.type tables_ex_rdmsr_safe, @function
tables_ex_rdmsr_safe:
	xorl %r8d, %r8d
	movq $-1, %rax
	movq $-1, %rdx
1:	movq (%rdi), %rax
2:	movq %rax, (%rsi)
	movq %rdx, 8(%rsi)
	movq %r8, %rax
	ret
	_ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_RDMSR_SAFE | EX_DATA_REG(EX_REG_R8))
	.size tables_ex_rdmsr_safe, . - tables_ex_rdmsr_safe

/*
 * unsigned long long tables_ex_rdmsr(const long *p, unsigned int msr): a
 * load standing for an unchecked RDMSR of msr (type 9): dx:ax, 0 when it
 * faults.
 */
	.globl tables_ex_rdmsr
	.type tables_ex_rdmsr, @function
tables_ex_rdmsr:
	movl %esi, %ecx
	movq $-1, %rax
	movq $-1, %rdx
1:	movq (%rdi), %rax
2:	shlq $32, %rdx
	movl %eax, %eax
	orq %rdx, %rax
	ret
	_ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_RDMSR)
	.size tables_ex_rdmsr, . - tables_ex_rdmsr

/*
 * long tables_get_efault(const long *p, long *out, long *dx): 0 with *p in
 * *out, or -EFAULT in ax and dx cleared when the load faults (type 17,
 * immediate -14); *dx is what dx held at the continuation.
 */
	.globl tables_get_efault
	.type tables_get_efault, @function
tables_get_efault:
	movq %rdx, %rcx
	xorl %eax, %eax
	movq $0x5a5a, %rdx
1:	movq (%rdi), %r9
	movq %r9, (%rsi)
2:	movq %rdx, (%rcx)
	ret
	_ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_EFAULT_REG | EX_DATA_REG(EX_REG_AX) | EX_FLAG_CLEAR_DX)
	.size tables_get_efault, . - tables_get_efault

	.section .note.GNU-stack, "", @progbits
