/*
 * Exception, interrupt and NMI entry and exit.
 *
 * Every IDT stub builds a pt_regs frame (orig_ax, then the general
 * registers below the processor's frame) and calls its C handler with it:
 *  - error_entry completes the frame of ordinary entries; from user mode it
 *    switches GS and moves the frame to the task stack;
 *  - paranoid_entry serves entries that may interrupt the kernel anywhere
 *    (NMI, #DB and #MC from kernel mode, #DF): it trusts nothing of GS and
 *    leaves what it found in %rbx for paranoid_exit;
 *  - common_interrupt_return is the one way back.
 * C handlers are always called with a 16-byte aligned stack: a frame sits
 * 8 bytes off that alignment, so each call drops one more word first.
 */
#include <asm/idtentry.h>
#include <asm/msr-index.h>
#include <asm/page_types.h>
#include <asm/processor-flags.h>
#include <asm/segment.h>
#include <asm/asm.h>
#include "calling.h"

	.section .entry.text, "ax"

/* Clears AC on processors with supervisor-mode access prevention. */
.macro ASM_CLAC
	testb	$ENTRY_CAP_SMAP, entry_caps(%rip)
	jz	.Lno_clac_\@
	clac
.Lno_clac_\@:
.endm

/* Calls a C function with the frame at %rsp, keeping the stack aligned. */
.macro CALL_ALIGNED func
	subq	$8, %rsp
	call	\func
	addq	$8, %rsp
.endm

/*
 * Ordinary entry after the frame's orig_ax is in place: complete the frame,
 * run the handler, return.
 */
.macro idtentry_body cfunc has_error_code:req
	call	error_entry
	movq	%rax, %rsp
	ENCODE_FRAME_POINTER
	movq	%rsp, %rdi
	.if \has_error_code == 1
	movq	ORIG_RAX(%rsp), %rsi
	movq	$-1, ORIG_RAX(%rsp)
	.endif
	CALL_ALIGNED \cfunc
	jmp	error_return
.endm

/* Shapes 1-3: no error code (push -1), with error code, int3. */
.macro idtentry vector asmsym cfunc has_error_code:req
	.p2align 4
	.globl \asmsym
	.type \asmsym, @function
\asmsym:
	ASM_CLAC
	cld
	.if \has_error_code == 0
	pushq	$-1
	.endif
	.if \vector == X86_TRAP_BP
	/*
	 * From kernel mode leave a gap of six words below the interrupted
	 * stack, so that the handler can emulate a CALL there: copy orig_ax
	 * and the processor's frame six words lower.
	 */
	testb	$3, CS - ORIG_RAX(%rsp)
	jnz	.Lfrom_user_\@
	.rept 6
	pushq	5 * 8(%rsp)
	.endr
.Lfrom_user_\@:
	.endif
	idtentry_body \cfunc \has_error_code
	.size \asmsym, . - \asmsym
.endm

/* External interrupts: the 8-byte slot pushed the vector as error code. */
.macro idtentry_irq vector cfunc
	idtentry \vector asm_\cfunc \cfunc has_error_code=1
.endm

.macro idtentry_sysvec vector cfunc
	idtentry \vector asm_\cfunc \cfunc has_error_code=0
.endm

/*
 * Shape 4, #DB and #MC: from user mode the noist_ handler runs on the task
 * stack; from kernel mode the handler runs here, on the IST stack.
 */
.macro idtentry_mce_db vector asmsym cfunc
	.p2align 4
	.globl \asmsym
	.type \asmsym, @function
\asmsym:
	ASM_CLAC
	cld
	pushq	$-1
	testb	$3, CS - ORIG_RAX(%rsp)
	jnz	.Lfrom_user_\@
	call	paranoid_entry
	movq	%rsp, %rdi
	CALL_ALIGNED \cfunc
	jmp	paranoid_exit
.Lfrom_user_\@:
	idtentry_body noist_\cfunc has_error_code=0
	.size \asmsym, . - \asmsym
.endm

/* Shape 5, #DF: always paranoid, with its error code. */
.macro idtentry_df vector asmsym cfunc
	.p2align 4
	.globl \asmsym
	.type \asmsym, @function
\asmsym:
	ASM_CLAC
	cld
	call	paranoid_entry
	movq	%rsp, %rdi
	movq	ORIG_RAX(%rsp), %rsi
	movq	$-1, ORIG_RAX(%rsp)
	CALL_ALIGNED \cfunc
	jmp	paranoid_exit
	.size \asmsym, . - \asmsym
.endm

/* The stubs of every vector the list names. */
#include <asm/idtentry_list.h>

