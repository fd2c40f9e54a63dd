// Device interrupts reach their handlers through whichever controller the
// firmware tables route them to: the second UART's transmitter-empty
// interrupt on IRQ 3 and the PIT on IRQ 0 (through the ACPI override to
// GSI 2 when the I/O APIC is in use), counted by handlers requested here.
// The boot also checks that interrupts are on, the interrupt stack is
// mapped, and the dispatch path's handling of vectors without a handler.
#include <asm/apic.h>
#include <asm/cpu_entry_area.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/irq.h>
#include <asm/irq_vectors.h>
#include <asm/irqflags.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <vorex/interrupt.h>
#include <vorex/irq.h>
#include <vorex/irqdesc.h>
#include <vorex/list.h>
#include <vorex/percpu.h>
#include <vorex/string.h>

#include "../../../arch/x86/kernel/apic/io_apic_internal.h"
#include "ktest.h"

namespace {

// Spins with interrupts on until *count reaches want; the bound only keeps
// a broken route from hanging the boot.
bool wait_for(volatile int *count, int want)
{
	for (unsigned long i = 0; i < 4000000000ul; i++) {
		if (*count >= want)
			return true;
		cpu_relax();
	}
	return false;
}

constexpr u16 COM2 = 0x2f8;
constexpr u16 UART_IER = 1, UART_IIR = 2, UART_MCR = 4, UART_LSR = 5;

// Interrupts go through the I/O APIC only in symmetric I/O mode; otherwise
// the legacy PIC delivers them.
bool ioapic_routing(void)
{
	return apic_intr_mode == APIC_SYMMETRIC_IO;
}

volatile int com2_count;

irqreturn_t com2_irq(int irq, void *dev)
{
	// IIR bit 0 clear: an interrupt is pending; reading IIR with the
	// transmitter empty acknowledges it.
	u8 iir = inb(COM2 + UART_IIR);
	if (iir & 1)
		return IRQ_NONE;
	com2_count = com2_count + 1;
	// The holding register stays empty: switch the source off.
	outb(0, COM2 + UART_IER);
	return IRQ_HANDLED;
}

volatile int pit_count;

irqreturn_t pit_irq(int irq, void *dev)
{
	pit_count = pit_count + 1;
	return IRQ_HANDLED;
}

} // namespace

KTEST(x86irq, interrupts_on_with_irq_stack)
{
	KT_EXPECT(!irqs_disabled());
	void *top = this_cpu_read(hardirq_stack_ptr);
	KT_ASSERT(top != nullptr);
	// The top slot is the last word of the 16 KiB mapping.
	KT_EXPECT_EQ((reinterpret_cast<unsigned long>(top) + 8) % PAGE_SIZE, 0);
	// The mapping is not the backing store's direct address: it sits in
	// vmalloc space between guard pages.
	KT_EXPECT(reinterpret_cast<unsigned long>(top) >= VMALLOC_START);
}

KTEST(x86irq, com2_thre_reaches_handler)
{
	outb(0, COM2 + UART_IER);
	inb(COM2 + UART_LSR);
	inb(COM2 + UART_IIR);
	// OUT2 gates the UART's interrupt line on PC boards.
	outb(0x08, COM2 + UART_MCR);

	com2_count = 0;
	KT_ASSERT(request_irq(3, com2_irq, 0, "ktest-com2", const_cast<int *>(&com2_count)) == 0);
	struct irq_chip *chip = irq_get_chip(3);
	KT_ASSERT(chip != nullptr);
	KT_EXPECT(!strcmp(chip->name, ioapic_routing() ? "IO-APIC" : "XT-PIC"));

	outb(0x02, COM2 + UART_IER); // transmitter holding register empty
	KT_EXPECT(wait_for(&com2_count, 1));
	KT_EXPECT_EQ(com2_count, 1);

	free_irq(3, const_cast<int *>(&com2_count));
	outb(0, COM2 + UART_MCR);
}

KTEST(x86irq, pit_reaches_handler_on_irq0)
{
	pit_count = 0;
	KT_ASSERT(request_irq(0, pit_irq, IRQ_REQ_NOBALANCING, "ktest-pit", const_cast<int *>(&pit_count)) == 0);

	if (ioapic_routing()) {
		// The firmware's override sends ISA IRQ 0 to GSI 2: IRQ 0's only
		// pin is pin 2 of I/O APIC 0.
		struct irq_data *d = irq_get_irq_data(0);
		KT_ASSERT(d && d->chip_data);
		struct mp_chip_data *data = static_cast<struct mp_chip_data *>(d->chip_data);
		struct irq_pin_list *p;
		int pins = 0, pin = -1;
		list_for_each_entry(p, &data->irq_2_pin, list) {
			pins++;
			pin = p->pin;
		}
		KT_EXPECT_EQ(pins, 1);
		KT_EXPECT_EQ(pin, 2);
	}

	// Channel 0, rate generator, about 1 kHz.
	outb(0x34, 0x43);
	outb(1193 & 0xff, 0x40);
	outb(1193 >> 8, 0x40);
	KT_EXPECT(wait_for(&pit_count, 3));

	// One-shot with no count loaded: the PIT stops.
	outb(0x30, 0x43);
	outb(0, 0x40);
	outb(0, 0x40);
	free_irq(0, const_cast<int *>(&pit_count));
}

// A vector whose entry is shut down is cleared silently and acknowledged;
// the next interrupt on it finds no handler and says so.
KTEST(x86irq, vector_without_handler)
{
	if (!apic_is_usable())
		return;

	unsigned int v;
	lock_vector_lock();
	for (v = FIRST_SYSTEM_VECTOR - 1; v > ISA_IRQ_VECTOR(15); v--)
		if (this_cpu_read(vector_irq[v]) == VECTOR_UNUSED)
			break;
	if (v > ISA_IRQ_VECTOR(15))
		this_cpu_write(vector_irq[v], VECTOR_SHUTDOWN);
	unlock_vector_lock();
	KT_ASSERT(v > ISA_IRQ_VECTOR(15));

	__apic_send_IPI_self(v);
	for (int i = 0; i < 1000000 && this_cpu_read(vector_irq[v]) != VECTOR_UNUSED; i++)
		cpu_relax();
	KT_EXPECT(this_cpu_read(vector_irq[v]) == VECTOR_UNUSED);

	// Unused now: reported ("No irq handler for 0.<v>"), still acknowledged,
	// so a later interrupt on the vector arrives again.
	__apic_send_IPI_self(v);
	__apic_send_IPI_self(v);
	for (int i = 0; i < 1000000; i++)
		cpu_relax();
	KT_EXPECT(this_cpu_read(vector_irq[v]) == VECTOR_UNUSED);
}

namespace {

irqreturn_t faulting_irq(int irq, void *dev)
{
	// Acknowledge the UART, then read through a null pointer.
	inb(COM2 + UART_IIR);
	outb(0, COM2 + UART_IER);
	return static_cast<irqreturn_t>(*static_cast<volatile int *>(dev));
}

} // namespace

// An oops inside an interrupt handler: reported with the interrupt stack
// in the trace, then fatal.
KTEST_FLAGS(x86irq, oops_in_handler, KTEST_FATAL)
{
	outb(0, COM2 + UART_IER);
	inb(COM2 + UART_LSR);
	inb(COM2 + UART_IIR);
	outb(0x08, COM2 + UART_MCR);
	KT_ASSERT(request_irq(3, faulting_irq, 0, "ktest-oops", nullptr) == 0);
	outb(0x02, COM2 + UART_IER);
	wait_for(&com2_count, 1);
	KT_EXPECT(false); // not reached
}
