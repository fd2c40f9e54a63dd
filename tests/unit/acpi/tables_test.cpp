// The table layer on the tables of QEMU's pc and q35 machines under SeaBIOS
// (root pointer in the BIOS area, RSDT) and OVMF (root pointer from the boot
// loader, XSDT), and on crafted tables: where the root pointer comes from,
// RSDT/XSDT choice, refused tables, the entry walker's stops, the MADT
// report. Every table ends at a guard page.
#include <gtest/gtest.h>

#include <cstring>

#include "fw_mem.h"

#include <asm/acpi.h>
#include <vorex/acpi.h>
#include <vorex/errno.h>
#include <vorex/memblock.h>

// What the layer calls outside itself.
static u64 boot_rsdp;
static u64 set_rsdp;
static std::vector<std::pair<u64, u64>> reserved;

void *fw_map(u64 phys, u64 size);
void fw_unmap(void *p, u64 size);

void *__acpi_map_table(unsigned long phys, unsigned long size) { return fw_map(phys, size); }
void __acpi_unmap_table(void *map, unsigned long size) { fw_unmap(map, size); }
u64 acpi_arch_get_root_pointer(void) { return boot_rsdp; }
void acpi_arch_set_root_pointer(u64 addr) { set_rsdp = addr; }
int __memblock_reserve(phys_addr_t base, phys_addr_t size, int nid, enum memblock_flags flags)
{
	reserved.push_back({ base, size });
	return 0;
}
int acpi_disabled;

namespace {

std::string fixture(const char *name)
{
	return std::string(VOREX_ACPI_FIXTURES) + "/" + name;
}

class Tables : public ::testing::Test {
protected:
	void SetUp() override
	{
		fw::reset();
		klog.clear();
		boot_rsdp = set_rsdp = 0;
		acpi_rsdp = 0;
		acpi_disabled = 0;
		acpi_gbl_do_not_use_xsdt = false;
		reserved.clear();
	}
	void TearDown() override
	{
		EXPECT_EQ(fw::live_maps(), 0) << "a boot-time mapping was not given back";
	}

	static bool has(const char *sig)
	{
		struct acpi_table_header *t;
		if (ACPI_FAILURE(acpi_get_table(sig, 1, &t)))
			return false;
		acpi_put_table(t);
		return true;
	}

