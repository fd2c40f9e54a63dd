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
