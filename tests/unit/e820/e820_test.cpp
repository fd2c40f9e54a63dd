// The firmware memory map: sanitising against a per-byte model, the map
// from the boot parameters with its extension and the loader-input bounds,
// the fallback to the BIOS sizes, edits, queries, trimming, and what the
// map hands to the boot memory allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "../memblock/mm_fakes.h"

#include <asm/e820.h>
#include <asm/page_types.h>
#include <asm/setup.h>
#include <vorex/errno.h>
#include <vorex/ioport.h>
#include <vorex/memblock.h>

extern "C" {
struct boot_params boot_params;
alignas(4096) char image_area[0x20000];
}
bool pci_use_e820 = true;

// The image and its break area, laid out as the linker script does.
asm(".globl _text\n.set _text, image_area\n"
    ".globl __brk_base\n.set __brk_base, image_area + 0x8000\n"
    ".globl __brk_limit\n.set __brk_limit, image_area + 0x18000\n"
    );

namespace {

struct ent {
	u64 addr, size;
	u32 type;
	bool operator==(const ent &o) const { return addr == o.addr && size == o.size && type == o.type; }
};

std::ostream &operator<<(std::ostream &os, const ent &e)
{
	return os << "{" << std::hex << e.addr << "," << e.size << "," << std::dec << e.type << "}";
}

void set_table(struct e820_table *t, const std::vector<ent> &v)
{
	t->nr_entries = v.size();
	for (size_t i = 0; i < v.size(); i++)
		t->entries[i] = { v[i].addr, v[i].size, static_cast<enum e820_type>(v[i].type) };
}

std::vector<ent> get_table(const struct e820_table *t)
{
	std::vector<ent> v;
	for (u32 i = 0; i < t->nr_entries; i++)
		v.push_back({ t->entries[i].addr, t->entries[i].size, t->entries[i].type });
	return v;
}

void set_boot_map(const std::vector<ent> &v)
{
	boot_params.e820_entries = v.size();
	for (size_t i = 0; i < v.size() && i < E820_MAX_ENTRIES_ZEROPAGE; i++)
		boot_params.e820_table[i] = { v[i].addr, v[i].size, v[i].type };
}

// A setup_data record at a physical address of the host-backed memory.
struct setup_data *put_setup_data(u64 pa, u32 type, u32 len, u64 next)
{
	auto *sd = static_cast<struct setup_data *>(host_phys(pa));
	sd->next = next;
	sd->type = type;
	sd->len = len;
	return sd;
}

class E820 : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_fakes_reset();
		host_phys_init();
		memset(&boot_params, 0, sizeof(boot_params));
		e820_table->nr_entries = 0;
		e820_table_firmware->nr_entries = 0;
		memblock_remove(0, PHYS_ADDR_MAX);
		memblock_phys_free(0, PHYS_ADDR_MAX);
		pci_use_e820 = true;
		phys_base = 0;
	}
};

TEST_F(E820, SanitiseCases)
{
	const u64 TOP = ~0ULL;
	struct {
		const char *what;
		std::vector<ent> in, out;
	} cases[] = {
		{ "sorted, touching equal types merged",
		  { { 0x100000, 0x100000, 1 }, { 0, 0x9fc00, 1 }, { 0x200000, 0x100000, 1 }, { 0xf0000, 0x10000, 2 } },
		  { { 0, 0x9fc00, 1 }, { 0xf0000, 0x10000, 2 }, { 0x100000, 0x200000, 1 } } },
		{ "reserved beats RAM where they overlap",
		  { { 0, 0x10000, 1 }, { 0x8000, 0x10000, 2 } },
		  { { 0, 0x8000, 1 }, { 0x8000, 0x10000, 2 } } },
		{ "of two non-RAM types the larger wins",
		  { { 0, 0x10000, 4 }, { 0x4000, 0x4000, 3 }, { 0x20000, 0x10000, 2 }, { 0x24000, 0x4000, 3 } },
		  { { 0, 0x10000, 4 }, { 0x20000, 0x4000, 2 }, { 0x24000, 0x4000, 3 }, { 0x28000, 0x8000, 2 } } },
		{ "RAM inside reserved disappears",
		  { { 0x1000, 0x1000, 1 }, { 0, 0x10000, 12 } },
		  { { 0, 0x10000, 12 } } },
		{ "empty entries dropped, duplicates collapse",
		  { { 0x5000, 0, 2 }, { 0, 0x1000, 1 }, { 0, 0x1000, 1 }, { TOP, 0, 1 } },
		  { { 0, 0x1000, 1 } } },
		{ "an entry past the top ends at the top",
		  { { TOP - 0xfff, 0x2000, 2 }, { 0, 0x1000, 1 } },
		  { { 0, 0x1000, 1 }, { TOP - 0xfff, 0xfff, 2 } } },
		{ "nothing", {}, {} },
	};
	for (auto &c : cases) {
		set_table(e820_table, c.in);
		EXPECT_EQ(e820__update_table(e820_table), 0);
		EXPECT_EQ(get_table(e820_table), c.out) << c.what;
	}
}

