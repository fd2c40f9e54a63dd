// Seam: no EFI runtime services are mapped yet; the reset falls through to
// the next method.
#include <vorex/compiler.h>
#include <vorex/reboot_fw.h>

__weak void efi_reboot(enum reboot_mode reboot_mode, const char *data)
{
}