/*
 * One 8-byte slot per external vector 0x20-0xea: push the vector (as a
 * sign-extended byte) and share one stub.
 */
	.p2align 3
	.globl irq_entries_start
	.type irq_entries_start, @function
irq_entries_start:
	vector = FIRST_EXTERNAL_VECTOR
	.rept NR_EXTERNAL_VECTORS
0:	.byte	0x6a, vector
	.byte	0xe9	/* jmp rel32: every slot the same size */
	.long	asm_common_interrupt - (. + 4)
	.fill 0b + IDT_ALIGN - ., 1, 0xcc
	vector = vector + 1
	.endr
	.size irq_entries_start, . - irq_entries_start

/* The same for the system vectors 0xeb-0xff that have no handler. */
	.p2align 3
	.globl spurious_entries_start
	.type spurious_entries_start, @function
spurious_entries_start:
	vector = FIRST_SYSTEM_VECTOR
	.rept NR_SYSTEM_VECTORS
0:	.byte	0x6a, vector
	.byte	0xe9	/* jmp rel32: every slot the same size */
	.long	asm_spurious_interrupt - (. + 4)
	.fill 0b + IDT_ALIGN - ., 1, 0xcc
	vector = vector + 1
	.endr
	.size spurious_entries_start, . - spurious_entries_start

/*
 * error_entry: complete the frame whose orig_ax is above the return
 * address; return (in %rax) the frame the handler is to use.
 */
	.type error_entry, @function
error_entry:
	PUSH_AND_CLEAR_REGS save_ret=1
	ENCODE_FRAME_POINTER 8

	testb	$3, CS + 8(%rsp)
	jz	.Lerror_kernelspace

	/* From user mode: kernel GS, then run on the task stack. */
	swapgs
	leaq	8(%rsp), %rdi
	call	sync_regs
	ret

.Lerror_kernelspace:
	/* A fault on the IRET to user mode: the bad-IRET case. */
	leaq	native_irq_return_iret(%rip), %rcx
	cmpq	%rcx, RIP + 8(%rsp)
	je	.Lerror_bad_iret
	/* Some processors report that address truncated to 32 bits. */
	movl	%ecx, %eax
	cmpq	%rax, RIP + 8(%rsp)
	je	.Lerror_bstep_iret

	/* A fault at the selector load runs with the user GS base. */
	leaq	.Lgs_change(%rip), %rcx
	cmpq	%rcx, RIP + 8(%rsp)
	jne	.Lerror_entry_done
	swapgs

.Lerror_entry_done:
	leaq	8(%rsp), %rax
	ret

.Lerror_bstep_iret:
	movq	%rcx, RIP + 8(%rsp)
	/* fall through */

.Lerror_bad_iret:
	/*
	 * Handle it as if the exception had happened in user mode right after
	 * the IRET: rebuild the frame on the entry stack, then move it to the
	 * task stack.
	 */
	swapgs
	leaq	8(%rsp), %rdi
	call	fixup_bad_iret
	movq	%rax, %rdi
	call	sync_regs
	ret
	.size error_entry, . - error_entry

	.type error_return, @function
error_return:
	testb	$3, CS(%rsp)
	jz	restore_regs_and_return_to_kernel
	jmp	swapgs_restore_regs_and_return_to_usermode
	.size error_return, . - error_return

/*
 * paranoid_entry: complete the frame and make the kernel GS base current.
 * With FSGSBASE %rbx = the GS base found; without, %ebx = 1 when the kernel
 * GS base was already active, 0 when SWAPGS was executed.
 */
	.type paranoid_entry, @function
paranoid_entry:
	PUSH_AND_CLEAR_REGS save_ret=1
	ENCODE_FRAME_POINTER 8

	testb	$ENTRY_CAP_FSGSBASE, entry_caps(%rip)
	jz	.Lparanoid_entry_checkgs

	/*
	 * Read the GS base found and write this CPU's per-CPU offset: the
	 * limit of the per-CPU segment holds the CPU number.
	 */
	rdgsbase %rbx
	movl	$__CPUNODE_SEG, %eax
	lsl	%eax, %eax
	andl	$CPUNODE_CPU_MASK, %eax
	movq	__per_cpu_offset(, %rax, 8), %rax
	wrgsbase %rax
	ret

.Lparanoid_entry_checkgs:
	/* A negative (kernel-half) GS base is the kernel's. */
	movl	$1, %ebx
	movl	$MSR_GS_BASE, %ecx
	rdmsr
	testl	%edx, %edx
	js	.Lparanoid_kernel_gsbase
	swapgs
	xorl	%ebx, %ebx
.Lparanoid_kernel_gsbase:
	ret
	.size paranoid_entry, . - paranoid_entry

