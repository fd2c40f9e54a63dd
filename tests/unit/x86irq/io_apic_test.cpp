// The I/O APIC against a model of its registers: registration and its
// refusals, unique IDs, GSI lookup, masking, the level acknowledgement with
// its TMR check and both pin-EOI methods, pin clearing, the source table
// and its trigger/polarity rules.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/processor.h>
#include <asm/x86_init.h>
#include <vorex/ioport.h>
#include <vorex/irq.h>
#include <vorex/irqdesc.h>
#include <vorex/irqdomain.h>
#include <vorex/list.h>

#include "../../../arch/x86/kernel/apic/io_apic_internal.h"

namespace {

struct RegWrite {
	unsigned int apic, reg, value;
	bool operator==(const RegWrite &o) const { return apic == o.apic && reg == o.reg && value == o.value; }
};

// One chip: ID, version and entry count in registers 0-2, 64-bit
// redirection entries. Remote IRR clears as the hardware clears it: on an
// EOI-register write of the entry's vector (version 0x20 on) or, before
// version 0x20, when the entry is switched to edge trigger.
struct Chip {
	u32 id_reg = 0;
	u32 version = 0x20;
	unsigned int pins = 24;
	bool all_ones = false;
	bool stuck_irr = false;
	u64 entry[240] = {};
};

struct Model {
	Chip chip[4];
	std::vector<RegWrite> writes;
	std::vector<std::pair<unsigned int, unsigned int>> eois;
	std::vector<std::pair<unsigned int, unsigned int>> reads;
} m;

std::string log_text;

constexpr u64 IRR = 1ull << 14;
constexpr u64 LEVEL = 1ull << 15;
constexpr u64 MASKED = 1ull << 16;

} // namespace

unsigned int host_io_apic_read(unsigned int apic, unsigned int reg)
{
	Chip &c = m.chip[apic];
	m.reads.push_back({ apic, reg });
	if (c.all_ones)
		return ~0u;
	switch (reg) {
	case 0:
		return c.id_reg;
	case 1:
		return c.version | ((c.pins - 1) << 16);
	case 2:
		return 0;
	}
	unsigned int pin = (reg - 0x10) / 2;
	return (reg & 1) ? u32(c.entry[pin] >> 32) : u32(c.entry[pin]);
}

void host_io_apic_write(unsigned int apic, unsigned int reg, unsigned int value)
{
	Chip &c = m.chip[apic];
	m.writes.push_back({ apic, reg, value });
	if (reg == 0) {
		c.id_reg = value;
		return;
	}
	unsigned int pin = (reg - 0x10) / 2;
	if (reg & 1) {
		c.entry[pin] = (c.entry[pin] & 0xffffffffull) | (u64(value) << 32);
	} else {
		// Remote IRR and delivery status are read only.
		u64 ro = c.entry[pin] & (IRR | (1ull << 12));
		c.entry[pin] = (c.entry[pin] & ~0xffffffffull) | (value & ~u32(IRR | (1u << 12))) | ro;
		if (!(value & LEVEL) && c.version < 0x20 && !c.stuck_irr)
			c.entry[pin] &= ~IRR;
	}
}

void host_io_apic_eoi(unsigned int apic, unsigned int vector)
{
	Chip &c = m.chip[apic];
	m.eois.push_back({ apic, vector });
	for (unsigned int p = 0; p < c.pins; p++)
		if ((c.entry[p] & 0xff) == vector && !c.stuck_irr)
			c.entry[p] &= ~IRR;
}

extern "C" int vprintk(const char *fmt, va_list args)
{
	char buf[512];
	while (fmt[0] == '\001' && fmt[1])
		fmt += 2;
	int n = vsnprintf(buf, sizeof(buf), fmt, args);
	log_text += buf;
	return n;
}

/* ---- The vector domain's message ---- */

#include <vorex/msi.h>
namespace {
struct msi_msg parent_msg;
}
int irq_chip_compose_msi_msg(struct irq_data *, struct msi_msg *msg)
{
	*msg = parent_msg;
	return 0;
}

/* ---- The local APIC as the acknowledgement sees it ---- */

namespace {
u32 tmr[8];
int apic_eois;
struct irq_cfg test_cfg;
int moves;
} // namespace

