// Restart settings and the emergency restart taken after a panic.
#include <vorex/kmsg_dump.h>
#include <vorex/printk.h>
#include <vorex/reboot.h>
#include <vorex/start_kernel.h>

enum reboot_mode reboot_mode = REBOOT_WARM;
enum reboot_mode panic_reboot_mode = REBOOT_UNDEFINED;
enum reboot_type reboot_type = BOOT_ACPI;

// Restart at once, without notifiers: the log goes to the dumpers, the
// consoles flush in emergency mode, then the machine resets.
void emergency_restart(void)
{
	kmsg_dump(KMSG_DUMP_EMERG);
	system_state = SYSTEM_RESTART;
	nbcon_cpu_emergency_enter();
	nbcon_atomic_flush_pending();
	machine_emergency_restart();
}
