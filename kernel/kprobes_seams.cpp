// Seam: kernel probes are not built; no probe is ever running or owns a trap.
#include <vorex/compiler.h>
#include <vorex/kprobes.h>

__weak bool kprobe_running(void)
{
	return false;
}

__weak int kprobe_int3_handler(struct pt_regs *regs)
{
	return 0;
}

__weak int kprobe_fault_handler(struct pt_regs *regs, int trapnr)
{
	return 0;
}
