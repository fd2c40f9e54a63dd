/* The vDSO's own exception fix-ups. */
#pragma once

#include <asm/ptrace.h>

/* True when ip lies in vDSO code with a fix-up; the registers are redirected. */
bool fixup_vdso_exception(struct pt_regs *regs, int trapnr, unsigned long error_code, unsigned long fault_addr);
