// Seam: the SMBIOS tables are not read yet, so no DMI field is known and no
// table entry matches; quirk tables keyed on DMI stay unused.
#include <vorex/compiler.h>
#include <vorex/dmi.h>

__weak const char *dmi_get_system_info(int field)
{
	return nullptr;
}

__weak int dmi_check_system(const struct dmi_system_id *list)
{
	return 0;
}
