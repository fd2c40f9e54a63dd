// Seam: only the boot CPU runs until CPU bring-up exists, so there are no
// other CPUs to stop.
#include <asm/smp.h>
#include <vorex/compiler.h>

__weak void smp_send_stop(void)
{
}

__weak void crash_smp_send_stop(void)
{
}

// Seam: the CPU topology code records each CPU's APIC ID as CPUs are
// registered; until it does, every entry reads as the boot CPU's ID 0.
#include <vorex/percpu.h>
#include <vorex/types.h>
__weak DEFINE_PER_CPU(u32, x86_cpu_to_apicid);