	// A machine of crafted tables: RSDP (rev 2, both roots) in the BIOS
	// area, RSDT and XSDT listing the given tables at 0x100000 + 0x1000 * i.
	void machine(const std::vector<std::vector<u8>> &tables, bool both_roots = true)
	{
		std::vector<u32> a32;
		std::vector<u64> a64;
		for (size_t i = 0; i < tables.size(); i++) {
			u64 pa = 0x100000 + 0x1000 * i;
			fw::put(pa, tables[i]);
			a32.push_back(pa);
			a64.push_back(pa);
		}
		fw::put(0x80000, fw::rsdt(a32));
		fw::put(0x90000, fw::xsdt(a64));
		fw::put_zero(0xe0000, 0x20000);
		auto r = fw::rsdp(both_roots ? 2 : 0, 0x80000, 0x90000);
		memcpy(fw::host(0xf0010), r.data(), r.size());
	}
};

struct machine_case {
	const char *file;
	bool from_boot_params; // OVMF: the EFI stub records the root pointer
	bool mcfg;
	u8 fadt_revision;
};

class RealTables : public Tables, public ::testing::WithParamInterface<machine_case> {};

TEST_P(RealTables, FoundAndChecked)
{
	const machine_case &c = GetParam();
	u64 rsdp = fw::load_fixture(fixture(c.file));
	if (c.from_boot_params)
		boot_rsdp = rsdp;

	ASSERT_EQ(acpi_os_get_root_pointer(), rsdp);
	ASSERT_EQ(acpi_locate_initial_tables(), 0);
	EXPECT_EQ(klog, "") << "real tables give no warning";
	EXPECT_TRUE(has(ACPI_SIG_FADT));
	EXPECT_TRUE(has(ACPI_SIG_MADT));
	EXPECT_TRUE(has(ACPI_SIG_HPET));
	EXPECT_EQ(has(ACPI_SIG_MCFG), c.mcfg);
	EXPECT_FALSE(has("SSDT"));
	EXPECT_EQ(acpi_gbl_FADT.header.revision, c.fadt_revision);
	EXPECT_EQ(acpi_gbl_FADT.sci_interrupt, 9);
	EXPECT_FALSE(acpi_gbl_reduced_hardware);

	// Every listed table is kept away from the boot allocator.
	acpi_reserve_initial_tables();
	EXPECT_EQ(reserved.size(), acpi_table_count());

	// The MADT of a one-CPU machine: one local APIC, one I/O APIC, the
	// ISA overrides, one local APIC NMI; the walk reports the NMI and the
	// overrides.
	struct acpi_subtable_proc p[5] = {};
	int types[5] = { ACPI_MADT_TYPE_LOCAL_APIC, ACPI_MADT_TYPE_IO_APIC, ACPI_MADT_TYPE_INTERRUPT_OVERRIDE,
			 ACPI_MADT_TYPE_LOCAL_APIC_NMI, ACPI_MADT_TYPE_LOCAL_X2APIC };
	for (int i = 0; i < 5; i++) {
		p[i].id = types[i];
		p[i].handler = [](union acpi_subtable_headers *h, const unsigned long end) {
			acpi_table_print_madt_entry(&h->common);
			return 0;
		};
	}
	int n = acpi_table_parse_entries_array(ACPI_SIG_MADT, sizeof(struct acpi_table_madt), p, 5, 0);
	EXPECT_EQ(n, 1 + 1 + 5 + 1);
	EXPECT_EQ(p[0].count, 1);
	EXPECT_EQ(p[1].count, 1);
	EXPECT_EQ(p[2].count, 5);
	EXPECT_EQ(p[3].count, 1);
	EXPECT_EQ(p[4].count, 0);
	EXPECT_NE(klog.find("ACPI: INT_SRC_OVR (bus 0 bus_irq 0 global_irq 2 dfl dfl)\n"), std::string::npos) << klog;
	EXPECT_NE(klog.find("ACPI: INT_SRC_OVR (bus 0 bus_irq 9 global_irq 9 high level)\n"), std::string::npos) << klog;
	EXPECT_NE(klog.find("ACPI: LAPIC_NMI (acpi_id[0xff] dfl dfl lint[0x1])\n"), std::string::npos) << klog;
	EXPECT_EQ(klog_count("ACPI: INT_SRC_OVR"), 5);

	// At most max_entries entries are handed out.
	EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_INTERRUPT_OVERRIDE,
					[](union acpi_subtable_headers *, const unsigned long) { return 0; }, 2),
		  2);
}

INSTANTIATE_TEST_SUITE_P(Qemu, RealTables,
			 ::testing::Values(machine_case{ "pc-seabios.fw", false, false, 1 },
					   machine_case{ "q35-seabios.fw", false, true, 3 },
					   machine_case{ "pc-ovmf.fw", true, false, 1 },
					   machine_case{ "q35-ovmf.fw", true, true, 3 }),
			 [](const auto &info) {
				 std::string s = info.param.file;
				 s = s.substr(0, s.find('.'));
				 s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
				 return s;
			 });

// OVMF lists the tables twice: the XSDT is read, unless "acpi=rsdt" asks
// for the RSDT; which one is read shows when it is broken.
TEST_F(Tables, XsdtOrRsdt)
{
	u64 rsdp = fw::load_fixture(fixture("q35-ovmf.fw"));
	boot_rsdp = rsdp;
	u32 xsdt_pa;
	memcpy(&xsdt_pa, fw::host(rsdp + 24), 4);
	fw::host(xsdt_pa + 40)[0] ^= 0xff; // an entry changed: bad checksum

	ASSERT_NE(acpi_locate_initial_tables(), 0);
	EXPECT_EQ(klog, "ACPI: XSDT table at 0xf77d0e8 refused: bad checksum\n");

	klog.clear();
	acpi_gbl_do_not_use_xsdt = true;
	ASSERT_EQ(acpi_locate_initial_tables(), 0);
	EXPECT_EQ(klog, "");
	EXPECT_TRUE(has(ACPI_SIG_MADT));
}

// Below revision 2 there is no XSDT to read.
TEST_F(Tables, RevisionZeroUsesRsdt)
{
	machine({ fw::table("APIC", 1, std::vector<u8>(8)) }, false);
	ASSERT_EQ(acpi_locate_initial_tables(), 0);
	EXPECT_TRUE(has(ACPI_SIG_MADT));
}

