/* Operand addresses of decoded instructions. */
#pragma once

#include <asm/insn.h>
#include <asm/ptrace.h>

#ifndef __user
#define __user
#endif

/* Linear address of the ModRM memory operand, (void *)-1 when there is none. */
void __user *insn_get_addr_ref(struct insn *insn, struct pt_regs *regs);
/* Linear address of the saved instruction pointer; 0 or -EINVAL. */
int insn_get_effective_ip(struct pt_regs *regs, unsigned long *ip);
