// Device and system interrupts on x86: from the vector the entry stub
// delivers to the interrupt descriptor, the system vectors that belong
// here, the per-CPU counters and their statistics rows, and moving
// interrupts off a CPU that goes offline.
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/idtentry.h>
#include <asm/io_apic.h>
#include <asm/irq.h>
#include <asm/irq_regs.h>
#include <asm/irq_vectors.h>
#include <asm/nmi.h>
#include <asm/ptrace.h>
#include <vorex/clockchips.h>
#include <vorex/cpumask.h>
#include <vorex/delay.h>
#include <vorex/irq.h>
#include <vorex/irq_work.h>
#include <vorex/init.h>
#include <vorex/interrupt.h>
#include <vorex/irqdesc.h>
#include <vorex/printk.h>
#include <vorex/ratelimit.h>
#include <vorex/rcupdate.h>
#include <vorex/seq_file.h>
#include <vorex/spinlock.h>

#include "irq_internal.h"

DEFINE_PER_CPU_SHARED_ALIGNED(irq_cpustat_t, irq_stat);
DEFINE_PER_CPU(struct pt_regs *, irq_regs);

// Mis-routed I/O APIC interrupts (the MIS row).
atomic_t irq_mis_count;

void (*x86_platform_ipi_callback)(void) = nullptr;

// 'What should we do if we get a hw irq event on an illegal vector?'
// Each architecture has to answer this themselves.
void ack_bad_irq(unsigned int irq)
{
	if (printk_ratelimit())
		pr_err("unexpected IRQ trap at vector %02x\n", irq);

	// Currently unexpected vectors happen only on SMP and APIC. Acking is
	// what gets the vector unstuck, and a spurious interrupt must not
	// hold back lower-priority ones either.
	apic_eoi();
}

#define irq_stats(x) (&per_cpu(irq_stat, x))

static void show_row(struct seq_file *p, int prec, const char *label, size_t offset, const char *desc)
{
	unsigned int j;

	seq_printf(p, "%*s: ", prec, label);
	for_each_cpu(j, cpu_online_mask)
		seq_printf(p, "%10u ", *reinterpret_cast<unsigned int *>(
					       reinterpret_cast<char *>(irq_stats(j)) + offset));
	seq_puts(p, desc);
}

#define ROW(label, member, desc) show_row(p, prec, label, __builtin_offsetof(irq_cpustat_t, member), desc)

static bool sysvec_allocated(unsigned int vector)
{
	return test_bit(vector, system_vectors);
}

// The architecture rows of the interrupt statistics file.
int arch_show_interrupts(struct seq_file *p, int prec)
{
	unsigned int j;

	ROW("NMI", __nmi_count, "  Non-maskable interrupts\n");
	ROW("LOC", apic_timer_irqs, "  Local timer interrupts\n");
	ROW("SPU", irq_spurious_count, "  Spurious interrupts\n");
	ROW("PMI", apic_perf_irqs, "  Performance monitoring interrupts\n");
	ROW("IWI", apic_irq_work_irqs, "  IRQ work interrupts\n");
	ROW("RTR", icr_read_retry_count, "  APIC ICR read retries\n");
	if (x86_platform_ipi_callback)
		ROW("PLT", x86_platform_ipis, "  Platform interrupts\n");
	ROW("RES", irq_resched_count, "  Rescheduling interrupts\n");
	ROW("CAL", irq_call_count, "  Function call interrupts\n");
	ROW("TLB", irq_tlb_count, "  TLB shootdowns\n");
	ROW("TRM", irq_thermal_count, "  Thermal event interrupts\n");
	ROW("THR", irq_threshold_count, "  Threshold APIC interrupts\n");
	ROW("DFR", irq_deferred_error_count, "  Deferred Error APIC interrupts\n");
	seq_printf(p, "%*s: ", prec, "MCE");
	for_each_cpu(j, cpu_online_mask)
		seq_printf(p, "%10u ", per_cpu(mce_exception_count, j));
	seq_puts(p, "  Machine check exceptions\n");
	seq_printf(p, "%*s: ", prec, "MCP");
	for_each_cpu(j, cpu_online_mask)
		seq_printf(p, "%10u ", per_cpu(mce_poll_count, j));
	seq_puts(p, "  Machine check polls\n");
	if (sysvec_allocated(HYPERVISOR_CALLBACK_VECTOR))
		ROW("HYP", irq_hv_callback_count, "  Hypervisor callback interrupts\n");
	if (sysvec_allocated(HYPERV_REENLIGHTENMENT_VECTOR))
		ROW("HRE", irq_hv_reenlightenment_count, "  Hyper-V reenlightenment interrupts\n");
	if (sysvec_allocated(HYPERV_STIMER0_VECTOR))
		ROW("HVS", hyperv_stimer0_count, "  Hyper-V stimer0 interrupts\n");
	seq_printf(p, "%*s: %10u\n", prec, "ERR", atomic_read(&apic_err_count));
	seq_printf(p, "%*s: %10u\n", prec, "MIS", atomic_read(&irq_mis_count));
	ROW("PIN", kvm_posted_intr_ipis, "  Posted-interrupt notification event\n");
	ROW("NPI", kvm_posted_intr_nested_ipis, "  Nested posted-interrupt event\n");
	ROW("PIW", kvm_posted_intr_wakeup_ipis, "  Posted-interrupt wakeup event\n");
	return 0;
}

