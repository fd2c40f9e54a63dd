// Seam: TDX guest services are not built. A virtualization exception only
// arrives in a TDX guest, which this kernel does not run as: report it and
// stop.
#include <asm/idtentry.h>
#include <asm/ptrace.h>
#include <vorex/compiler.h>
#include <vorex/panic.h>

extern "C" __weak void exc_virtualization_exception(struct pt_regs *regs)
{
	panic("Unexpected virtualization exception at %lx", regs->ip);
}
