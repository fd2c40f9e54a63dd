// The 8259A pair through a model of its ports: initialisation words, mask
// bytes, specific EOIs, spurious-interrupt accounting and the probe that
// falls back to the null PIC.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <asm/i8259.h>
#include <asm/io.h>
#include <vorex/atomic.h>
#include <vorex/irq.h>
#include <vorex/irqdesc.h>

namespace {

struct PortWrite {
	u16 port;
	u8 value;
	bool operator==(const PortWrite &o) const { return port == o.port && value == o.value; }
};

// Two controllers: mask registers read back what was written (unless a
// test forces a value), command-port reads return IRR or ISR as OCW3
// selected.
struct PicModel {
	std::vector<PortWrite> writes;
	std::vector<u16> reads;
	u8 imr[2] = { 0, 0 };
	u8 irr[2] = { 0, 0 };
	u8 isr[2] = { 0, 0 };
	bool read_isr[2] = { false, false };
	int forced_master_imr = -1;
	u8 elcr[2] = { 0, 0 };
} pic;

std::string log_text;

} // namespace

u8 inb(u16 port)
{
	pic.reads.push_back(port);
	switch (port) {
	case 0x20:
	case 0xa0: {
		int c = port == 0xa0;
		return pic.read_isr[c] ? pic.isr[c] : pic.irr[c];
	}
	case 0x21:
		return pic.forced_master_imr >= 0 ? pic.forced_master_imr : pic.imr[0];
	case 0xa1:
		return pic.imr[1];
	case 0x4d0:
		return pic.elcr[0];
	case 0x4d1:
		return pic.elcr[1];
	}
	return 0xff;
}

void outb(u8 v, u16 port)
{
	pic.writes.push_back({ port, v });
	switch (port) {
	case 0x21:
		pic.imr[0] = v;
		break;
	case 0xa1:
		pic.imr[1] = v;
		break;
	case 0x20:
	case 0xa0:
		// OCW3: 0x0B selects ISR reads, 0x0A IRR reads.
		if (v == 0x0b || v == 0x0a)
			pic.read_isr[port == 0xa0] = v == 0x0b;
		break;
	case 0x4d0:
		pic.elcr[0] = v;
		break;
	case 0x4d1:
		pic.elcr[1] = v;
		break;
	}
}

u32 inl(u16 port) { return 0; }
void outl(u32 v, u16 port) {}

extern "C" void __udelay(unsigned long usecs) {}

extern "C" int vprintk(const char *fmt, va_list args)
{
	char buf[512];
	while (fmt[0] == '\001' && fmt[1])
		fmt += 2;
	int n = vsnprintf(buf, sizeof(buf), fmt, args);
	log_text += buf;
	return n;
}

extern "C" int _printk_deferred(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk(fmt, ap);
	va_end(ap);
	return r;
}

// What switching an IRQ to the PIC calls in the interrupt core; not used
// by these cases.
atomic_t apic_err_count;
unsigned long io_apic_irqs;
struct irq_chip dummy_irq_chip = { .name = "dummy" };
void disable_irq_nosync(unsigned int irq) { ADD_FAILURE(); }
void enable_irq(unsigned int irq) { ADD_FAILURE(); }
void irq_set_chip_and_handler_name(unsigned int, const struct irq_chip *, irq_flow_handler_t, const char *) { ADD_FAILURE(); }
void irq_modify_status(unsigned int, unsigned long, unsigned long) { ADD_FAILURE(); }
void handle_level_irq(struct irq_desc *desc) {}
void lapic_assign_legacy_vector(unsigned int isairq, bool replace) { ADD_FAILURE(); }

namespace {

class I8259 : public ::testing::Test {
protected:
	void SetUp() override
	{
		pic = PicModel();
		log_text.clear();
		legacy_pic = &default_legacy_pic;
		legacy_pic_pcat_compat = false;
		pic_cached_mask = 0xffff;
		atomic_set(&apic_err_count, 0);
	}

	static void reset_log() { pic.writes.clear(); pic.reads.clear(); }