static u32 fake_apic_read(u32 reg)
{
	if (reg >= APIC_TMR && reg < APIC_TMR + 0x80)
		return tmr[(reg - APIC_TMR) / 0x10];
	return 0;
}
static void fake_apic_eoi(void) { apic_eois++; }

struct apic_call_table apic_calls = [] {
	struct apic_call_table t = {};
	t.read = fake_apic_read;
	t.eoi = fake_apic_eoi;
	return t;
}();
struct irq_cfg *irqd_cfg(struct irq_data *) { return &test_cfg; }
void irq_complete_move(struct irq_cfg *) {}
void irq_move_masked_irq(struct irq_data *) { moves++; }

/* ---- Neighbours these cases do not reach (link only) ---- */

#define UNREACHED { ADD_FAILURE() << __func__;

atomic_t irq_mis_count;
struct apic *apic;
unsigned int irq_get_nr_irqs(void) { return 0; }
extern "C" void __udelay(unsigned long) {}
extern "C" void panic(const char *fmt, ...) { ADD_FAILURE() << fmt; abort(); }
struct irq_data *irq_get_irq_data(unsigned int) { return nullptr; }
void *irq_get_chip_data(unsigned int) UNREACHED return nullptr; }
void irq_modify_status(unsigned int, unsigned long, unsigned long) UNREACHED }
int irq_set_chip(unsigned int, const struct irq_chip *) UNREACHED return 0; }
void irq_set_chip_and_handler_name(unsigned int, const struct irq_chip *, irq_flow_handler_t, const char *) UNREACHED }
void __irq_set_handler(unsigned int, irq_flow_handler_t, int, const char *) UNREACHED }
void handle_edge_irq(struct irq_desc *) {}
void handle_fasteoi_irq(struct irq_desc *) {}
void irq_chip_ack_parent(struct irq_data *) UNREACHED }
int irq_chip_retrigger_hierarchy(struct irq_data *) UNREACHED return 0; }
struct fwnode_handle *__irq_domain_alloc_fwnode(unsigned int, int, const char *, phys_addr_t *) UNREACHED return nullptr; }
void irq_domain_free_fwnode(struct fwnode_handle *) UNREACHED }
struct irq_domain *irq_domain_instantiate(const struct irq_domain_info *) UNREACHED return nullptr; }
void irq_domain_remove(struct irq_domain *) UNREACHED }
struct irq_domain *irq_find_matching_fwspec(struct irq_fwspec *, enum irq_domain_bus_token) UNREACHED return nullptr; }
int __irq_domain_alloc_irqs(struct irq_domain *, int, unsigned int, int, void *, bool, const struct irq_affinity_desc *) UNREACHED return -1; }
struct irq_desc *__irq_resolve_mapping(struct irq_domain *, irq_hw_number_t, unsigned int *) UNREACHED return nullptr; }
int irq_domain_activate_irq(struct irq_data *, bool) UNREACHED return 0; }
void irq_domain_deactivate_irq(struct irq_data *) UNREACHED }
int irq_domain_alloc_irqs_parent(struct irq_domain *, unsigned int, unsigned int, void *) UNREACHED return 0; }
void irq_domain_free_irqs(unsigned int, unsigned int) UNREACHED }
void irq_domain_free_irqs_parent(struct irq_domain *, unsigned int, unsigned int) UNREACHED }
void irq_domain_free_irqs_top(struct irq_domain *, unsigned int, unsigned int) UNREACHED }
struct irq_data *irq_domain_get_irq_data(struct irq_domain *, unsigned int) UNREACHED return nullptr; }

u32 boot_cpu_apic_version;
int smp_found_config;
int disable_apic;
int apic_print_level;
struct irq_domain *x86_vector_domain;
struct clock_event_device *global_clock_event;
struct legacy_pic *legacy_pic = &null_legacy_pic;
struct legacy_pic null_legacy_pic;
struct irq_chip no_irq_chip;
struct resource iomem_resource;
struct x86_apic_ops x86_apic_ops = { native_io_apic_read, nullptr };
struct x86_init_ops x86_init;
struct cpuinfo_x86 boot_cpu_data;
volatile unsigned long jiffies;
bool boot_cpu_has(unsigned int) { return false; }
bool x86_irq_remapping_enabled(void) { return false; }
unsigned char rtc_cmos_read(unsigned char) UNREACHED return 0; }
void rtc_cmos_write(unsigned char, unsigned char) UNREACHED }
struct fwnode_handle *of_fwnode_handle(struct device_node *) UNREACHED return nullptr; }
void disconnect_bsp_APIC(int) UNREACHED }
void apic_ack_irq(struct irq_data *) { apic_eois++; }
struct irq_cfg *irq_cfg(unsigned int) UNREACHED return nullptr; }
void init_irq_alloc_info(struct irq_alloc_info *info, const struct cpumask *) { memset(info, 0, sizeof(*info)); }
void copy_irq_alloc_info(struct irq_alloc_info *dst, struct irq_alloc_info *src)
{
	if (src)
		*dst = *src;
	else
		memset(dst, 0, sizeof(*dst));
}
void *__memblock_alloc_or_panic(phys_addr_t, phys_addr_t, const char *) UNREACHED return nullptr; }
int insert_resource(struct resource *, struct resource *) UNREACHED return 0; }
int release_resource(struct resource *) { return 0; }