// "acpi_rsdp" is checked before it is used; a bad one is passed over for
// the boot loader's, then for the low-memory search.
TEST_F(Tables, RootPointerSources)
{
	machine({});
	auto second = fw::rsdp(2, 0x80000, 0x90000);
	fw::put(0x200000, second);

	acpi_rsdp = 0x200000;
	EXPECT_EQ(acpi_os_get_root_pointer(), 0x200000u);
	EXPECT_EQ(set_rsdp, 0x200000u) << "the platform learns the command line's choice";

	fw::host(0x200000)[9] ^= 1; // OEM ID changed: the checksum no longer fits
	EXPECT_EQ(acpi_os_get_root_pointer(), 0xf0010u);
	EXPECT_EQ(klog, "ACPI: OSL: acpi_rsdp=0x200000 holds no valid root pointer, ignored\n");

	klog.clear();
	acpi_rsdp = 0x12345000; // nothing there at all
	boot_rsdp = 0xf0010;
	EXPECT_EQ(acpi_os_get_root_pointer(), 0xf0010u);
	EXPECT_EQ(klog_count("ignored"), 1);

	// The extended checksum of a revision 2 pointer counts too.
	fw::host(0xf0010 + 33)[0] ^= 1;
	klog.clear();
	acpi_rsdp = 0;
	EXPECT_EQ(acpi_os_get_root_pointer(), 0u);
	EXPECT_EQ(klog, "ACPI: OSL: root pointer 0xf0010 from the boot loader is not valid, ignored\n");
}

// The search: the EBDA's first KiB first, then the BIOS area, on 16-byte
// boundaries, skipping a copy with a bad checksum.
TEST_F(Tables, LowMemorySearch)
{
	fw::put_zero(0x400, 0x100);
	fw::put_zero(0x9fc00, 0x400);
	fw::put_zero(0xe0000, 0x20000);
	auto r = fw::rsdp(0, 0x80000, 0);
	auto bad = r;
	bad[9] ^= 1;

	acpi_physical_address pa;
	EXPECT_NE(acpi_find_root_pointer(&pa), AE_OK);
	EXPECT_EQ(pa, 0u);

	memcpy(fw::host(0xe0100), bad.data(), bad.size());
	memcpy(fw::host(0xe0208), r.data(), r.size()); // not on a boundary
	memcpy(fw::host(0xfffe0), r.data(), r.size()); // last paragraphs of the area
	ASSERT_EQ(acpi_find_root_pointer(&pa), AE_OK);
	EXPECT_EQ(pa, 0xfffe0u);

	// The EBDA (segment at 0x40E) is searched first.
	fw::host(0x40e)[0] = 0xc0;
	fw::host(0x40f)[0] = 0x9f;
	memcpy(fw::host(0x9fc00 + 0x3e0), r.data(), r.size());
	ASSERT_EQ(acpi_find_root_pointer(&pa), AE_OK);
	EXPECT_EQ(pa, 0x9ffe0u);
}

// A listed table with a bad checksum, shorter than its header or not
// mappable is refused once, with its signature, address and reason, and is
// never found; the others are.
TEST_F(Tables, RefusedTables)
{
	auto bad_sum = fw::table("HPET", 1, std::vector<u8>(20));
	bad_sum[40] = 7;
	auto short_hdr = fw::table("MCFG", 1, {});
	short_hdr[4] = 20; // length below the header's 36
	auto too_long = fw::table("BOOT", 1, std::vector<u8>(4));
	too_long[4] = 0x80; // runs into the guard page: cannot be mapped
	fw::fix_checksum(too_long);
	auto good = fw::table("APIC", 1, std::vector<u8>(8));
	std::vector<std::vector<u8>> tabs = { bad_sum, short_hdr, too_long, good };
	for (size_t i = 0; i < tabs.size(); i++)
		fw::put(0x100000 + 0x1000 * i, tabs[i]);
	// The XSDT also names an address where there is nothing.
	fw::put(0x90000, fw::xsdt({ 0x100000, 0x101000, 0x102000, 0x103000, 0xdead0000 }));
	fw::put_zero(0xe0000, 0x20000);
	auto r = fw::rsdp(2, 0, 0x90000);
	memcpy(fw::host(0xf0010), r.data(), r.size());

	ASSERT_EQ(acpi_locate_initial_tables(), 0);
	EXPECT_EQ(klog, "ACPI: HPET table at 0x100000 refused: bad checksum\n"
			"ACPI: MCFG table at 0x101000 refused: shorter than its header\n"
			"ACPI: BOOT table at 0x102000 refused: cannot be mapped\n"
			"ACPI: ---- table at 0xdead0000 refused: cannot be mapped\n");
	klog.clear();
	EXPECT_FALSE(has(ACPI_SIG_HPET));
	EXPECT_FALSE(has(ACPI_SIG_MCFG));
	EXPECT_FALSE(has(ACPI_SIG_BOOT));
	EXPECT_TRUE(has(ACPI_SIG_MADT));
	EXPECT_EQ(acpi_table_parse(ACPI_SIG_HPET, [](struct acpi_table_header *) { return 0; }), -ENODEV);
	EXPECT_EQ(klog, "") << "a refused table warns once";

	acpi_reserve_initial_tables();
	ASSERT_EQ(reserved.size(), 1u);
	EXPECT_EQ(reserved[0], std::make_pair(u64(0x103000), u64(44)));
}