	// The chip callbacks take the interrupt's data.
	static struct irq_data data_of(unsigned int irq)
	{
		struct irq_data d = {};
		d.irq = irq;
		return d;
	}
};

TEST_F(I8259, InitProgramsBothControllersWithOrWithoutAutoEoi)
{
	for (int auto_eoi : { 0, 1 }) {
		SCOPED_TRACE(auto_eoi);
		reset_log();
		pic_cached_mask = 0xfefb; // IRQ 2 and IRQ 8 unmasked
		legacy_pic->init(auto_eoi);
		std::vector<PortWrite> want = {
			{ 0x21, 0xff },
			{ 0x20, 0x11 }, { 0x21, 0x30 }, { 0x21, 0x04 }, { 0x21, u8(auto_eoi ? 0x03 : 0x01) },
			{ 0xa0, 0x11 }, { 0xa1, 0x38 }, { 0xa1, 0x02 }, { 0xa1, 0x01 },
			{ 0x21, 0xfb }, { 0xa1, 0xfe },
		};
		EXPECT_EQ(pic.writes, want);
	}
}

TEST_F(I8259, AutoEoiAcknowledgeOnlyMasks)
{
	legacy_pic->init(1);
	legacy_pic->unmask(3);
	reset_log();
	struct irq_data d = data_of(3);
	i8259A_chip.irq_mask_ack(&d);
	EXPECT_EQ(pic.writes, (std::vector<PortWrite>{ { 0x21, 0xff } }));

	legacy_pic->init(0);
	legacy_pic->unmask(3);
	reset_log();
	i8259A_chip.irq_mask_ack(&d);
	EXPECT_EQ(pic.writes, (std::vector<PortWrite>{ { 0x21, 0xff }, { 0x20, 0x63 } }));
}

TEST_F(I8259, MaskWritesOnlyTheOwningControllersByte)
{
	struct {
		unsigned int irq;
		u16 port;
	} cases[] = { { 12, 0xa1 }, { 3, 0x21 }, { 8, 0xa1 }, { 7, 0x21 } };

	for (auto c : cases) {
		SCOPED_TRACE(c.irq);
		pic_cached_mask = 0;
		reset_log();
		legacy_pic->mask(c.irq);
		u8 byte = c.port == 0xa1 ? (1u << c.irq) >> 8 : 1u << c.irq;
		EXPECT_EQ(pic.writes, (std::vector<PortWrite>{ { c.port, byte } }));
		EXPECT_EQ(pic_cached_mask, 1u << c.irq);

		reset_log();
		legacy_pic->unmask(c.irq);
		EXPECT_EQ(pic.writes, (std::vector<PortWrite>{ { c.port, 0 } }));
		EXPECT_EQ(pic_cached_mask, 0);
	}
}

TEST_F(I8259, AcknowledgeSendsSpecificEoiThroughTheCascade)
{
	legacy_pic->init(0);
	legacy_pic->unmask(10);
	legacy_pic->unmask(2);
	reset_log();
	struct irq_data d = data_of(10);
	i8259A_chip.irq_mask_ack(&d);
	EXPECT_EQ(pic.writes, (std::vector<PortWrite>{ { 0xa1, 0xff }, { 0xa0, 0x62 }, { 0x20, 0x62 } }));
	EXPECT_EQ(pic.reads, (std::vector<u16>{ 0xa1 }));
	EXPECT_TRUE(pic_cached_mask & (1u << 10));
	EXPECT_EQ(atomic_read(&apic_err_count), 0);
}

TEST_F(I8259, SpuriousIrqReportedOnceAndCountedEveryTime)
{
	legacy_pic->init(0);
	struct irq_data d = data_of(7);

	// Masked and not in service: spurious.
	i8259A_chip.irq_mask_ack(&d);
	i8259A_chip.irq_mask_ack(&d);
	EXPECT_EQ(atomic_read(&apic_err_count), 2);
	EXPECT_EQ(log_text, "spurious 8259A interrupt: IRQ7.\n");

	// Masked but in service: a real interrupt, nothing counted. The ISR
	// read is bracketed by OCW3 0x0B / 0x0A.
	pic.isr[0] = 0x80;
	reset_log();
	i8259A_chip.irq_mask_ack(&d);
	EXPECT_EQ(atomic_read(&apic_err_count), 2);
	EXPECT_EQ(pic.writes[0], (PortWrite{ 0x20, 0x0b }));
	EXPECT_EQ(pic.writes[1], (PortWrite{ 0x20, 0x0a }));
}

TEST_F(I8259, PendingReadsTheRequestRegister)
{
	pic.irr[0] = 0x01;
	pic.irr[1] = 0x10;
	EXPECT_TRUE(legacy_pic->irq_pending(0));
	EXPECT_FALSE(legacy_pic->irq_pending(1));
	EXPECT_TRUE(legacy_pic->irq_pending(12));
	EXPECT_FALSE(legacy_pic->irq_pending(8));
}

TEST_F(I8259, ProbeFallsBackToTheNullPic)
{
	pic.forced_master_imr = 0xff;
	EXPECT_EQ(legacy_pic->probe(), 0);
	EXPECT_EQ(legacy_pic, &null_legacy_pic);
	EXPECT_EQ(nr_legacy_irqs(), 0);
	EXPECT_EQ(log_text, "Using NULL legacy PIC\n");

	// Every operation of the null PIC leaves the ports alone.
	reset_log();
	legacy_pic->init(0);
	legacy_pic->mask(3);
	legacy_pic->unmask(3);
	legacy_pic->mask_all();
	legacy_pic->restore_mask();
	legacy_pic->make_irq(3);
	EXPECT_FALSE(legacy_pic->irq_pending(3));
	EXPECT_TRUE(pic.writes.empty());
	EXPECT_TRUE(pic.reads.empty());
	EXPECT_STREQ(legacy_pic->chip->name, "dummy");
}

TEST_F(I8259, ProbeKeepsAnAnsweringPicAndTrustsPcAtTables)
{
	EXPECT_EQ(legacy_pic->probe(), 16);
	EXPECT_EQ(legacy_pic, &default_legacy_pic);
	EXPECT_EQ(pic.writes, (std::vector<PortWrite>{ { 0xa1, 0xff }, { 0x21, 0xfb } }));

	reset_log();
	legacy_pic_pcat_compat = true;
	pic.forced_master_imr = 0xff;
	EXPECT_EQ(legacy_pic->probe(), 16);
	EXPECT_EQ(legacy_pic, &default_legacy_pic);
	EXPECT_TRUE(pic.writes.empty());
}

TEST_F(I8259, SuspendKeepsEdgeOnlyInputsEdge)
{
	pic.elcr[0] = 0xff;
	pic.elcr[1] = 0xff;
	i8259A_suspend();
	pic.elcr[0] = pic.elcr[1] = 0;
	reset_log();
	i8259A_resume();
	// IRQs 0, 1, 2, 8 and 13 stay edge-triggered.
	ASSERT_GE(pic.writes.size(), 2u);
	EXPECT_EQ(pic.writes[pic.writes.size() - 2], (PortWrite{ 0x4d0, 0xf8 }));
	EXPECT_EQ(pic.writes[pic.writes.size() - 1], (PortWrite{ 0x4d1, 0xde }));

	reset_log();
	i8259A_shutdown();
	EXPECT_EQ(pic.writes, (std::vector<PortWrite>{ { 0x21, 0xff }, { 0xa1, 0xff } }));
}

} // namespace
