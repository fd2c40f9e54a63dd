// Seam: the register-and-stack dump of the fix-up warnings, until stack
// dumps exist: the registers only. Weak, so the real dump replaces it.
#include <asm/head64.h>
#include <asm/ptrace.h>

extern "C" __weak void show_stack_regs(struct pt_regs *regs)
{
	show_regs(regs);
}
