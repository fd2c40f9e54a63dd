/* Firmware reset methods the emergency restart tries in turn. */
#pragma once

#include <vorex/reboot.h>

/* Write the FADT reset value to the reset register. */
void acpi_reboot(void);
/* Reset through the EFI runtime services. */
void efi_reboot(enum reboot_mode reboot_mode, const char *data);
/* Jump to the real-mode trampoline's restart entry; does not return. */
__noreturn void realmode_restart_entry(unsigned int type);
/* Load an empty interrupt descriptor table. */
void idt_invalidate(void);
