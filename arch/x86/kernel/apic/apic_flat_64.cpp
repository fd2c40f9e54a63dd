// Physical flat: memory-mapped registers, one unicast IPI per destination.
#include "local.h"

static int physflat_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	return 1;
}

static int physflat_probe(void)
{
	return 1;
}

static u32 flat_get_apic_id(u32 x)
{
	return (x >> 24) & 0xFF;
}

static void native_apic_mem_eoi(void)
{
	native_apic_mem_write(APIC_EOI, APIC_EOI_ACK);
}

struct apic apic_flat = {
	.eoi = native_apic_mem_eoi,
	.native_eoi = nullptr,
	.write = native_apic_mem_write,
	.read = native_apic_mem_read,
	.wait_icr_idle = apic_mem_wait_icr_idle,
	.safe_wait_icr_idle = apic_mem_wait_icr_idle_timeout,
	.send_IPI = default_send_IPI_single_phys,
	.send_IPI_mask = default_send_IPI_mask_sequence_phys,
	.send_IPI_mask_allbutself = default_send_IPI_mask_allbutself_phys,
	.send_IPI_allbutself = default_send_IPI_allbutself,
	.send_IPI_all = default_send_IPI_all,
	.send_IPI_self = default_send_IPI_self,
	.disable_esr = 0,
	.dest_mode_logical = 0,
	.x2apic_set_max_apicid = 0,
	.nmi_to_offline_cpu = 1,
	.calc_dest_apicid = apic_default_calc_apicid,
	.icr_read = native_apic_icr_read,
	.icr_write = native_apic_icr_write,
	.max_apic_id = 0xFE,
	.probe = physflat_probe,
	.setup = nullptr,
	.teardown = nullptr,
	.acpi_madt_oem_check = physflat_acpi_madt_oem_check,
	.init_apic_ldr = nullptr,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.get_apic_id = flat_get_apic_id,
	.wakeup_secondary_cpu = nullptr,
	.wakeup_secondary_cpu_64 = nullptr,
	.update_vector = nullptr,
	.name = "physical flat",
};

// The probe list: the first driver that fits wins.
struct apic *const __apicdrivers[] = { &apic_x2apic_phys, &apic_x2apic_cluster, &apic_flat };
const unsigned int nr_apicdrivers = sizeof(__apicdrivers) / sizeof(__apicdrivers[0]);