// Random tables against a per-byte model of the winning type.
TEST_F(E820, SanitiseMatchesModel)
{
	const u32 types[] = { 1, 1, 1, 2, 3, 4, 5, 7, 12 };
	constexpr unsigned SPACE = 512;
	std::mt19937 rng(7);
	for (int round = 0; round < 2000; round++) {
		std::vector<ent> in;
		int n = rng() % 40;
		std::vector<int> model(SPACE, -1);
		auto rank = [](u32 t) { return t == 1 ? 0u : t + 1; };
		for (int i = 0; i < n; i++) {
			u64 a = rng() % SPACE, s = rng() % 3 == 0 ? 0 : rng() % (SPACE - a);
			u32 t = types[rng() % 9];
			in.push_back({ a, s, t });
			for (u64 x = a; x < a + s; x++)
				if (model[x] < 0 || rank(t) > rank(model[x]))
					model[x] = t;
		}
		set_table(e820_table, in);
		e820__update_table(e820_table);
		std::vector<int> got(SPACE, -1);
		auto out = get_table(e820_table);
		for (size_t i = 0; i < out.size(); i++) {
			ASSERT_GT(out[i].size, 0u);
			if (i) {
				ASSERT_LE(out[i - 1].addr + out[i - 1].size, out[i].addr) << "round " << round;
				if (out[i - 1].addr + out[i - 1].size == out[i].addr)
					ASSERT_NE(out[i - 1].type, out[i].type) << "round " << round;
			}
			for (u64 x = out[i].addr; x < out[i].addr + out[i].size; x++)
				got[x] = out[i].type;
		}
		ASSERT_EQ(got, model) << "round " << round;
	}
}

TEST_F(E820, MapFromBootParametersWithExtension)
{
	set_boot_map({ { 0x100000, 0x7ee0000, 1 }, { 0, 0x9fc00, 1 }, { 0x9fc00, 0x400, 2 }, { 0xf0000, 0x10000, 2 } });
	// The extension: two more entries, one of them touching RAM.
	boot_params.hdr.setup_data = 0x10000;
	put_setup_data(0x10000, SETUP_PCI, 8, 0x11000);
	struct setup_data *sd = put_setup_data(0x11000, SETUP_E820_EXT, 2 * 20, 0);
	struct boot_e820_entry ext[2] = { { 0x7fe0000, 0x20000, 1 }, { 0xfffc0000, 0x40000, 2 } };
	memcpy(sd->data, ext, sizeof(ext));

	e820__memory_setup();
	std::vector<ent> want = { { 0, 0x9fc00, 1 }, { 0x9fc00, 0x400, 2 }, { 0xf0000, 0x10000, 2 },
				  { 0x100000, 0x7f00000, 1 }, { 0xfffc0000, 0x40000, 2 } };
	EXPECT_EQ(get_table(e820_table), want);
	EXPECT_EQ(get_table(e820_table_firmware), want);
	EXPECT_EQ(host_log, "BIOS-provided physical RAM map:\n"
			    "BIOS-e820: [mem 0x0000000000000000-0x000000000009fbff] usable\n"
			    "BIOS-e820: [mem 0x000000000009fc00-0x000000000009ffff] reserved\n"
			    "BIOS-e820: [mem 0x00000000000f0000-0x00000000000fffff] reserved\n"
			    "BIOS-e820: [mem 0x0000000000100000-0x0000000007ffffff] usable\n"
			    "BIOS-e820: [mem 0x00000000fffc0000-0x00000000ffffffff] reserved\n");
	EXPECT_EQ(e820__end_of_ram_pfn(), 0x8000u);
	EXPECT_EQ(e820__end_of_low_ram_pfn(), 0x8000u);
}

