// Seam: cross-CPU calls, rescheduling and the reboot IPI do not exist yet;
// with one CPU nobody sends them.
#include <asm/idtentry.h>
#include <vorex/compiler.h>

extern "C" __weak void sysvec_reschedule_ipi(struct pt_regs *regs) {}
extern "C" __weak void sysvec_call_function(struct pt_regs *regs) {}
extern "C" __weak void sysvec_call_function_single(struct pt_regs *regs) {}
extern "C" __weak void sysvec_reboot(struct pt_regs *regs) {}
