// Operating-system services under the table layer: boot-time mappings of
// firmware memory, and where the root pointer comes from.
#define pr_fmt(fmt) "ACPI: OSL: " fmt

#include <asm/acpi.h>
#include <vorex/acpi.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/kstrtox.h>
#include <vorex/printk.h>

u64 acpi_rsdp __initdata;

// "acpi_rsdp=": the root pointer's physical address, in hexadecimal.
static int __init setup_acpi_rsdp(char *arg)
{
	if (!arg)
		return -EINVAL;
	return kstrtoull(arg, 16, reinterpret_cast<unsigned long long *>(&acpi_rsdp));
}
early_param("acpi_rsdp", setup_acpi_rsdp);

// The permanent mappings come with the interpreter's start-up; until then
// every mapping is a boot-time temporary one.
void *acpi_os_map_memory(acpi_physical_address phys, acpi_size size)
{
	return __acpi_map_table(phys, size);
}

void acpi_os_unmap_memory(void *virt, acpi_size size)
{
	__acpi_unmap_table(virt, size);
}

// First success wins: "acpi_rsdp", the platform's record (the boot
// parameters), the low-memory search. An address that holds no valid root
// pointer is passed over with a warning.
acpi_physical_address acpi_os_get_root_pointer(void)
{
	acpi_physical_address pa;

	if (acpi_rsdp) {
		if (acpi_rsdp_valid_at(acpi_rsdp)) {
			acpi_arch_set_root_pointer(acpi_rsdp);
			return acpi_rsdp;
		}
		pr_warn("acpi_rsdp=%#llx holds no valid root pointer, ignored\n",
			static_cast<unsigned long long>(acpi_rsdp));
	}

	pa = acpi_arch_get_root_pointer();
	if (pa) {
		if (acpi_rsdp_valid_at(pa))
			return pa;
		pr_warn("root pointer %#llx from the boot loader is not valid, ignored\n",
			static_cast<unsigned long long>(pa));
	}

	if (ACPI_FAILURE(acpi_find_root_pointer(&pa)))
		return 0;
	return pa;
}