namespace {

struct ioapic_domain_cfg cfg = { IOAPIC_DOMAIN_STRICT, nullptr, nullptr };

class IoApic : public ::testing::Test {
protected:
	void SetUp() override
	{
		m = Model();
		log_text.clear();
		memset(tmr, 0, sizeof(tmr));
		apic_eois = 0;
		moves = 0;
		atomic_set(&irq_mis_count, 0);
		mp_irq_entries = 0;
		bitmap_zero(mp_bus_not_pci, MAX_MP_BUSSES);
		skip_ioapic_setup = 0;
	}

	void TearDown() override
	{
		// Forget every registered chip.
		for (int i = nr_ioapics - 1; i >= 0; i--)
			mp_unregister_ioapic(mp_gsi_base[i]);
	}

	int reg(int id, u32 addr, u32 gsi_base)
	{
		int r = mp_register_ioapic(id, addr, gsi_base, &cfg);
		if (r == 0)
			mp_gsi_base[nr_ioapics - 1] = gsi_base;
		return r;
	}

	void clear_log()
	{
		m.writes.clear();
		m.eois.clear();
		m.reads.clear();
		log_text.clear();
	}

	u32 mp_gsi_base[8] = {};
};

TEST_F(IoApic, RegistrationRefusesBadChipsAndOverlaps)
{
	ASSERT_EQ(reg(0, 0xfec00000, 0), 0);
	EXPECT_EQ(log_text, "IOAPIC[0]: apic_id 0, version 32, address 0xfec00000, GSI 0-23\n");
	EXPECT_EQ(nr_ioapics, 1);

	struct {
		const char *what;
		u32 addr, gsi_base;
		bool all_ones;
		int err;
		const char *msg;
	} cases[] = {
		{ "zero address", 0, 100, false, -EINVAL, "Bogus (zero) I/O APIC address found, skipping!\n" },
		{ "same address", 0xfec00000, 100, false, -EEXIST, "address 0xfec00000 conflicts with IOAPIC0\n" },
		{ "all ones", 0xfec01000, 100, true, -ENODEV,
		  "I/O APIC 0xfec01000 registers return all ones, skipping!\n" },
		{ "overlapping GSIs", 0xfec01000, 20, false, -ENOSPC,
		  "GSI range [20-43] for new IOAPIC conflicts with GSI[0-23]\n" },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		clear_log();
		m.chip[1].all_ones = c.all_ones;
		EXPECT_EQ(reg(1, c.addr, c.gsi_base), c.err);
		EXPECT_EQ(log_text, c.msg);
		EXPECT_EQ(nr_ioapics, 1);
		m.chip[1].all_ones = false;
	}
	// The refused range stays unclaimed: GSI 30 belongs to nobody.
	clear_log();
	EXPECT_EQ(mp_find_ioapic(30), -1);
	EXPECT_EQ(log_text, "ERROR: Unable to locate IOAPIC for GSI 30\n");
	EXPECT_FALSE(mp_ioapic_registered(20));
}

TEST_F(IoApic, SecondChipGetsItsRangeAndAUniqueId)
{
	m.chip[1].version = 0x11;
	m.chip[1].pins = 8;
	m.chip[1].id_reg = 0; // the chip also claims ID 0
	ASSERT_EQ(reg(0, 0xfec00000, 0), 0);
	ASSERT_EQ(reg(0, 0xfec01000, 24), 0);

	EXPECT_EQ(mpc_ioapic_id(0), 0);
	EXPECT_EQ(mpc_ioapic_id(1), 1);
	// The new ID is written into the chip's ID register (bits 24-31).
	EXPECT_EQ(m.chip[1].id_reg >> 24, 1u);

	EXPECT_EQ(mp_find_ioapic(23), 0);
	EXPECT_EQ(mp_find_ioapic(24), 1);
	EXPECT_EQ(mp_find_ioapic(31), 1);
	EXPECT_EQ(mp_find_ioapic_pin(1, 29), 5);
	EXPECT_EQ(arch_dynirq_lower_bound(1), 32u);

	// A chip whose own register holds a free ID keeps that one.
	m.chip[2].id_reg = 7u << 24;
	ASSERT_EQ(reg(0, 0xfec02000, 32), 0);
	EXPECT_EQ(mpc_ioapic_id(2), 7);
}

// One interrupt on one pin, as the domain sets it up.
struct PinIrq {
	struct irq_common_data common = {};
	struct irq_data data = {};
	struct mp_chip_data chip = {};
	struct irq_pin_list pin = {};

