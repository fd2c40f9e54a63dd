/* User-mode instruction prevention: emulation of the refused instructions. */
#pragma once

#include <asm/ptrace.h>

/* True when the faulting user instruction was emulated. */
bool fixup_umip_exception(struct pt_regs *regs);