// The architecture part of a CPU's "intr" total. TLB shootdowns, deferred
// errors and the posted-interrupt events are not in it.
u64 arch_irq_stat_cpu(unsigned int cpu)
{
	irq_cpustat_t *s = irq_stats(cpu);
	u64 sum = s->__nmi_count;

	sum += s->apic_timer_irqs;
	sum += s->irq_spurious_count;
	sum += s->apic_perf_irqs;
	sum += s->apic_irq_work_irqs;
	sum += s->icr_read_retry_count;
	if (x86_platform_ipi_callback)
		sum += s->x86_platform_ipis;
	sum += s->irq_resched_count;
	sum += s->irq_call_count;
	sum += s->irq_thermal_count;
	sum += s->irq_threshold_count;
	sum += s->irq_hv_callback_count;
	sum += s->irq_hv_reenlightenment_count;
	sum += s->hyperv_stimer0_count;
	sum += per_cpu(mce_exception_count, cpu);
	sum += per_cpu(mce_poll_count, cpu);
	return sum;
}

u64 arch_irq_stat(void)
{
	return atomic_read(&apic_err_count);
}

static __always_inline void handle_irq(struct irq_desc *desc, struct pt_regs *regs)
{
	generic_handle_irq_desc(desc);
}

// A vector without a descriptor: look again under the vector lock (it may
// have been set up meanwhile), report an unused one, forget a shut-down or
// retriggered one; acknowledge at the APIC in every case.
static void handle_unmapped_vector(struct pt_regs *regs, u32 vector)
{
	struct irq_desc *desc;

	lock_vector_lock();
	desc = __this_cpu_read(vector_irq[vector]);
	if (is_vector_desc(desc)) {
		unlock_vector_lock();
		handle_irq(desc, regs);
		return;
	}
	if (desc == VECTOR_UNUSED) {
		static DEFINE_RATELIMIT_STATE(rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

		if (__ratelimit(&rs))
			pr_emerg("No irq handler for %d.%u\n", smp_processor_id(), vector);
	} else {
		__this_cpu_write(vector_irq[vector], VECTOR_UNUSED);
	}
	unlock_vector_lock();
	apic_eoi();
}

// Every external vector: the descriptor through this CPU's table.
DEFINE_IDTENTRY_IRQ(common_interrupt)
{
	struct pt_regs *old_regs = set_irq_regs(regs);
	struct irq_desc *desc;

	__this_cpu_write(irq_stat.kvm_cpu_l1tf_flush_l1d, 1);

	desc = __this_cpu_read(vector_irq[vector]);
	if (is_vector_desc(desc))
		handle_irq(desc, regs);
	else
		handle_unmapped_vector(regs, vector);

	set_irq_regs(old_regs);
}

// The platform-IPI vector: the callback of platform code, if any.
DEFINE_IDTENTRY_SYSVEC(sysvec_x86_platform_ipi)
{
	struct pt_regs *old_regs = set_irq_regs(regs);

	apic_eoi();
	inc_irq_stat(x86_platform_ipis);
	if (x86_platform_ipi_callback)
		x86_platform_ipi_callback();
	set_irq_regs(old_regs);
}

static void dummy_handler(void) {}
static void (*kvm_posted_intr_wakeup_handler)(void) = dummy_handler;

void kvm_set_posted_intr_wakeup_handler(void (*handler)(void))
{
	if (handler) {
		kvm_posted_intr_wakeup_handler = handler;
	} else {
		kvm_posted_intr_wakeup_handler = dummy_handler;
		// No CPU may still run the old handler on return.
		synchronize_rcu();
	}
}

DEFINE_IDTENTRY_SYSVEC_SIMPLE(sysvec_kvm_posted_intr_ipi)
{
	apic_eoi();
	inc_irq_stat(kvm_posted_intr_ipis);
}

DEFINE_IDTENTRY_SYSVEC(sysvec_kvm_posted_intr_wakeup_ipi)
{
	apic_eoi();
	inc_irq_stat(kvm_posted_intr_wakeup_ipis);
	kvm_posted_intr_wakeup_handler();
}

DEFINE_IDTENTRY_SYSVEC_SIMPLE(sysvec_kvm_posted_intr_nested_ipi)
{
	apic_eoi();
	inc_irq_stat(kvm_posted_intr_nested_ipis);
}

// The thermal vector: the thermal monitor's handler, or a complaint.
DEFINE_IDTENTRY_SYSVEC(sysvec_thermal)
{
	inc_irq_stat(irq_thermal_count);

	if (x86_thermal_enabled())
		intel_thermal_interrupt();
	else
		pr_err("CPU%d: Unexpected LVT thermal interrupt!\n", smp_processor_id());

	apic_eoi();
}

// The IRQ-work vector: runs this CPU's queued work.
DEFINE_IDTENTRY_SYSVEC(sysvec_irq_work)
{
	apic_eoi();
	inc_irq_stat(apic_irq_work_irqs);
	irq_work_run();
}

void arch_irq_work_raise(void)
{
	if (!boot_cpu_has(X86_FEATURE_APIC))
		return;

	__apic_send_IPI_self(IRQ_WORK_VECTOR);
	apic_wait_icr_idle();
}

// Runs on the CPU going offline, after it left the online mask.
void fixup_irqs(void)
{
	unsigned int vector;
	struct irq_desc *desc;
	struct irq_data *data;
	struct irq_chip *chip;

	irq_migrate_all_off_this_cpu();

	// Interrupts that arrived meanwhile sit in the APIC's request
	// register: give them 1 ms, then hand each pending one to its new
	// home by retriggering. Nothing else touches an offline CPU's table,
	// so no vector lock is needed.
	mdelay(1);

	for (vector = FIRST_EXTERNAL_VECTOR; vector < NR_VECTORS; vector++) {
		desc = __this_cpu_read(vector_irq[vector]);
		if (!is_vector_desc(desc))
			continue;

		if (apic_read(APIC_IRR + (vector / 32 * 0x10)) & (1u << (vector % 32))) {
			raw_spin_lock(&desc->lock);
			data = irq_desc_get_irq_data(desc);
			chip = irq_data_get_irq_chip(data);
			if (chip && chip->irq_retrigger) {
				chip->irq_retrigger(data);
				__this_cpu_write(vector_irq[vector], VECTOR_RETRIGGERED);
			}
			raw_spin_unlock(&desc->lock);
		}
		if (__this_cpu_read(vector_irq[vector]) != VECTOR_RETRIGGERED)
			__this_cpu_write(vector_irq[vector], VECTOR_UNUSED);
	}
}

unsigned long profile_pc(struct pt_regs *regs)
{
	return regs->ip;
}

// The legacy tick (PIT or HPET legacy route) on IRQ 0: the global tick
// device's event handler.
irqreturn_t timer_interrupt(int irq, void *dev_id)
{
	global_clock_event->event_handler(global_clock_event);
	return IRQ_HANDLED;
}

static constexpr unsigned long LEGACY_TIMER_FLAGS = IRQ_REQ_TIMER | IRQ_REQ_NOBALANCING | IRQ_REQ_IRQPOLL |
						    IRQ_REQ_NO_SUSPEND | IRQ_REQ_NO_THREAD | IRQ_REQ_COND_ONESHOT;
static_assert(LEGACY_TIMER_FLAGS == 0x215A00);

// Called once the HPET or, failing that, the PIT drives the tick.
void __init setup_default_timer_irq(void)
{
	if (request_threaded_irq(0, timer_interrupt, nullptr, LEGACY_TIMER_FLAGS, "timer", nullptr))
		pr_info("Failed to register legacy timer interrupt\n");
}

// The NMI row's counter, as the NMI handler counts it.
void inc_nmi_count(void)
{
	inc_irq_stat(__nmi_count);
}

unsigned int nmi_count(int cpu)
{
	return per_cpu(irq_stat, cpu).__nmi_count;
}
