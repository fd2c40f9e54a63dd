// Inter-processor interrupts: the generic senders and the xAPIC
// interrupt-command-register paths.
#include <asm/hardirq.h>
#include <asm/irqflags.h>
#include <asm/special_insns.h>
#include <vorex/bug.h>
#include <vorex/delay.h>
#include <vorex/init.h>
#include <vorex/cmdline.h>
#include <vorex/kstrtox.h>
#include <vorex/printk.h>

#include "local.h"

DEFINE_STATIC_KEY_FALSE(apic_use_ipi_shorthand);
unsigned int apic_ipi_shorthand_off;

static int __init apic_ipi_shorthand(char *str)
{
	get_option(&str, reinterpret_cast<int *>(&apic_ipi_shorthand_off));
	return 1;
}
__setup("no_ipi_broadcast=", apic_ipi_shorthand);

static int __init print_ipi_mode(void)
{
	pr_info("IPI shorthand broadcast: %s\n", apic_ipi_shorthand_off ? "disabled" : "enabled");
	return 0;
}
late_initcall(print_ipi_mode);

void apic_smt_update(void)
{
	// Shorthands reach every present CPU: a CPU that never booted (still
	// parked in firmware) must not get a broadcast.
	if (apic_ipi_shorthand_off || cpumask_weight(cpu_online_mask) == 1 ||
	    !cpumask_equal(cpu_present_mask, &cpus_booted_once_mask))
		static_key_disable(&apic_use_ipi_shorthand.key);
	else
		static_key_enable(&apic_use_ipi_shorthand.key);
}

void apic_send_IPI_allbutself(unsigned int vector)
{
	if (cpumask_weight(cpu_online_mask) < 2)
		return;

	if (static_branch_likely(&apic_use_ipi_shorthand))
		__apic_send_IPI_allbutself(static_cast<int>(vector));
	else
		__apic_send_IPI_mask_allbutself(cpu_online_mask, static_cast<int>(vector));
}

void native_smp_send_reschedule(int cpu)
{
	if (unlikely(!cpumask_test_cpu(cpu, cpu_online_mask))) {
		WARN(1, "sched: Unexpected reschedule of offline CPU#%d!\n", cpu);
		return;
	}
	__apic_send_IPI(cpu, RESCHEDULE_VECTOR);
}

void native_send_call_func_single_ipi(int cpu)
{
	__apic_send_IPI(cpu, CALL_FUNCTION_SINGLE_VECTOR);
}

void native_send_call_func_ipi(const struct cpumask *mask)
{
	if (static_branch_likely(&apic_use_ipi_shorthand)) {
		unsigned int cpu = smp_processor_id();
		struct cpumask all;

		cpumask_copy(&all, mask);
		cpumask_set_cpu(cpu, &all);
		if (!cpumask_equal(&all, cpu_online_mask))
			goto sendmask;

		if (cpumask_test_cpu(cpu, mask))
			__apic_send_IPI_all(CALL_FUNCTION_VECTOR);
		else if (cpumask_weight(cpu_online_mask) > 1)
			__apic_send_IPI_allbutself(CALL_FUNCTION_VECTOR);
		return;
	}

sendmask:
	__apic_send_IPI_mask(mask, CALL_FUNCTION_VECTOR);
}

void apic_send_nmi_to_offline_cpu(unsigned int cpu)
{
	if (WARN_ON_ONCE(!apic->nmi_to_offline_cpu))
		return;
	if (WARN_ON_ONCE(!cpumask_test_cpu(cpu, &cpus_booted_once_mask)))
		return;
	apic->send_IPI(static_cast<int>(cpu), NMI_VECTOR);
}

/* ---- xAPIC interrupt command register ---- */

void apic_mem_wait_icr_idle(void)
{
	while (native_apic_mem_read(APIC_ICR) & APIC_ICR_BUSY)
		cpu_relax();
}

