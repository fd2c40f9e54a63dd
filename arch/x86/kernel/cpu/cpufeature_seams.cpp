// Seam: the processor's capabilities are not detected yet; every
// capability test answers no.
#include <asm/cpufeature.h>
#include <vorex/compiler.h>

__weak bool boot_cpu_has(unsigned int bit)
{
	return false;
}
