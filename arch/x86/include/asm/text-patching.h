/* Live patching of kernel text through a temporary breakpoint. */
#pragma once

#include <asm/ptrace.h>

/* True when the breakpoint belongs to a patch in progress (emulated). */
int smp_text_poke_int3_handler(struct pt_regs *regs);