// Bounded wait for the NMI path: 1,000 waits of 100 us, each counted.
u32 apic_mem_wait_icr_idle_timeout(void)
{
	for (int cnt = 0; cnt < 1000; cnt++) {
		if (!(native_apic_mem_read(APIC_ICR) & APIC_ICR_BUSY))
			return 0;
		inc_irq_stat(icr_read_retry_count);
		udelay(100);
	}
	return APIC_ICR_BUSY;
}

static void __apic_wait_icr(int vector)
{
	if (unlikely(vector == NMI_VECTOR))
		apic_mem_wait_icr_idle_timeout();
	else
		apic_mem_wait_icr_idle();
}

void __default_send_IPI_shortcut(unsigned int shortcut, int vector)
{
	__apic_wait_icr(vector);
	// The destination field is ignored for shorthands.
	native_apic_mem_write(APIC_ICR, __prepare_ICR(shortcut, vector, 0));
}

void __default_send_IPI_dest_field(unsigned int dest, int vector, unsigned int dest_mode)
{
	__apic_wait_icr(vector);
	native_apic_mem_write(APIC_ICR2, SET_XAPIC_DEST_FIELD(dest));
	native_apic_mem_write(APIC_ICR, __prepare_ICR(0, vector, dest_mode));
}

void default_send_IPI_single_phys(int cpu, int vector)
{
	unsigned long flags;

	local_irq_save(flags);
	__default_send_IPI_dest_field(per_cpu(x86_cpu_to_apicid, cpu), vector, APIC_DEST_PHYSICAL);
	local_irq_restore(flags);
}

void default_send_IPI_mask_sequence_phys(const struct cpumask *mask, int vector)
{
	unsigned long flags;

	local_irq_save(flags);
	for (unsigned int cpu = cpumask_first(mask); cpu < nr_cpu_ids; cpu = cpumask_next(cpu, mask))
		__default_send_IPI_dest_field(per_cpu(x86_cpu_to_apicid, cpu), vector, APIC_DEST_PHYSICAL);
	local_irq_restore(flags);
}

void default_send_IPI_mask_allbutself_phys(const struct cpumask *mask, int vector)
{
	unsigned int this_cpu = smp_processor_id();
	unsigned long flags;

	local_irq_save(flags);
	for (unsigned int cpu = cpumask_first(mask); cpu < nr_cpu_ids; cpu = cpumask_next(cpu, mask)) {
		if (cpu == this_cpu)
			continue;
		__default_send_IPI_dest_field(per_cpu(x86_cpu_to_apicid, cpu), vector, APIC_DEST_PHYSICAL);
	}
	local_irq_restore(flags);
}

void default_send_IPI_allbutself(int vector)
{
	__default_send_IPI_shortcut(APIC_DEST_ALLBUT, vector);
}

void default_send_IPI_all(int vector)
{
	__default_send_IPI_shortcut(APIC_DEST_ALLINC, vector);
}

void default_send_IPI_self(int vector)
{
	__default_send_IPI_shortcut(APIC_DEST_SELF, vector);
}

void default_send_IPI_single(int cpu, int vector)
{
	struct cpumask one;

	cpumask_clear(&one);
	cpumask_set_cpu(static_cast<unsigned int>(cpu), &one);
	__apic_send_IPI_mask(&one, vector);
}

u32 default_cpu_present_to_apicid(int mps_cpu)
{
	if (mps_cpu >= 0 && static_cast<unsigned int>(mps_cpu) < nr_cpu_ids &&
	    cpumask_test_cpu(static_cast<unsigned int>(mps_cpu), cpu_present_mask))
		return per_cpu(x86_cpu_to_apicid, mps_cpu);
	return BAD_APICID;
}

u32 apic_default_calc_apicid(unsigned int cpu)
{
	return per_cpu(x86_cpu_to_apicid, cpu);
}

u32 apic_flat_calc_apicid(unsigned int cpu)
{
	return 1U << cpu;
}