/* paranoid_exit: put back the GS paranoid_entry found. Always to kernel mode. */
	.type paranoid_exit, @function
paranoid_exit:
	testb	$ENTRY_CAP_FSGSBASE, entry_caps(%rip)
	jz	.Lparanoid_exit_checkgs
	wrgsbase %rbx
	jmp	restore_regs_and_return_to_kernel

.Lparanoid_exit_checkgs:
	testl	%ebx, %ebx
	jnz	restore_regs_and_return_to_kernel
	swapgs
	jmp	restore_regs_and_return_to_kernel
	.size paranoid_exit, . - paranoid_exit

/*
 * The one return path of interrupts and exceptions.
 */
	.globl common_interrupt_return
	.type common_interrupt_return, @function
common_interrupt_return:
	.globl swapgs_restore_regs_and_return_to_usermode
swapgs_restore_regs_and_return_to_usermode:
	/*
	 * Only a user frame may leave this way: a kernel CS here is a bug,
	 * reported as an invalid opcode while GS is still the kernel's.
	 */
	testb	$3, CS(%rsp)
	jnz	1f
	ud2
1:
	POP_REGS
	addq	$8, %rsp	/* orig_ax */
	swapgs
	jmp	.Lnative_iret

	.globl restore_regs_and_return_to_kernel
restore_regs_and_return_to_kernel:
	POP_REGS
	addq	$8, %rsp	/* orig_ax */

.Lnative_iret:
	/* A fault here on the way to user mode is the bad-IRET case. */
	.globl native_irq_return_iret
native_irq_return_iret:
	iretq
	.size common_interrupt_return, . - common_interrupt_return

/*
 * NMI. Runs on the NMI stack with NMIs blocked until the next IRET, which
 * may be the IRET of an exception taken inside the handler: a second NMI
 * can then arrive while the first still uses the stack. Layout of the NMI
 * stack, from the top:
 *
 *	processor frame (SS, RSP, RFLAGS, CS, RIP of the interrupted code)
 *	scratch word (rdx)
 *	"NMI executing"
 *	iret frame (5 words, from the outermost frame on each pass)
 *	outermost frame (5 words, copied once from the processor frame)
 *	orig_ax and the rest of pt_regs
 *
 * A nested NMI only rewrites the iret frame to return to repeat_nmi, so the
 * outer one runs the handler once more when it leaves.
 */
	.p2align 4
	.globl asm_exc_nmi
	.type asm_exc_nmi, @function
asm_exc_nmi:
	ASM_CLAC
	pushq	%rdx

	testb	$3, CS - RIP + 8(%rsp)
	jz	.Lnmi_from_kernel

	/*
	 * From user mode nothing of the nesting protocol applies: move the
	 * processor frame to the task stack and run there.
	 */
	swapgs
	cld
	movq	%rsp, %rdx
	movq	%gs:cpu_current_top_of_stack, %rsp
	pushq	5 * 8(%rdx)	/* SS */
	pushq	4 * 8(%rdx)	/* RSP */
	pushq	3 * 8(%rdx)	/* RFLAGS */
	pushq	2 * 8(%rdx)	/* CS */
	pushq	1 * 8(%rdx)	/* RIP */
	pushq	$-1		/* orig_ax */
	PUSH_AND_CLEAR_REGS rdx=(%rdx)
	ENCODE_FRAME_POINTER
	movq	%rsp, %rdi
	CALL_ALIGNED exc_nmi
	jmp	swapgs_restore_regs_and_return_to_usermode

.Lnmi_from_kernel:
	/* Interrupted between repeat_nmi and end_repeat_nmi: that pass will
	 * run the handler anyway. */
	movq	$repeat_nmi, %rdx
	cmpq	8(%rsp), %rdx
	ja	1f
	movq	$end_repeat_nmi, %rdx
	cmpq	8(%rsp), %rdx
	ja	nested_nmi_out
1:
	/* An outer NMI is executing. */
	cmpl	$1, -8(%rsp)
	je	nested_nmi

	/*
	 * An outer NMI between nmi_restore's STD and its IRET: the interrupted
	 * stack pointer lies on the NMI stack and DF is set. User code can
	 * point RSP into the NMI stack at the start of the SYSCALL entry, but
	 * SYSCALL clears DF, so that case stays a first NMI.
	 */
	lea	6 * 8(%rsp), %rdx
	cmpq	%rdx, 4 * 8(%rsp)
	ja	first_nmi
	subq	$EXCEPTION_STKSZ, %rdx
	cmpq	%rdx, 4 * 8(%rsp)
	jb	first_nmi
	testb	$(X86_EFLAGS_DF >> 8), (3 * 8 + 1)(%rsp)
	jz	first_nmi

