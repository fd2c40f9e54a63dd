// Machine restart: the emergency restart's chain of reset methods.
#include <asm/desc_defs.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <asm/reboot.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <vorex/delay.h>
#include <vorex/reboot.h>
#include <vorex/reboot_fw.h>

// 1 while an emergency restart is in progress.
static int reboot_emergency;
// The reset-control port 0xCF9 may be used.
bool port_cf9_safe;

// Wait until the keyboard controller's input buffer is empty.
static void kb_wait(void)
{
	for (int i = 0; i < 0x10000; i++) {
		if ((inb(0x64) & 0x02) == 0)
			break;
		udelay(2);
	}
}

void mach_reboot_fixups(void)
{
}

// Full reset through the firmware's reset vector: CMOS shutdown byte 0
// makes the power-on self test do a complete reset.
void machine_real_restart(unsigned int type)
{
	local_irq_disable();
	// Index 0x8F: register 0x0F with NMIs disabled.
	outb(0x8f, 0x70);
	outb(0x00, 0x71);
	load_trampoline_pgtable();
	realmode_restart_entry(type);
}

// Load an empty IDT and raise an exception: the CPU triple-faults.
static void triple_fault(void)
{
	idt_invalidate();
	asm volatile("int3");
}

void native_machine_emergency_restart(void)
{
	int attempt = 0;
	int orig_reboot_type = reboot_type;

	if (reboot_emergency)
		local_irq_disable();

	// The warm-boot word of the BIOS data area.
	unsigned short mode = reboot_mode == REBOOT_WARM ? 0x1234 : 0;
	*reinterpret_cast<volatile unsigned short *>(page_offset_base + 0x472) = mode;

	for (;;) {
		switch (reboot_type) {
		case BOOT_ACPI:
			acpi_reboot();
			reboot_type = BOOT_KBD;
			break;

		case BOOT_KBD:
			mach_reboot_fixups();
			for (int i = 0; i < 10; i++) {
				kb_wait();
				udelay(50);
				outb(0xfe, 0x64); // pulse the reset line
				udelay(50);
			}
			if (attempt == 0 && orig_reboot_type == BOOT_ACPI) {
				attempt = 1;
				reboot_type = BOOT_ACPI;
			} else {
				reboot_type = BOOT_EFI;
			}
			break;

		case BOOT_EFI:
			efi_reboot(reboot_mode, nullptr);
			reboot_type = BOOT_BIOS;
			break;

		case BOOT_BIOS:
			machine_real_restart(MRR_BIOS);
			// Does not return.

		case BOOT_CF9_FORCE:
			port_cf9_safe = true;
			fallthrough;

		case BOOT_CF9_SAFE:
			if (port_cf9_safe) {
				u8 reboot_code = reboot_mode == REBOOT_WARM ? 0x06 : 0x0e;
				u8 cf9 = inb(0xcf9) & ~reboot_code;
				outb(cf9 | 2, 0xcf9); // request a hard reset
				udelay(50);
				outb(cf9 | reboot_code, 0xcf9); // perform it
				udelay(50);
			}
			reboot_type = BOOT_TRIPLE;
			break;

		case BOOT_TRIPLE:
			triple_fault();
			reboot_type = BOOT_KBD;
			break;
		}
	}
}

struct machine_ops machine_ops = {
	.restart = nullptr,
	.halt = nullptr,
	.power_off = nullptr,
	.shutdown = nullptr,
	.crash_shutdown = nullptr,
	.emergency_restart = native_machine_emergency_restart,
};

void machine_emergency_restart(void)
{
	reboot_emergency = 1;
	machine_ops.emergency_restart();
}

void nmi_panic_self_stop(struct pt_regs *regs)
{
	for (;;)
		cpu_relax();
}