TEST_F(E820, LoaderInputIsBounded)
{
	// A count of 200 reads the 128 entries the block has.
	std::vector<ent> map;
	for (int i = 0; i < 128; i++)
		map.push_back({ 0x100000ull * (i + 1), 0x80000, static_cast<u32>(i % 2 ? 1 : 2) });
	set_boot_map(map);
	boot_params.e820_entries = 200;
	// A setup_data chain that loops on itself, carrying an extension with
	// a huge length.
	boot_params.hdr.setup_data = 0x20000;
	put_setup_data(0x20000, SETUP_E820_EXT, 0xffffffff, 0x20000);

	e820__memory_setup();
	EXPECT_EQ(host_log_count("e820: the boot parameters claim 200 entries, using 128\n"), 1);
	EXPECT_EQ(host_log_count("setup_data: more than 256 records, ignoring the rest\n"), 1);
	EXPECT_EQ(host_log_count("e820: extension of 214748364 entries, 896 fit\n"), 1);
	EXPECT_LE(e820_table->nr_entries, static_cast<u32>(E820_MAX_ENTRIES));

	// A record at the very top of the address space ends the walk.
	SetUp();
	set_boot_map({ { 0, 0x9fc00, 1 }, { 0x100000, 0x100000, 1 } });
	boot_params.hdr.setup_data = ~0ULL - 8;
	e820__memory_setup();
	EXPECT_EQ(host_log_count("runs past the end of memory"), 1);
	EXPECT_EQ(e820_table->nr_entries, 2u);
}

TEST_F(E820, FallbackToBiosSizes)
{
	// No map at all: the larger of the two BIOS counts (KiB above 1 MiB).
	boot_params.alt_mem_k = 0x10000;
	boot_params.screen_info.ext_mem_k = 0x3c00;
	e820__memory_setup();
	EXPECT_EQ(get_table(e820_table), (std::vector<ent>{ { 0, LOWMEMSIZE, 1 }, { 0x100000, 0x4000000, 1 } }));
	EXPECT_EQ(host_log_count("BIOS-e801: [mem 0x0000000000100000-0x00000000040fffff] usable\n"), 1);

	// A map with no RAM counts as no map.
	SetUp();
	set_boot_map({ { 0, 0x100000, 2 } });
	boot_params.screen_info.ext_mem_k = 0x3c00;
	e820__memory_setup();
	EXPECT_EQ(get_table(e820_table), (std::vector<ent>{ { 0, LOWMEMSIZE, 1 }, { 0x100000, 0xf00000, 1 } }));
	EXPECT_EQ(host_log_count("BIOS-88: "), 2);

	// Nothing above 1 MiB: a clear stop.
	SetUp();
	set_boot_map({ { 0, 0x9fc00, 1 } });
	try {
		e820__memory_setup();
		FAIL() << "no panic";
	} catch (const host_panic &p) {
		EXPECT_EQ(p.msg, "e820: no RAM above 1 MiB in the firmware memory map or the BIOS memory sizes\n");
	}
}

