// The boot CPU's local APIC on the real machine: its programmed state after
// the interrupt-mode set-up. Without a local APIC ("nolapic") every case
// says so and checks only that nothing was set up.
#include <asm/apic.h>
#include <asm/irq_vectors.h>
#include <asm/io_apic.h>
#include <asm/irqflags.h>
#include <asm/special_insns.h>
#include <vorex/printk.h>

#include "ktest.h"

namespace {

bool apic_skipped(void)
{
	if (apic_is_usable() && apic_intr_mode != APIC_PIC)
		return false;
	printk("apic: no local APIC in use, case skipped\n");
	KT_EXPECT(apic == &apic_noop);
	KT_EXPECT_EQ(apic_intr_mode, APIC_PIC);
	return true;
}

} // namespace

KTEST(apic, boot_cpu_state)
{
	if (apic_skipped())
		return;
	KT_EXPECT(apic == &apic_flat || x2apic_mode);
	u32 spiv = apic_read(APIC_SPIV);
	KT_EXPECT(spiv & APIC_SPIV_APIC_ENABLED);
	KT_EXPECT_EQ(spiv & 0xFF, SPURIOUS_APIC_VECTOR);
	KT_EXPECT_EQ(apic_read(APIC_TASKPRI) & 0xFF, 0x10);
	KT_EXPECT_EQ(apic_read(APIC_LVTERR), ERROR_APIC_VECTOR);
	// External NMIs reach the boot CPU; the 8259's ExtINT only in the
	// modes without I/O APIC routing.
	KT_EXPECT_EQ(apic_read(APIC_LVT1), APIC_DM_NMI);
	u32 lvt0 = apic_read(APIC_LVT0);
	if (apic_intr_mode == APIC_SYMMETRIC_IO && !skip_ioapic_setup)
		KT_EXPECT_EQ(lvt0, APIC_DM_EXTINT | APIC_LVT_MASKED);
	else
		KT_EXPECT_EQ(lvt0, APIC_DM_EXTINT);
	KT_EXPECT_EQ(read_apic_id(), boot_cpu_apic_id);
}

