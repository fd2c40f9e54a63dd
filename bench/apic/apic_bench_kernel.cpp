// Self-IPI round trip in the test image, run only when named in full
// ("ktest=bench.apic"): TSC cycles from sending the IRQ-work vector to self
// until its handler has counted it, for bench/apic/run.py.
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/irq_vectors.h>
#include <asm/irqflags.h>
#include <asm/special_insns.h>
#include <vorex/printk.h>

#include "../../tests/kernel/ktest.h"

KTEST_FLAGS(bench, apic, KTEST_ON_REQUEST)
{
	if (!apic_is_usable() || apic_intr_mode == APIC_PIC || irqs_disabled()) {
		printk("apic_bench: no local APIC in use or interrupts off\n");
		return;
	}

	const unsigned long ops = 10000;
	volatile unsigned int *count = &this_cpu_ptr(&irq_stat)->apic_irq_work_irqs;
	u64 start = __builtin_ia32_rdtsc();
	for (unsigned long i = 0; i < ops; i++) {
		unsigned int want = *count + 1;
		__apic_send_IPI_self(IRQ_WORK_VECTOR);
		while (*count != want)
			cpu_relax();
	}
	u64 cycles = __builtin_ia32_rdtsc() - start;
	printk("apic_bench: self-ipi %lu %llu\n", ops, static_cast<unsigned long long>(cycles));
}
