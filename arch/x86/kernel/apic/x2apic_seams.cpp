// Seam: the ACPI boot code reads the FADT; until it reports its flags, no
// FADT demands x2APIC physical destination mode.
#include <vorex/compiler.h>

#include "local.h"

__weak bool x2apic_fadt_phys(void)
{
	return false;
}