TEST_F(E820, RangeEditsAndQueries)
{
	set_boot_map({ { 0, 0x9f000, 1 }, { 0x100000, 0xf00000, 1 }, { 0x1000000, 0x100000, 3 } });
	e820__memory_setup();

	// Retyping a range inside an entry splits it in three.
	EXPECT_EQ(e820__range_update(0x200000, 0x100000, E820_TYPE_RAM, E820_TYPE_RESERVED), 0x100000u);
	// Partly overlapping, and a range of another type is left alone.
	EXPECT_EQ(e820__range_update(0xf00000, 0x200000, E820_TYPE_RAM, E820_TYPE_RESERVED), 0x100000u);
	host_log.clear();
	e820__update_table_print();
	EXPECT_EQ(host_log, "modified physical RAM map:\n"
			    "modified: [mem 0x0000000000000000-0x000000000009efff] usable\n"
			    "modified: [mem 0x0000000000100000-0x00000000001fffff] usable\n"
			    "modified: [mem 0x0000000000200000-0x00000000002fffff] reserved\n"
			    "modified: [mem 0x0000000000300000-0x0000000000efffff] usable\n"
			    "modified: [mem 0x0000000000f00000-0x0000000000ffffff] reserved\n"
			    "modified: [mem 0x0000000001000000-0x00000000010fffff] ACPI data\n");

	// The current table changed, the firmware copy did not.
	EXPECT_TRUE(e820__mapped_any(0x250000, 0x250001, E820_TYPE_RESERVED));
	EXPECT_FALSE(e820__mapped_raw_any(0x250000, 0x250001, E820_TYPE_RESERVED));
	EXPECT_TRUE(e820__mapped_raw_any(0x250000, 0x250001, E820_TYPE_RAM));
	EXPECT_FALSE(e820__mapped_any(0x9f000, 0x100000, static_cast<enum e820_type>(0)));
	EXPECT_TRUE(e820__mapped_any(0x9e000, 0x100000, static_cast<enum e820_type>(0)));

	// Covered by two adjacent entries: the type of the one completing it.
	EXPECT_EQ(e820__get_entry_type(0x1f0000, 0x210000), E820_TYPE_RESERVED);
	EXPECT_EQ(e820__get_entry_type(0x300000, 0x400000), E820_TYPE_RAM);
	EXPECT_EQ(e820__get_entry_type(0x90000, 0x110000), -EINVAL);
	EXPECT_TRUE(e820__mapped_all(0x200000, 0x300000, E820_TYPE_RESERVED));
	EXPECT_FALSE(e820__mapped_all(0x200000, 0x300001, E820_TYPE_RESERVED));

	// Removing: only from entries of the type, when asked.
	EXPECT_EQ(e820__range_remove(0xff0000, 0x20000, E820_TYPE_ACPI, true), 0x10000u);
	EXPECT_EQ(e820__range_remove(0x50000, 0x10000, E820_TYPE_RAM, false), 0x10000u);
	e820__update_table(e820_table);
	EXPECT_FALSE(e820__mapped_any(0x50000, 0x60000, static_cast<enum e820_type>(0)));
	EXPECT_TRUE(e820__mapped_any(0xff0000, 0x1000000, E820_TYPE_RESERVED));
	EXPECT_FALSE(e820__mapped_any(0x1000000, 0x1010000, static_cast<enum e820_type>(0)));

	// Adding above 4 GiB moves the RAM end but not the low RAM end.
	e820__range_add(0x100000000ull, 0x40000000, E820_TYPE_RAM);
	e820__update_table(e820_table);
	EXPECT_EQ(e820__end_of_ram_pfn(), 0x140000u);
	EXPECT_EQ(e820__end_of_low_ram_pfn(), 0xf00u);
	e820__range_add(0xc0000000ull, 0x40000000, E820_TYPE_RAM);
	EXPECT_EQ(e820__end_of_low_ram_pfn(), 0x100000u);
}

