// Seams for the NMI path: the interrupt statistics (a per-CPU NMI count
// stands in for their NMI row), the crash-shutdown callback (no crash
// kernel can be loaded, so no CPU is ever asked to stop for one) and the
// lockup detector (not built: nothing to touch).
#include <asm/nmi.h>
#include <asm/ptrace.h>
#include <vorex/compiler.h>
#include <vorex/percpu.h>

static DEFINE_PER_CPU(unsigned int, nmi_count_seam);

__weak void inc_nmi_count(void)
{
	this_cpu_inc(nmi_count_seam);
}

__weak unsigned int nmi_count(int cpu)
{
	return per_cpu(nmi_count_seam, cpu);
}

__weak void run_crash_ipi_callback(struct pt_regs *regs)
{
}

__weak void touch_nmi_watchdog(void)
{
}