	PinIrq(int apic, int p, u8 vector)
	{
		INIT_LIST_HEAD(&chip.irq_2_pin);
		pin.apic = apic;
		pin.pin = p;
		list_add_tail(&pin.list, &chip.irq_2_pin);
		chip.entry.vector = vector;
		chip.entry.is_level = 1;
		chip.is_level = true;
		data.common = &common;
		data.chip = &ioapic_chip;
		data.chip_data = &chip;
		m.chip[apic].entry[p] = chip.entry.w1 | (u64(chip.entry.w2) << 32);
	}
};

TEST_F(IoApic, LevelAckWithClearTmrEndsThePinAtTheIoApic)
{
	for (u32 version : { 0x11u, 0x20u }) {
		SCOPED_TRACE(version);
		m = Model();
		m.chip[0].version = version;
		ASSERT_EQ(reg(0, 0xfec00000, 0), 0);
		PinIrq irq(0, 9, 0x41);
		test_cfg.vector = 0x41;
		m.chip[0].entry[9] |= IRR;
		clear_log();
		apic_eois = 0;
		atomic_set(&irq_mis_count, 0);

		// TMR bit of 0x41 clear: the interrupt came as edge.
		ioapic_chip.irq_eoi(&irq.data);
		EXPECT_EQ(apic_eois, 1);
		EXPECT_EQ(atomic_read(&irq_mis_count), 1);
		EXPECT_FALSE(m.chip[0].entry[9] & IRR);
		if (version >= 0x20) {
			EXPECT_EQ(m.eois, (std::vector<std::pair<unsigned int, unsigned int>>{ { 0, 0x41 } }));
			EXPECT_TRUE(m.writes.empty());
		} else {
			// Edge and masked, then the saved entry again (high word first).
			ASSERT_EQ(m.writes.size(), 4u);
			EXPECT_EQ(m.writes[1].reg, 0x10 + 2 * 9u);
			EXPECT_EQ(m.writes[1].value & (LEVEL | MASKED), MASKED);
			EXPECT_EQ(m.writes[3].value & LEVEL, LEVEL);
			EXPECT_TRUE(m.eois.empty());
		}
		// The entry ends as it was (level, unmasked).
		EXPECT_EQ(m.chip[0].entry[9] & (LEVEL | MASKED | 0xff), LEVEL | 0x41);

		// TMR bit set: the local EOI reached the I/O APIC, nothing more.
		tmr[0x41 / 32] = 1u << (0x41 % 32);
		m.chip[0].entry[9] |= IRR;
		clear_log();
		ioapic_chip.irq_eoi(&irq.data);
		EXPECT_EQ(atomic_read(&irq_mis_count), 1);
		EXPECT_TRUE(m.eois.empty());
		EXPECT_TRUE(m.writes.empty());
		tmr[0x41 / 32] = 0;
		TearDown();
	}
}

TEST_F(IoApic, PendingMoveWaitsForRemoteIrr)
{
	ASSERT_EQ(reg(0, 0xfec00000, 0), 0);
	PinIrq irq(0, 4, 0x50);
	test_cfg.vector = 0x50;
	tmr[0x50 / 32] = 1u << (0x50 % 32);
	irq.common.state_use_accessors = IRQD_SETAFFINITY_PENDING;

	// Remote IRR still set (no pin EOI needed by TMR): no move, but the
	// interrupt is unmasked again.
	m.chip[0].entry[4] |= IRR;
	ioapic_chip.irq_eoi(&irq.data);
	EXPECT_EQ(moves, 0);
	EXPECT_FALSE(m.chip[0].entry[4] & MASKED);

	m.chip[0].entry[4] &= ~IRR;
	ioapic_chip.irq_eoi(&irq.data);
	EXPECT_EQ(moves, 1);
	EXPECT_FALSE(m.chip[0].entry[4] & MASKED);

	// The core has it masked: it stays masked.
	ioapic_chip.irq_mask(&irq.data);
	irq.common.state_use_accessors |= IRQD_IRQ_MASKED;
	ioapic_chip.irq_eoi(&irq.data);
	EXPECT_EQ(moves, 2);
	EXPECT_TRUE(m.chip[0].entry[4] & MASKED);
}

TEST_F(IoApic, MaskFlushesUnmaskDoesNot)
{
	ASSERT_EQ(reg(0, 0xfec00000, 0), 0);
	PinIrq irq(0, 3, 0x33);
	clear_log();
	ioapic_chip.irq_mask(&irq.data);
	EXPECT_EQ(m.writes, (std::vector<RegWrite>{ { 0, 0x16, u32(MASKED | LEVEL | 0x33) } }));
	EXPECT_EQ(m.reads, (std::vector<std::pair<unsigned int, unsigned int>>{ { 0, 0 } }));
	clear_log();
	ioapic_chip.irq_unmask(&irq.data);
	EXPECT_EQ(m.writes, (std::vector<RegWrite>{ { 0, 0x16, u32(LEVEL | 0x33) } }));
	EXPECT_TRUE(m.reads.empty());

	bool active;
	m.chip[0].entry[3] |= IRR;
	EXPECT_EQ(ioapic_chip.irq_get_irqchip_state(&irq.data, IRQCHIP_STATE_ACTIVE, &active), 0);
	EXPECT_TRUE(active);
	EXPECT_EQ(ioapic_chip.irq_get_irqchip_state(&irq.data, IRQCHIP_STATE_PENDING, &active), -EINVAL);
}

TEST_F(IoApic, ActivationConvertsTheParentsMessageToEveryPin)
{
	ASSERT_EQ(reg(0, 0xfec00000, 0), 0);
	PinIrq irq(0, 10, 0);
	struct irq_pin_list second = {};
	second.apic = 0;
	second.pin = 11;
	list_add_tail(&second.list, &irq.chip.irq_2_pin);
	irq.chip.entry.masked = 1;

	struct {
		u32 address_lo, data;
		u64 entry_bits;
	} cases[] = {
		// Physical destination 5, vector 0x45, fixed.
		{ 0xfee00000 | (5 << 12), 0x45, (5ull << 56) | 0x45 },
		// Logical destination, destination ID bits 8-14 in address bits 5-11.
		{ 0xfee00000 | (0x12 << 12) | (0x3 << 5) | (1 << 2), 0x0151,
		  (0x12ull << 56) | (0x3ull << 49) | (1 << 11) | (1 << 8) | 0x51 },
	};
	for (auto &c : cases) {
		parent_msg = { c.address_lo, 0, c.data };
		EXPECT_EQ(mp_ioapic_irqdomain_ops.activate(nullptr, &irq.data, false), 0);
		u64 want = c.entry_bits | LEVEL | MASKED;
		EXPECT_EQ(m.chip[0].entry[10], want);
		EXPECT_EQ(m.chip[0].entry[11], want);
	}
}

TEST_F(IoApic, WriteEntryHighWordFirstMaskEntryLowWordFirst)
{
	ASSERT_EQ(reg(0, 0xfec00000, 0), 0);
	struct IO_APIC_route_entry e = {};
	e.vector = 0x31;
	e.destid_0_7 = 3;
	clear_log();
	ioapic_write_entry(0, 1, e);
	EXPECT_EQ(m.writes, (std::vector<RegWrite>{ { 0, 0x13, 3u << 24 }, { 0, 0x12, 0x31 } }));
	clear_log();
	ioapic_mask_entry(0, 1);
	EXPECT_EQ(m.writes, (std::vector<RegWrite>{ { 0, 0x12, 0x10000 }, { 0, 0x13, 0 } }));
}

TEST_F(IoApic, ClearPinEndsRemoteIrrAndLeavesSmiPins)
{
	ASSERT_EQ(reg(0, 0xfec00000, 0), 0);
	// An SMI pin belongs to the firmware.
	m.chip[0].entry[5] = (2ull << 8) | 0x77;
	// An edge entry with remote IRR set: made level and ended first.
	m.chip[0].entry[6] = 0x48 | IRR;
	clear_log();
	clear_IO_APIC_pin(0, 5);
	clear_IO_APIC_pin(0, 6);
	EXPECT_EQ(m.chip[0].entry[5], (2ull << 8) | 0x77);
	EXPECT_EQ(m.chip[0].entry[6], MASKED);
	EXPECT_EQ(m.eois, (std::vector<std::pair<unsigned int, unsigned int>>{ { 0, 0x48 } }));
	EXPECT_EQ(log_text, "");

	m.chip[0].stuck_irr = true;
	m.chip[0].entry[7] = 0x49 | IRR | LEVEL;
	clear_IO_APIC_pin(0, 7);
	EXPECT_EQ(log_text, "Unable to reset IRR for apic: 0, pin :7\n");
}

TEST_F(IoApic, SavedEntriesMaskAndRestore)
{
	ASSERT_EQ(reg(0, 0xfec00000, 0), 0);
	EXPECT_EQ(save_ioapic_entries(), -ENOMEM); // no save area yet
	alloc_ioapic_saved_registers(0);
	m.chip[0].entry[2] = 0x52;
	m.chip[0].entry[3] = 0x53 | MASKED;
	EXPECT_EQ(save_ioapic_entries(), 0);
	mask_ioapic_entries();
	EXPECT_EQ(m.chip[0].entry[2], 0x52 | MASKED);
	m.chip[0].entry[3] = 0;
	restore_ioapic_entries();
	EXPECT_EQ(m.chip[0].entry[2], 0x52u);
	EXPECT_EQ(m.chip[0].entry[3], 0x53 | MASKED);
}

TEST_F(IoApic, SourceTableGivesTriggerAndPolarity)
{
	ASSERT_EQ(reg(0, 0xfec00000, 0), 0);
	set_bit(0, mp_bus_not_pci); // bus 0 is ISA, bus 1 PCI
	struct {
		u8 bus, pin;
		u16 flags;
		int level, low;
		const char *msg;
	} cases[] = {
		{ 0, 1, 0x0, 0, 0, "" },
		{ 1, 2, 0x0, 1, 1, "" },
		{ 0, 3, 0xd, 1, 0, "" },
		{ 0, 4, 0x7, 0, 1, "" },
		{ 0, 5, 0x8, 1, 0, "IOAPIC: Invalid trigger mode 2 defaulting to level\n" },
		{ 1, 6, 0x6, 0, 1, "IOAPIC: Invalid polarity: 2, defaulting to low\n" },
	};
	for (auto &c : cases) {
		struct mpc_intsrc src = { MP_INTSRC, mp_INT, c.flags, c.bus, c.pin, 0, c.pin };
		mp_save_irq(&src);
	}
	for (auto &c : cases) {
		SCOPED_TRACE(c.pin);
		int level = -1, low = -1;
		log_text.clear();
		EXPECT_EQ(acpi_get_override_irq(c.pin, &level, &low), 0);
		EXPECT_EQ(level, c.level);
		EXPECT_EQ(low, c.low);
		EXPECT_EQ(log_text, c.msg);
	}
	// No source entry, no I/O APIC, or support off: -1 with outputs zeroed.
	int level = -1, low = -1;
	EXPECT_EQ(acpi_get_override_irq(9, &level, &low), -1);
	EXPECT_EQ(level, 0);
	EXPECT_EQ(low, 0);
	skip_ioapic_setup = 1;
	EXPECT_EQ(acpi_get_override_irq(1, &level, &low), -1);
}

TEST_F(IoApic, SourceTableIgnoresExactDuplicates)
{
	struct mpc_intsrc a = { MP_INTSRC, mp_INT, 0xf, 0, 9, 2, 9 };
	struct mpc_intsrc b = a;
	b.irqflag = 0xd;
	mp_save_irq(&a);
	mp_save_irq(&a);
	mp_save_irq(&b);
	EXPECT_EQ(mp_irq_entries, 2);
}

} // namespace
