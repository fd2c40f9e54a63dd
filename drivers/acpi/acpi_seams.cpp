// Seams: no ACPI tables are read yet, so there is no reset register; the
// reset falls through to the next method.
#include <vorex/compiler.h>
#include <vorex/reboot_fw.h>

__weak void acpi_reboot(void)
{
}

// The table layer is not linked into the kernel yet: an empty FADT (no
// century register, no flags) until the boot reads the firmware's.
#include <acpi/acpi.h>

__weak struct acpi_table_fadt acpi_gbl_FADT;
