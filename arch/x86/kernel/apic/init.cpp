// Installing an APIC driver: the current-driver pointer, the hypervisor
// override record and the call table of the hot operations.
#include <vorex/init.h>
#include <vorex/printk.h>

#include "local.h"

struct apic *apic = &apic_noop;
struct apic_override __x86_apic_override;

static u32 x2apic_max_apicid;

// A call site whose driver has no operation does nothing (a null call).
static void apic_call_nop(void) {}
static void apic_call_nop_write(u32, u32) {}
static u32 apic_call_nop_read(u32) { return 0; }
static void apic_call_nop_ipi(int, int) {}
static void apic_call_nop_ipi_mask(const struct cpumask *, int) {}
static void apic_call_nop_ipi_vec(int) {}
static u64 apic_call_nop_icr_read(void) { return 0; }
static int apic_call_nop_wakeup(u32, unsigned long, unsigned int) { return 0; }

struct apic_call_table apic_calls = {
	.eoi = apic_call_nop,
	.native_eoi = apic_call_nop,
	.write = apic_call_nop_write,
	.read = apic_call_nop_read,
	.send_IPI = apic_call_nop_ipi,
	.send_IPI_mask = apic_call_nop_ipi_mask,
	.send_IPI_mask_allbutself = apic_call_nop_ipi_mask,
	.send_IPI_allbutself = apic_call_nop_ipi_vec,
	.send_IPI_all = apic_call_nop_ipi_vec,
	.send_IPI_self = apic_call_nop_ipi_vec,
	.icr_read = apic_call_nop_icr_read,
	.icr_write = apic_call_nop_write,
	.wait_icr_idle = apic_call_nop,
	.wakeup_secondary_cpu = apic_call_nop_wakeup,
	.wakeup_secondary_cpu_64 = apic_call_nop_wakeup,
};

template <typename F>
static void retarget(F *&site, F *op, F *nop)
{
	site = op ? op : nop;
}

static void apic_static_call_update(void)
{
	retarget(apic_calls.eoi, apic->eoi, apic_call_nop);
	retarget(apic_calls.native_eoi, apic->native_eoi, apic_call_nop);
	retarget(apic_calls.write, apic->write, apic_call_nop_write);
	retarget(apic_calls.read, apic->read, apic_call_nop_read);
	retarget(apic_calls.send_IPI, apic->send_IPI, apic_call_nop_ipi);
	retarget(apic_calls.send_IPI_mask, apic->send_IPI_mask, apic_call_nop_ipi_mask);
	retarget(apic_calls.send_IPI_mask_allbutself, apic->send_IPI_mask_allbutself, apic_call_nop_ipi_mask);
	retarget(apic_calls.send_IPI_allbutself, apic->send_IPI_allbutself, apic_call_nop_ipi_vec);
	retarget(apic_calls.send_IPI_all, apic->send_IPI_all, apic_call_nop_ipi_vec);
	retarget(apic_calls.send_IPI_self, apic->send_IPI_self, apic_call_nop_ipi_vec);
	retarget(apic_calls.icr_read, apic->icr_read, apic_call_nop_icr_read);
	retarget(apic_calls.icr_write, apic->icr_write, apic_call_nop_write);
	retarget(apic_calls.wait_icr_idle, apic->wait_icr_idle, apic_call_nop);
	retarget(apic_calls.wakeup_secondary_cpu, apic->wakeup_secondary_cpu, apic_call_nop_wakeup);
	retarget(apic_calls.wakeup_secondary_cpu_64, apic->wakeup_secondary_cpu_64, apic_call_nop_wakeup);
}

void __init apic_setup_apic_calls(void)
{
	apic_static_call_update();
	pr_info("APIC: Static calls initialized\n");
}

template <typename F>
static void apply_override(F *&member, F *over)
{
	if (over)
		member = over;
}

static void restore_override_callbacks(void)
{
	const struct apic_override &o = __x86_apic_override;

	apply_override(apic->eoi, o.eoi);
	apply_override(apic->native_eoi, o.native_eoi);
	apply_override(apic->write, o.write);
	apply_override(apic->read, o.read);
	apply_override(apic->send_IPI, o.send_IPI);
	apply_override(apic->send_IPI_mask, o.send_IPI_mask);
	apply_override(apic->send_IPI_mask_allbutself, o.send_IPI_mask_allbutself);
	apply_override(apic->send_IPI_allbutself, o.send_IPI_allbutself);
	apply_override(apic->send_IPI_all, o.send_IPI_all);
	apply_override(apic->send_IPI_self, o.send_IPI_self);
	apply_override(apic->icr_read, o.icr_read);
	apply_override(apic->icr_write, o.icr_write);
	apply_override(apic->wakeup_secondary_cpu, o.wakeup_secondary_cpu);
	apply_override(apic->wakeup_secondary_cpu_64, o.wakeup_secondary_cpu_64);
}

void __init apic_install_driver(struct apic *driver)
{
	if (apic == driver)
		return;

	apic = driver;

	if (apic->x2apic_set_max_apicid)
		apic->max_apic_id = x2apic_max_apicid;

	// Some drivers leave the bypass EOI empty: it is then the plain one.
	if (!apic->native_eoi)
		apic->native_eoi = apic->eoi;

	restore_override_callbacks();
	apic_static_call_update();

	pr_info("APIC: Switched APIC routing to: %s\n", driver->name);
}

void __init x2apic_set_max_apicid(u32 apicid)
{
	x2apic_max_apicid = apicid;
	if (apic->x2apic_set_max_apicid)
		apic->max_apic_id = apicid;
}

int __init default_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	for (unsigned int i = 0; i < nr_apicdrivers; i++) {
		struct apic *drv = __apicdrivers[i];

		if (drv->acpi_madt_oem_check && drv->acpi_madt_oem_check(oem_id, oem_table_id)) {
			apic_install_driver(drv);
			return 1;
		}
	}
	return 0;
}

void __init x86_64_probe_apic(void)
{
	enable_IR_x2apic();

	for (unsigned int i = 0; i < nr_apicdrivers; i++) {
		struct apic *drv = __apicdrivers[i];

		if (drv->probe && drv->probe()) {
			apic_install_driver(drv);
			break;
		}
	}
}