nested_nmi:
	/* Make the outer NMI's IRET go to repeat_nmi instead. */
	subq	$8, %rsp
	leaq	-10 * 8(%rsp), %rdx
	pushq	$__KERNEL_DS
	pushq	%rdx
	pushfq
	pushq	$__KERNEL_CS
	pushq	$repeat_nmi
	addq	$(6 * 8), %rsp

nested_nmi_out:
	popq	%rdx
	iretq

first_nmi:
	movq	(%rsp), %rdx
	/* "NMI executing", room for the iret frame, the outermost frame. */
	pushq	$0
	subq	$(5 * 8), %rsp
	.rept 5
	pushq	11 * 8(%rsp)
	.endr

	.globl repeat_nmi
repeat_nmi:
	/*
	 * A nested NMI that interrupts from here to end_repeat_nmi returns at
	 * once, so the iret frame can be rewritten safely. RSP points at the
	 * outermost frame.
	 */
	movq	$1, 10 * 8(%rsp)
	addq	$(10 * 8), %rsp
	.rept 5
	pushq	-6 * 8(%rsp)
	.endr
	subq	$(5 * 8), %rsp
	.globl end_repeat_nmi
end_repeat_nmi:
	/* From here on a nested NMI rewrites the iret frame. */
	pushq	$-1
	call	paranoid_entry
	movq	%rsp, %rdi
	CALL_ALIGNED exc_nmi

	testb	$ENTRY_CAP_FSGSBASE, entry_caps(%rip)
	jz	nmi_no_fsgsbase
	wrgsbase %rbx
	jmp	nmi_restore

nmi_no_fsgsbase:
	testl	%ebx, %ebx
	jnz	nmi_restore
nmi_swapgs:
	swapgs

nmi_restore:
	POP_REGS
	/* Skip orig_ax and the outermost frame: RSP at the iret frame. */
	addq	$(6 * 8), %rsp
	/*
	 * DF marks the stretch up to the IRET for a nested NMI (see above);
	 * only then clear "NMI executing".
	 */
	std
	movq	$0, 5 * 8(%rsp)
	iretq
	.size asm_exc_nmi, . - asm_exc_nmi

/*
 * An NMI that caused a VM exit: the handler runs on the current stack,
 * entered like an ordinary exception.
 */
	idtentry X86_TRAP_NMI asm_exc_nmi_kvm_vmx exc_nmi_kvm_vmx has_error_code=0

/*
 * call_on_irqstack(tos, func, arg0, arg1): store the current stack pointer
 * in the stack's top slot, run func(arg0, arg1) below it, and come back by
 * reloading the stored pointer.
 */
	.globl call_on_irqstack
	.type call_on_irqstack, @function
call_on_irqstack:
	pushq	%rbp
	movq	%rsp, %rbp
	movq	%rsp, (%rdi)
	movq	%rdi, %rsp
	/* The top slot is 8 bytes below a 16-byte boundary: realign. */
	subq	$8, %rsp
	movq	%rsi, %rax
	movq	%rdx, %rdi
	movq	%rcx, %rsi
	call	*%rax
	addq	$8, %rsp
	popq	%rsp
	popq	%rbp
	ret
	.size call_on_irqstack, . - call_on_irqstack

/*
 * asm_load_gs_index(selector): load GS without losing the kernel GS base.
 * A faulting load leaves GS null.
 */
	.globl asm_load_gs_index
	.type asm_load_gs_index, @function
asm_load_gs_index:
	swapgs
.Lgs_change:
	movl	%edi, %gs
.Lgs_loaded:
	swapgs
	ret

.Lbad_gs:
	swapgs
	/* Processors flagged "null_seg" keep an old base on a null load. */
	testb	$ENTRY_CAP_NULL_SEG, entry_caps(%rip)
	jz	1f
	movl	$__USER_DS, %eax
	movl	%eax, %gs
1:	xorl	%eax, %eax
	movl	%eax, %gs
	jmp	.Lgs_loaded
	_ASM_EXTABLE(.Lgs_change, .Lbad_gs)
	.size asm_load_gs_index, . - asm_load_gs_index

/* 32-bit SYSCALL is not supported: fail every such call. */
	.globl entry_SYSCALL32_ignore
	.type entry_SYSCALL32_ignore, @function
entry_SYSCALL32_ignore:
	movl	$-ENOSYS, %eax
	sysretl
	.size entry_SYSCALL32_ignore, . - entry_SYSCALL32_ignore

/* Which optional instructions the entry code may use (ENTRY_CAP_*). */
	.data
	.globl entry_caps
entry_caps:
	.byte	0

	.section .note.GNU-stack, "", @progbits
