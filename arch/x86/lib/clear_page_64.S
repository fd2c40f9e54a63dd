/* Zero one 4096-byte page; the caller picks the variant for the CPU. */
#include "linkage.h"

/* Plain stores: 64 blocks of eight 8-byte zero stores. */
SYM_FUNC_START(clear_page_orig)
	xorl %eax, %eax
	movl $4096/64, %ecx
.Lloop:
	decl %ecx
	movq %rax, 0*8(%rdi)
	movq %rax, 1*8(%rdi)
	movq %rax, 2*8(%rdi)
	movq %rax, 3*8(%rdi)
	movq %rax, 4*8(%rdi)
	movq %rax, 5*8(%rdi)
	movq %rax, 6*8(%rdi)
	movq %rax, 7*8(%rdi)
	leaq 64(%rdi), %rdi
	jnz .Lloop
	ret
SYM_FUNC_END(clear_page_orig)

/* CPUs with fast string instructions: REP STOSQ of 512 words. */
SYM_FUNC_START(clear_page_rep)
	movl $4096/8, %ecx
	xorl %eax, %eax
	rep stosq
	ret
SYM_FUNC_END(clear_page_rep)

/* Enhanced REP MOVSB/STOSB: REP STOSB of 4096 bytes. */
SYM_FUNC_START(clear_page_erms)
	movl $4096, %ecx
	xorl %eax, %eax
	rep stosb
	ret
SYM_FUNC_END(clear_page_erms)

NOTE_GNU_STACK
