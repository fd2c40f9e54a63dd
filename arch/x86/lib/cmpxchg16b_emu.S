/*
 * Per-CPU 16-byte compare-and-exchange for CPUs without CMPXCHG16B. Call
 * sites are patched to the real instruction when the CPU has it, so this
 * keeps the instruction's contract instead of the calling convention:
 *
 *   in:  %rsi  per-CPU offset of a 16-byte aligned double word
 *        %rdx:%rax  expected old value (high:low)
 *        %rcx:%rbx  new value
 *   out: ZF set and the new value stored when both halves matched;
 *        otherwise ZF clear and %rdx:%rax = the current value.
 *
 * Disabling interrupts makes it atomic: the value is only ever changed by
 * its own CPU. The saved flags come back (ZF adjusted), so the interrupt
 * state is unchanged; no other register is touched.
 */
#include "linkage.h"

#define X86_EFLAGS_ZF 0x40

SYM_FUNC_START(this_cpu_cmpxchg16b_emu)
	pushfq
#ifndef VOREX_HOST_TEST
	cli
#endif
	cmpq %gs:0(%rsi), %rax
	jne .Lnot_same
	cmpq %gs:8(%rsi), %rdx
	jne .Lnot_same

	movq %rbx, %gs:0(%rsi)
	movq %rcx, %gs:8(%rsi)

	orl $X86_EFLAGS_ZF, (%rsp)
	popfq
	ret

.Lnot_same:
	movq %gs:0(%rsi), %rax
	movq %gs:8(%rsi), %rdx

	andl $(~X86_EFLAGS_ZF), (%rsp)
	popfq
	ret
SYM_FUNC_END(this_cpu_cmpxchg16b_emu)

NOTE_GNU_STACK
