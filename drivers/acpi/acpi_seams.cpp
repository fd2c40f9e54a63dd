// Seam: no ACPI tables are read yet, so there is no reset register; the
// reset falls through to the next method.
#include <vorex/compiler.h>
#include <vorex/reboot_fw.h>

__weak void acpi_reboot(void)
{
}
