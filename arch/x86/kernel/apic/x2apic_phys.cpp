// x2APIC in physical destination mode, and the x2APIC register and
// interrupt-command paths both x2APIC drivers share.
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <vorex/init.h>
#include <vorex/printk.h>

#include "local.h"

int x2apic_phys;


static int __init set_x2apic_phys_mode(char *arg)
{
	x2apic_phys = 1;
	return 0;
}
early_param("x2apic_phys", set_x2apic_phys_mode);

int x2apic_phys_required(void)
{
	if (x2apic_phys)
		return 1;
	if (x2apic_fadt_phys()) {
		pr_info("System requires x2apic physical mode\n");
		return 1;
	}
	return 0;
}

static int x2apic_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	if (!x2apic_enabled())
		return 0;
	return x2apic_phys_required();
}

static int x2apic_phys_probe(void)
{
	if (!x2apic_mode)
		return 0;
	if (x2apic_phys_required())
		return 1;
	return apic == &apic_x2apic_phys;
}

/* ---- Register access ---- */

u32 native_apic_msr_read(u32 reg)
{
	if (reg == APIC_DFR)
		return ~0U;
	return static_cast<u32>(native_read_msr(APIC_BASE_MSR + (reg >> 4)));
}

void native_apic_msr_write(u32 reg, u32 v)
{
	// The ID, version, logical-destination and format registers are
	// read-only (or absent) in x2APIC mode.
	if (reg == APIC_DFR || reg == APIC_ID || reg == APIC_LDR || reg == APIC_LVR)
		return;
	native_write_msr(APIC_BASE_MSR + (reg >> 4), v);
}

void native_apic_msr_eoi(void)
{
	native_write_msr(APIC_BASE_MSR + (APIC_EOI >> 4), APIC_EOI_ACK);
}

void native_x2apic_icr_write(u32 low, u32 id)
{
	native_write_msr(X2APIC_MSR_ICR, (static_cast<u64>(id) << 32) | low);
}

u64 native_x2apic_icr_read(void)
{
	return native_read_msr(X2APIC_MSR_ICR);
}

// The ICR MSR write is not serialising: earlier memory stores must be
// visible to the target before the interrupt is.
static inline void weak_wrmsr_fence(void)
{
#ifndef VOREX_HOST_TEST
	asm volatile("mfence; lfence" : : : "memory");
#endif
}

void __x2apic_send_IPI_dest(unsigned int apicid, int vector, unsigned int dest)
{
	unsigned long cfg = __prepare_ICR(0, vector, dest);
	native_x2apic_icr_write(static_cast<u32>(cfg), apicid);
}

void __x2apic_send_IPI_shorthand(int vector, u32 which)
{
	unsigned long cfg = __prepare_ICR(which, vector, 0);
	native_x2apic_icr_write(static_cast<u32>(cfg), 0);
}

static void x2apic_send_IPI(int cpu, int vector)
{
	u32 dest = per_cpu(x86_cpu_to_apicid, cpu);

	weak_wrmsr_fence();
	__x2apic_send_IPI_dest(dest, vector, APIC_DEST_PHYSICAL);
}

void __x2apic_send_IPI_mask(const struct cpumask *mask, int vector, int apic_dest)
{
	unsigned int this_cpu = smp_processor_id();
	unsigned long flags;
	unsigned int query_cpu;

	weak_wrmsr_fence();
	local_irq_save(flags);
	for_each_cpu(query_cpu, mask) {
		if (apic_dest == APIC_DEST_ALLBUT && this_cpu == query_cpu)
			continue;
		__x2apic_send_IPI_dest(per_cpu(x86_cpu_to_apicid, query_cpu), vector, APIC_DEST_PHYSICAL);
	}
	local_irq_restore(flags);
}

static void x2apic_phys_send_IPI_mask(const struct cpumask *mask, int vector)
{
	__x2apic_send_IPI_mask(mask, vector, APIC_DEST_ALLINC);
}

static void x2apic_phys_send_IPI_mask_allbutself(const struct cpumask *mask, int vector)
{
	__x2apic_send_IPI_mask(mask, vector, APIC_DEST_ALLBUT);
}

void x2apic_send_IPI_allbutself(int vector)
{
	weak_wrmsr_fence();
	__x2apic_send_IPI_shorthand(vector, APIC_DEST_ALLBUT);
}

void x2apic_send_IPI_all(int vector)
{
	weak_wrmsr_fence();
	__x2apic_send_IPI_shorthand(vector, APIC_DEST_ALLINC);
}

void x2apic_send_IPI_self(int vector)
{
	weak_wrmsr_fence();
	__x2apic_send_IPI_shorthand(vector, APIC_DEST_SELF);
}

u32 x2apic_get_apic_id(u32 id)
{
	return id;
}

struct apic apic_x2apic_phys = {
	.eoi = native_apic_msr_eoi,
	.native_eoi = nullptr,
	.write = native_apic_msr_write,
	.read = native_apic_msr_read,
	.wait_icr_idle = nullptr,
	.safe_wait_icr_idle = nullptr,
	.send_IPI = x2apic_send_IPI,
	.send_IPI_mask = x2apic_phys_send_IPI_mask,
	.send_IPI_mask_allbutself = x2apic_phys_send_IPI_mask_allbutself,
	.send_IPI_allbutself = x2apic_send_IPI_allbutself,
	.send_IPI_all = x2apic_send_IPI_all,
	.send_IPI_self = x2apic_send_IPI_self,
	.disable_esr = 0,
	.dest_mode_logical = 0,
	.x2apic_set_max_apicid = 1,
	.nmi_to_offline_cpu = 1,
	.calc_dest_apicid = apic_default_calc_apicid,
	.icr_read = native_x2apic_icr_read,
	.icr_write = native_x2apic_icr_write,
	.max_apic_id = 0,
	.probe = x2apic_phys_probe,
	.setup = nullptr,
	.teardown = nullptr,
	.acpi_madt_oem_check = x2apic_acpi_madt_oem_check,
	.init_apic_ldr = nullptr,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.get_apic_id = x2apic_get_apic_id,
	.wakeup_secondary_cpu = nullptr,
	.wakeup_secondary_cpu_64 = nullptr,
	.update_vector = nullptr,
	.name = "physical x2apic",
};
