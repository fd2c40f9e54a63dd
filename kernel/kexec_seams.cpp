// Seam: no crash kernel can be loaded yet.
#include <vorex/compiler.h>
#include <vorex/kexec.h>

__weak void __crash_kexec(struct pt_regs *regs)
{
}

__weak void crash_kexec(struct pt_regs *regs)
{
}

__weak bool kexec_should_crash(struct task_struct *p)
{
	return false;
}

__weak bool kexec_crash_loaded(void)
{
	return false;
}
