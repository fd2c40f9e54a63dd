// Seam: machine-check handling is not built yet. A machine check stops the
// machine; the thresholding and deferred-error vectors are not programmed,
// so their interrupts do not arrive.
#include <asm/idtentry.h>
#include <asm/ptrace.h>
#include <vorex/compiler.h>
#include <vorex/panic.h>

extern "C" __weak void exc_machine_check(struct pt_regs *regs)
{
	panic("Machine check at %lx", regs->ip);
}

extern "C" __weak void noist_exc_machine_check(struct pt_regs *regs)
{
	panic("Machine check at %lx", regs->ip);
}

extern "C" __weak void sysvec_threshold(struct pt_regs *regs) {}
extern "C" __weak void sysvec_deferred_error(struct pt_regs *regs) {}