TEST_F(E820, ResourceTrimming)
{
	struct {
		u64 start, end, want_start, want_end;
	} cases[] = {
		{ 0xF0000000, 0xFFFFFFFF, 0xF0000000, 0xFFDFFFFF },
		{ 0xFFF00000, 0x1FFFFFFFF, 0x100000000, 0x1FFFFFFFF },
		{ 0x80000000, 0x8FFFFFFF, 0x80000000, 0x8FFFFFFF },
	};
	for (auto &c : cases) {
		struct resource r = { c.start, c.end, "window", IORESOURCE_MEM };
		arch_remove_reservations(&r);
		EXPECT_EQ(r.start, c.want_start);
		EXPECT_EQ(r.end, c.want_end);
	}

	// Map entries clip too, keeping the larger side, with a report.
	set_boot_map({ { 0, 0x9f000, 1 }, { 0x100000, 0x7f00000, 1 }, { 0xe0000000, 0x10000000, 2 } });
	e820__memory_setup();
	host_log.clear();
	struct resource r = { 0xc0000000, 0xe7ffffff, "window", IORESOURCE_MEM };
	arch_remove_reservations(&r);
	EXPECT_EQ(r.start, 0xc0000000u);
	EXPECT_EQ(r.end, 0xdfffffffu);
	EXPECT_EQ(host_log, "resource: avoiding allocation from e820 entry [mem 0xe0000000-0xefffffff]\n"
			    "resource: remaining [mem 0x00000000c0000000-0x00000000dfffffff] available\n");

	// Not when PCI does not use the map, and never for I/O ports.
	pci_use_e820 = false;
	r = { 0xc0000000, 0xe7ffffff, "window", IORESOURCE_MEM };
	arch_remove_reservations(&r);
	EXPECT_EQ(r.end, 0xe7ffffffu);
	pci_use_e820 = true;
	r = { 0xFFF00000, 0xFFFFFFFF, "ports", IORESOURCE_IO };
	arch_remove_reservations(&r);
	EXPECT_EQ(r.start, 0xFFF00000u);
}

TEST_F(E820, MemoryAndReservationsForTheBootAllocator)
{
	set_boot_map({ { 0x800, 0x9f400, 1 }, { 0x9fc00, 0x400, 2 }, { 0x100000, 0x3f00000, 1 }, { 0x4000000, 0x100000, 3 } });
	// The image at 16 MiB, the RAM disk over a page boundary, one setup_data record.
	phys_base = 0x1000000 - (reinterpret_cast<unsigned long>(_text) - __START_KERNEL_map);
	boot_params.hdr.ramdisk_image = 0x2000800;
	boot_params.hdr.ramdisk_size = 0x1000;
	boot_params.hdr.setup_data = 0x30000;
	put_setup_data(0x30000, SETUP_RNG_SEED, 0x20, 0);

	e820__memory_setup();
	e820__memblock_setup();
	early_reserve_memory();

	// RAM only, trimmed to whole pages.
	ASSERT_EQ(memblock.memory.cnt, 2u);
	EXPECT_EQ(memblock.memory.regions[0].base, 0x1000u);
	EXPECT_EQ(memblock.memory.regions[0].size, 0x9e000u);
	EXPECT_EQ(memblock.memory.regions[1].base, 0x100000u);
	EXPECT_EQ(memblock.memory.regions[1].size, 0x3f00000u);

	ASSERT_EQ(memblock.reserved.cnt, 3u);
	EXPECT_EQ(memblock.reserved.regions[0].base, 0x30000u);
	EXPECT_EQ(memblock.reserved.regions[0].size, 0x30u);
	// The image up to the end of the whole break area (on the host the
	// linker's own _end may lie beyond it).
	EXPECT_EQ(memblock.reserved.regions[1].base, 0x1000000u);
	uintptr_t end = std::max(reinterpret_cast<uintptr_t>(_end), reinterpret_cast<uintptr_t>(__brk_limit));
	EXPECT_EQ(memblock.reserved.regions[1].size, end - reinterpret_cast<uintptr_t>(_text));
	EXPECT_GE(memblock.reserved.regions[1].size, 0x18000u);
	EXPECT_EQ(memblock.reserved.regions[2].base, 0x2000000u);
	EXPECT_EQ(memblock.reserved.regions[2].size, 0x2000u);
}