TEST_F(Tables, TableParse)
{
	machine({ fw::table("APIC", 1, std::vector<u8>(8)) });
	ASSERT_EQ(acpi_locate_initial_tables(), 0);
	static int calls;
	calls = 0;
	auto h = [](struct acpi_table_header *t) {
		calls++;
		return -1; // the handler's verdict is its own business
	};
	EXPECT_EQ(acpi_table_parse(ACPI_SIG_MADT, h), 0);
	EXPECT_EQ(acpi_table_parse("SRAT", h), -ENODEV);
	EXPECT_EQ(acpi_table_parse(nullptr, h), -EINVAL);
	EXPECT_EQ(acpi_table_parse(ACPI_SIG_MADT, nullptr), -EINVAL);
	acpi_disabled = 1;
	EXPECT_EQ(acpi_table_parse(ACPI_SIG_MADT, h), -ENODEV);
	EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_IO_APIC, nullptr, 0), -ENODEV);
	EXPECT_EQ(calls, 1);
}

// MADT body: local APIC base, flags, then the given entries.
std::vector<u8> madt(const std::vector<std::vector<u8>> &entries)
{
	std::vector<u8> body;
	fw::le(body, 0xfee00000, 4);
	fw::le(body, 1, 4);
	for (auto &e : entries)
		body.insert(body.end(), e.begin(), e.end());
	return fw::table("APIC", 1, body);
}

std::vector<u8> lapic(u8 acpi_id, u8 id)
{
	return { 0, 8, acpi_id, id, 1, 0, 0, 0 };
}

struct walk_case {
	const char *name;
	std::vector<std::vector<u8>> entries;
	int result;
	int handled;
	const char *log;
};

class Walker : public Tables, public ::testing::WithParamInterface<walk_case> {};

// The walk stops with -EINVAL at a zero-length entry (else it would never
// end) and at one that runs past the table (the table ends at a guard
// page, so reading on would fault), after handing out what came before.
TEST_P(Walker, Stops)
{
	const walk_case &c = GetParam();
	machine({ madt(c.entries) });
	ASSERT_EQ(acpi_locate_initial_tables(), 0);
	static int handled;
	handled = 0;
	int r = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC,
				      [](union acpi_subtable_headers *h, const unsigned long end) {
					      auto *p = reinterpret_cast<struct acpi_madt_local_apic *>(h);
					      if (BAD_MADT_ENTRY(p, end))
						      return -EINVAL;
					      handled++;
					      return 0;
				      },
				      0);
	EXPECT_EQ(r, c.result);
	EXPECT_EQ(handled, c.handled);
	EXPECT_EQ(klog, c.log);
}

INSTANTIATE_TEST_SUITE_P(
	Entries, Walker,
	::testing::Values(
		walk_case{ "two", { lapic(0, 0), lapic(1, 1) }, 2, 2, "" },
		walk_case{ "other_types_skipped", { { 1, 12, 0, 0, 0, 0, 0xc0, 0xfe, 0, 0, 0, 0 }, lapic(0, 0) }, 1, 1, "" },
		walk_case{ "zero_length", { lapic(0, 0), { 0, 0, 1, 1, 1, 0, 0, 0 }, lapic(1, 1) }, -EINVAL, 1,
			   "ACPI: [APIC:0x00] Invalid zero length\n" },
		walk_case{ "overrun", { lapic(0, 0), { 2, 40, 0, 0 } }, -EINVAL, 1,
			   "ACPI: [APIC:0x02] entry of 40 bytes runs past the table\n" },
		// A local APIC entry cut to 4 bytes: the handler refuses it.
		walk_case{ "truncated_entry", { lapic(0, 0), { 0, 4, 1, 1 } }, -EINVAL, 1, "" },
		// One stray byte after the last entry is no entry.
		walk_case{ "trailing_byte", { lapic(0, 0), { 0 } }, 1, 1, "" }),
	[](const auto &info) { return std::string(info.param.name); });

