// Seam: only the boot CPU runs and no NMI back-trace service exists yet;
// no other CPU can be asked for its back-trace.
#include <vorex/compiler.h>
#include <vorex/nmi.h>

__weak bool trigger_all_cpu_backtrace(void)
{
	return false;
}

__weak bool trigger_allbutcpu_cpu_backtrace(int exclude_cpu)
{
	return false;
}