TEST_F(E820, ExtendBrk)
{
	memset(__brk_base, 0xaa, __brk_limit - __brk_base);
	auto *a = static_cast<char *>(extend_brk(10, 1));
	EXPECT_EQ(a, __brk_base);
	auto *b = static_cast<char *>(extend_brk(0x1000, 0x1000));
	EXPECT_EQ(b, __brk_base + 0x1000);
	EXPECT_EQ(b[0], 0);
	EXPECT_EQ(b[0xfff], 0);
	EXPECT_EQ(a[10], static_cast<char>(0xaa));
	EXPECT_DEATH(extend_brk(8, 3), "kernel BUG");
	EXPECT_DEATH(extend_brk(8, 0), "kernel BUG");
	EXPECT_DEATH(extend_brk(0x10000, 8), "kernel BUG");
	// The last byte of the area can be had.
	auto *c = static_cast<char *>(extend_brk(__brk_limit - (__brk_base + 0x2000), 0x1000));
	EXPECT_EQ(c, __brk_base + 0x2000);
	EXPECT_DEATH(extend_brk(1, 1), "kernel BUG");
}

} // namespace

TEST_F(E820, RangesInTheIoMemoryTree)
{
	set_boot_map({ { 0x0, 0x9fc00, 1 }, { 0x9fc00, 0x400, 2 }, { 0xf0000, 0x10000, 2 }, { 0x100000, 0x2f00000, 1 },
		       { 0x3000000, 0x10000, 3 }, { 0xfec00000, 0x1000, 2 } });
	e820__memory_setup();
	e820__memblock_setup();
	iomem_resource.child = nullptr;

	struct want {
		u64 start, end;
		const char *name;
		unsigned long flags, desc;
	};
	auto tree = [] {
		std::vector<want> got;
		for (struct resource *p = iomem_resource.child; p; p = p->sibling)
			got.push_back({ p->start, p->end, p->name, p->flags, p->desc });
		return got;
	};
	auto check = [&](const std::vector<want> &w) {
		std::vector<want> got = tree();
		ASSERT_EQ(got.size(), w.size());
		for (size_t i = 0; i < w.size(); i++) {
			EXPECT_EQ(got[i].start, w[i].start) << i;
			EXPECT_EQ(got[i].end, w[i].end) << i;
			EXPECT_STREQ(got[i].name, w[i].name) << i;
			EXPECT_EQ(got[i].flags, w[i].flags) << i;
			EXPECT_EQ(got[i].desc, w[i].desc) << i;
		}
	};
	const unsigned long BUSY = IORESOURCE_BUSY, RAM = IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY;

	// RAM-like ranges and everything below 1 MiB are claimed at once.
	e820__reserve_resources();
	std::vector<want> early = {
		{ 0x0, 0x9fbff, "System RAM", RAM, IORES_DESC_NONE },
		{ 0x9fc00, 0x9ffff, "Reserved", IORESOURCE_MEM | BUSY, IORES_DESC_RESERVED },
		{ 0xf0000, 0xfffff, "Reserved", IORESOURCE_MEM | BUSY, IORES_DESC_RESERVED },
		{ 0x100000, 0x2ffffff, "System RAM", RAM, IORES_DESC_NONE },
		{ 0x3000000, 0x300ffff, "ACPI Tables", IORESOURCE_MEM | BUSY, IORES_DESC_ACPI_TABLES },
	};
	check(early);
	EXPECT_EQ(page_is_ram(0x100), 1);
	EXPECT_EQ(page_is_ram(0x9f), 0);

	// Reserved device ranges join unclaimed; the slack after RAM up to a
	// 64 MiB boundary is claimed as "RAM buffer" around what is there.
	e820__reserve_resources_late();
	std::vector<want> late = early;
	late.push_back({ 0x3010000, 0x3ffffff, "RAM buffer", IORESOURCE_MEM | BUSY, IORES_DESC_NONE });
	late.push_back({ 0xfec00000, 0xfec00fff, "Reserved", IORESOURCE_MEM, IORES_DESC_RESERVED });
	check(late);

	release_mem_region(0x3010000, 0xff0000);
	iomem_resource.child = nullptr;
}