// The MADT report: each reported type, reserved override flags, and the
// warning for a type the system does not know.
TEST(MadtReport, Lines)
{
	struct {
		std::vector<u8> e;
		const char *line;
	} cases[] = {
		{ { 2, 10, 0, 0, 2, 0, 0, 0, 0, 0 }, "ACPI: INT_SRC_OVR (bus 0 bus_irq 0 global_irq 2 dfl dfl)\n" },
		{ { 2, 10, 0, 9, 9, 0, 0, 0, 0x0d, 0 }, "ACPI: INT_SRC_OVR (bus 0 bus_irq 9 global_irq 9 high level)\n" },
		{ { 2, 10, 0, 5, 5, 0, 0, 0, 0x17, 0x01 },
		  "ACPI: INT_SRC_OVR (bus 0 bus_irq 5 global_irq 5 low edge)\n"
		  "ACPI: INT_SRC_OVR unexpected reserved flags: 0x110\n" },
		{ { 3, 8, 0x0e, 0, 20, 0, 0, 0 }, "ACPI: NMI_SRC (res level global_irq 20)\n" },
		{ { 4, 6, 0xff, 5, 0, 1 }, "ACPI: LAPIC_NMI (acpi_id[0xff] high edge lint[0x1])\n" },
		{ { 5, 12, 0, 0, 0, 0, 0xe0, 0xfe, 0, 0, 0, 0 }, "ACPI: LAPIC_ADDR_OVR (address[0xfee00000])\n" },
		{ { 8, 16, 3, 0, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0 },
		  "ACPI: PLAT_INT_SRC (low dfl type[0x1] id[0x0002] eid[0x3] iosapic_vector[0x4] global_irq[0x5]\n" },
		{ { 10, 12, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0 }, "ACPI: X2APIC_NMI (uid[0x07] dfl dfl lint[0x0])\n" },
		{ { 0, 8, 0, 0, 1, 0, 0, 0 }, "" },
		{ { 9, 16 }, "" },
		{ { 16, 16 }, "" },
		{ { 13, 4 }, "ACPI: Found unsupported MADT entry (type = 0xd)\n" },
		{ { 0x80, 4 }, "ACPI: Found unsupported MADT entry (type = 0x80)\n" },
	};
	for (auto &c : cases) {
		klog.clear();
		std::vector<u8> e = c.e;
		e.resize(16);
		acpi_table_print_madt_entry(reinterpret_cast<struct acpi_subtable_header *>(e.data()));
		EXPECT_EQ(klog, c.line);
	}
	klog.clear();
	acpi_table_print_madt_entry(nullptr);
	EXPECT_EQ(klog, "");
}

// A FADT of any length: a short ACPI 1.0 one is zero-extended, a long one
// keeps the fields the system knows; revision 5 with bit 20 is
// hardware-reduced.
TEST_F(Tables, FadtAnyLength)
{
	std::vector<u8> body(116 - 36, 0xaa);
	body[46 - 36] = 9;
	body[47 - 36] = 0;
	machine({ fw::table("FACP", 1, body) });
	ASSERT_EQ(acpi_locate_initial_tables(), 0);
	EXPECT_EQ(acpi_gbl_FADT.sci_interrupt, 9);
	EXPECT_EQ(acpi_gbl_FADT.flags, 0xaaaaaaaau);
	EXPECT_EQ(acpi_gbl_FADT.reset_register.address, 0u) << "past the table: zero";
	EXPECT_EQ(acpi_gbl_FADT.xpm_timer_block.address, 0u);
	EXPECT_FALSE(acpi_gbl_reduced_hardware);

	fw::reset();
	std::vector<u8> big(400 - 36, 0);
	big[112 - 36 + 2] = 0x10; // flags bit 20
	big[268 - 36] = 0x42;     // hypervisor ID
	big[399 - 36] = 0x99;     // beyond every layout we know
	machine({ fw::table("FACP", 5, big) });
	ASSERT_EQ(acpi_locate_initial_tables(), 0);
	EXPECT_EQ(acpi_gbl_FADT.header.length, 400u);
	EXPECT_EQ(acpi_gbl_FADT.hypervisor_id, 0x42u);
	EXPECT_TRUE(acpi_gbl_reduced_hardware);
}

} // namespace
