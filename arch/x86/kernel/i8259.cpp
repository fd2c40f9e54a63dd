// The legacy 8259A interrupt controller pair (master at 0x20, slave at 0xA0
// cascaded on master input 2, vectors 0x30-0x3F) and the null PIC that
// stands in for it on machines without one.
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/irq_vectors.h>
#include <asm/io.h>
#include <vorex/delay.h>
#include <vorex/interrupt.h>
#include <vorex/irq.h>
#include <vorex/irqdesc.h>
#include <vorex/printk.h>
#include <vorex/spinlock.h>

DEFINE_RAW_SPINLOCK(pic_lock);

// Every input starts masked.
u16 pic_cached_mask = 0xffff;
static int pic_auto_eoi;
// IRQs already reported as spurious (each is reported once).
static unsigned int spurious_irq_mask;
// Edge/level control registers saved across suspend.
static unsigned char irq_trigger[2];

bool legacy_pic_pcat_compat;

static void write_cached_byte(unsigned int irq)
{
	if (irq & 8)
		outb(cached_slave_mask(), PIC_SLAVE_IMR);
	else
		outb(cached_master_mask(), PIC_MASTER_IMR);
}

static void mask_8259A_irq(unsigned int irq)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&pic_lock, flags);
	pic_cached_mask |= 1u << irq;
	write_cached_byte(irq);
	raw_spin_unlock_irqrestore(&pic_lock, flags);
}

static void disable_8259A_irq(struct irq_data *data)
{
	mask_8259A_irq(data->irq);
}

static void unmask_8259A_irq(unsigned int irq)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&pic_lock, flags);
	pic_cached_mask &= ~(1u << irq);
	write_cached_byte(irq);
	raw_spin_unlock_irqrestore(&pic_lock, flags);
}

static void enable_8259A_irq(struct irq_data *data)
{
	unmask_8259A_irq(data->irq);
}

static int i8259A_irq_pending(unsigned int irq)
{
	unsigned int mask = 1u << irq;
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&pic_lock, flags);
	if (irq < 8)
		ret = inb(PIC_MASTER_CMD) & mask;
	else
		ret = inb(PIC_SLAVE_CMD) & (mask >> 8);
	raw_spin_unlock_irqrestore(&pic_lock, flags);

	return ret;
}

static void make_8259A_irq(unsigned int irq)
{
	disable_irq_nosync(irq);
	io_apic_irqs &= ~(1ul << irq);
	irq_set_chip_and_handler(irq, &i8259A_chip, handle_level_irq);
	irq_set_status_flags(irq, IRQ_LEVEL);
	enable_irq(irq);
	lapic_assign_legacy_vector(irq, true);
}

// Reads the in-service register of the controller that owns the IRQ: the
// interrupt is real only when its bit is set there.
static inline int i8259A_irq_real(unsigned int irq)
{
	int value;
	int irqmask = 1 << irq;

	if (irq < 8) {
		outb(0x0B, PIC_MASTER_CMD);
		value = inb(PIC_MASTER_CMD) & irqmask;
		outb(0x0A, PIC_MASTER_CMD);
		return value;
	}
	outb(0x0B, PIC_SLAVE_CMD);
	value = inb(PIC_SLAVE_CMD) & (irqmask >> 8);
	outb(0x0A, PIC_SLAVE_CMD);
	return value;
}

// Masks the IRQ and acknowledges it with a specific EOI (through the cascade
// input as well for the slave). An IRQ that arrives while masked and is not
// in service is spurious: reported once per IRQ and counted as an error.
static void mask_and_ack_8259A(struct irq_data *data)
{
	unsigned int irq = data->irq;
	unsigned int irqmask = 1u << irq;
	unsigned long flags;

	raw_spin_lock_irqsave(&pic_lock, flags);
	if ((pic_cached_mask & irqmask) && !i8259A_irq_real(irq)) {
		if (!(spurious_irq_mask & irqmask)) {
			printk_deferred(KERN_DEBUG "spurious 8259A interrupt: IRQ%d.\n", irq);
			spurious_irq_mask |= irqmask;
		}
		atomic_inc(&apic_err_count);
	}
	pic_cached_mask |= irqmask;
	if (irq & 8) {
		inb(PIC_SLAVE_IMR);
		outb(cached_slave_mask(), PIC_SLAVE_IMR);
		outb(0x60 + (irq & 7), PIC_SLAVE_CMD);
		outb(0x60 + PIC_CASCADE_IR, PIC_MASTER_CMD);
	} else {
		inb(PIC_MASTER_IMR);
		outb(cached_master_mask(), PIC_MASTER_IMR);
		outb(0x60 + irq, PIC_MASTER_CMD);
	}
	raw_spin_unlock_irqrestore(&pic_lock, flags);
}

struct irq_chip i8259A_chip = {
	.name = "XT-PIC",
	.irq_disable = disable_8259A_irq,
	.irq_mask = disable_8259A_irq,
	.irq_mask_ack = mask_and_ack_8259A,
	.irq_unmask = enable_8259A_irq,
};

static void mask_8259A(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&pic_lock, flags);
	outb(0xff, PIC_MASTER_IMR);
	outb(0xff, PIC_SLAVE_IMR);
	raw_spin_unlock_irqrestore(&pic_lock, flags);
}

static void unmask_8259A(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&pic_lock, flags);
	outb(cached_master_mask(), PIC_MASTER_IMR);
	outb(cached_slave_mask(), PIC_SLAVE_IMR);
	raw_spin_unlock_irqrestore(&pic_lock, flags);
}

static void outb_pic(u8 value, u16 port)
{
	outb(value, port);
	udelay(2);
}

static void init_8259A(int auto_eoi)
{
	unsigned long flags;

	pic_auto_eoi = auto_eoi;

	raw_spin_lock_irqsave(&pic_lock, flags);

	outb(0xff, PIC_MASTER_IMR);

	// ICW1: edge, cascade, ICW4 follows; ICW2: vector base; ICW3: the
	// slave's input; ICW4: 8086 mode, automatic EOI when asked.
	outb_pic(0x11, PIC_MASTER_CMD);
	outb_pic(ISA_IRQ_VECTOR(0), PIC_MASTER_IMR);
	outb_pic(1u << PIC_CASCADE_IR, PIC_MASTER_IMR);
	if (auto_eoi)
		outb_pic(MASTER_ICW4_DEFAULT | PIC_ICW4_AEOI, PIC_MASTER_IMR);
	else
		outb_pic(MASTER_ICW4_DEFAULT, PIC_MASTER_IMR);

	outb_pic(0x11, PIC_SLAVE_CMD);
	outb_pic(ISA_IRQ_VECTOR(8), PIC_SLAVE_IMR);
	outb_pic(PIC_CASCADE_IR, PIC_SLAVE_IMR);
	outb_pic(SLAVE_ICW4_DEFAULT, PIC_SLAVE_IMR);

	// In automatic-EOI mode nothing is left to acknowledge: masking is
	// enough.
	if (auto_eoi)
		i8259A_chip.irq_mask_ack = disable_8259A_irq;
	else
		i8259A_chip.irq_mask_ack = mask_and_ack_8259A;

	udelay(100);

	outb(cached_master_mask(), PIC_MASTER_IMR);
	outb(cached_slave_mask(), PIC_SLAVE_IMR);

	raw_spin_unlock_irqrestore(&pic_lock, flags);
}

// A PIC answers the master's mask register with what was written to it.
static int probe_8259A(void)
{
	unsigned char new_val, probe_val = ~(1 << PIC_CASCADE_IR);
	unsigned long flags;

	if (legacy_pic_pcat_compat)
		return nr_legacy_irqs();

	raw_spin_lock_irqsave(&pic_lock, flags);
	outb(0xff, PIC_SLAVE_IMR);
	outb(probe_val, PIC_MASTER_IMR);
	new_val = inb(PIC_MASTER_IMR);
	if (new_val != probe_val) {
		printk(KERN_INFO "Using NULL legacy PIC\n");
		legacy_pic = &null_legacy_pic;
	}
	raw_spin_unlock_irqrestore(&pic_lock, flags);

	return nr_legacy_irqs();
}

void i8259A_suspend(void)
{
	// IRQs 0, 1, 2, 8 and 13 are always edge-triggered.
	irq_trigger[0] = inb(PIC_ELCR1) & 0xf8;
	irq_trigger[1] = inb(PIC_ELCR2) & 0xde;
}

void i8259A_resume(void)
{
	init_8259A(pic_auto_eoi);
	outb(irq_trigger[0], PIC_ELCR1);
	outb(irq_trigger[1], PIC_ELCR2);
}

void i8259A_shutdown(void)
{
	outb(0xff, PIC_MASTER_IMR);
	outb(0xff, PIC_SLAVE_IMR);
}

static void legacy_pic_noop(void) {}
static void legacy_pic_uint_noop(unsigned int unused) {}
static void legacy_pic_int_noop(int unused) {}
static int legacy_pic_irq_pending_noop(unsigned int irq) { return 0; }
static int legacy_pic_probe(void) { return 0; }

struct legacy_pic null_legacy_pic = {
	.nr_legacy_irqs = 0,
	.chip = &dummy_irq_chip,
	.mask = legacy_pic_uint_noop,
	.unmask = legacy_pic_uint_noop,
	.mask_all = legacy_pic_noop,
	.restore_mask = legacy_pic_noop,
	.init = legacy_pic_int_noop,
	.probe = legacy_pic_probe,
	.irq_pending = legacy_pic_irq_pending_noop,
	.make_irq = legacy_pic_uint_noop,
};

struct legacy_pic default_legacy_pic = {
	.nr_legacy_irqs = NR_IRQS_LEGACY,
	.chip = &i8259A_chip,
	.mask = mask_8259A_irq,
	.unmask = unmask_8259A_irq,
	.mask_all = mask_8259A,
	.restore_mask = unmask_8259A,
	.init = init_8259A,
	.probe = probe_8259A,
	.irq_pending = i8259A_irq_pending,
	.make_irq = make_8259A_irq,
};

struct legacy_pic *legacy_pic = &default_legacy_pic;

// Mask-all and restore of whichever legacy PIC is active, for the local
// APIC code.
void legacy_pic_mask_all(void)
{
	legacy_pic->mask_all();
}

void legacy_pic_restore_mask(void)
{
	legacy_pic->restore_mask();
}
