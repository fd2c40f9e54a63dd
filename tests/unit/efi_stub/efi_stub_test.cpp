#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fake_firmware.h"

extern std::vector<std::pair<uint64_t, uint64_t>> accepted_ranges;

namespace {

constexpr uint64_t MiB = 1024 * 1024;

struct BootParams {
	alignas(4096) boot_params bp{};
};

std::vector<boot_e820_entry> e820_of(const boot_params &bp)
{
	std::vector<boot_e820_entry> v(bp.e820_table, bp.e820_table + bp.e820_entries);
	return v;
}

// --- memory map to E820 ---------------------------------------------------

struct E820Case {
	const char *name;
	std::vector<efi_memory_desc_t> map;
	std::vector<boot_e820_entry> want;
};

TEST(EfiStubE820, ConversionAndMerging)
{
	const std::vector<E820Case> cases = {
		{"adjacent conventional memory merges",
		 {desc(EfiConventionalMemory, 0, 16), desc(EfiConventionalMemory, 0x10000, 16)},
		 {{0, 0x20000, E820_TYPE_RAM}}},
		{"loader data merges with conventional memory",
		 {desc(EfiLoaderData, 0x100000, 1), desc(EfiConventionalMemory, 0x101000, 3)},
		 {{0x100000, 0x4000, E820_TYPE_RAM}}},
		{"ACPI reclaim in between keeps them apart",
		 {desc(EfiConventionalMemory, 0, 1), desc(EfiACPIReclaimMemory, 0x1000, 1),
		  desc(EfiConventionalMemory, 0x2000, 1)},
		 {{0, 0x1000, E820_TYPE_RAM}, {0x1000, 0x1000, E820_TYPE_ACPI}, {0x2000, 0x1000, E820_TYPE_RAM}}},
		{"a gap keeps equal types apart",
		 {desc(EfiConventionalMemory, 0, 1), desc(EfiConventionalMemory, 0x2000, 1)},
		 {{0, 0x1000, E820_TYPE_RAM}, {0x2000, 0x1000, E820_TYPE_RAM}}},
		{"type table, unknown types left out",
		 {desc(EfiRuntimeServicesData, 0, 1), desc(EfiUnusableMemory, 0x1000, 1), desc(EfiACPIMemoryNVS, 0x2000, 1),
		  desc(EfiPersistentMemory, 0x3000, 1), desc(16, 0x4000, 1), desc(EfiMemoryMappedIO, 0x5000, 1),
		  desc(EfiBootServicesCode, 0x6000, 1)},
		 {{0, 0x1000, E820_TYPE_RESERVED}, {0x1000, 0x1000, E820_TYPE_UNUSABLE}, {0x2000, 0x1000, E820_TYPE_NVS},
		  {0x3000, 0x1000, E820_TYPE_PMEM}, {0x5000, 0x1000, E820_TYPE_RESERVED}, {0x6000, 0x1000, E820_TYPE_RAM}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		FakeFirmware f;
		BootParams p;
		auto map = c.map;
		p.bp.efi_info.efi_memmap = uint32_t(uintptr_t(map.data()));
		p.bp.efi_info.efi_memmap_hi = uint32_t(uintptr_t(map.data()) >> 32);
		p.bp.efi_info.efi_memdesc_size = sizeof(efi_memory_desc_t);
		p.bp.efi_info.efi_memmap_size = uint32_t(map.size() * sizeof(efi_memory_desc_t));
		ASSERT_EQ(build_e820_table(&p.bp, nullptr, 0), EFI_SUCCESS);
		auto got = e820_of(p.bp);
		ASSERT_EQ(got.size(), c.want.size());
		for (size_t i = 0; i < got.size(); i++) {
			EXPECT_EQ(got[i].addr, c.want[i].addr) << i;
			EXPECT_EQ(got[i].size, c.want[i].size) << i;
			EXPECT_EQ(got[i].type, c.want[i].type) << i;
		}
	}
}

// n descriptors that never merge: RAM and reserved alternate with gaps.
std::vector<efi_memory_desc_t> unmergeable(size_t n)
{
	std::vector<efi_memory_desc_t> v;
	for (size_t i = 0; i < n; i++)
		v.push_back(desc(i % 2 ? EfiReservedMemoryType : EfiConventionalMemory, i * 0x10000, 1));
	return v;
}

TEST(EfiStubE820, ExtensionBlockReservedPastThreshold)
{
	for (size_t n : {96, 97}) {
		SCOPED_TRACE(n);
		FakeFirmware f;
		BootParams p;
		f.memmap = unmergeable(n);
		ASSERT_EQ(exit_boot(&p.bp, nullptr), EFI_SUCCESS);
		EXPECT_EQ(p.bp.e820_entries, n);
		if (n == 96) {
			EXPECT_EQ(efistub.e820ext, nullptr);
		} else {
			ASSERT_NE(efistub.e820ext, nullptr);
			EXPECT_EQ(efistub.e820ext_size, 16u + 20u);
		}
		EXPECT_EQ(p.bp.hdr.setup_data, 0u);
		EXPECT_EQ(p.bp.alt_mem_k, 32768u);
		EXPECT_EQ(memcmp(&p.bp.efi_info.efi_loader_signature, "EL64", 4), 0);
	}
}

TEST(EfiStubE820, EntriesBeyond128GoToSetupDataAtTheTail)
{
	FakeFirmware f;
	BootParams p;
	struct setup_data existing{};
	existing.type = SETUP_PCI;
	p.bp.hdr.setup_data = uintptr_t(&existing);
	f.memmap = unmergeable(130);

	ASSERT_EQ(exit_boot(&p.bp, nullptr), EFI_SUCCESS);
	EXPECT_EQ(p.bp.e820_entries, 128);
	EXPECT_EQ(p.bp.hdr.setup_data, uintptr_t(&existing));
	auto *ext = reinterpret_cast<struct setup_data *>(uintptr_t(existing.next));
	ASSERT_EQ(ext, efistub.e820ext);
	EXPECT_EQ(ext->type, uint32_t(SETUP_E820_EXT));
	EXPECT_EQ(ext->len, 40u);
	EXPECT_EQ(ext->next, 0u);
	auto *entries = reinterpret_cast<boot_e820_entry *>(ext->data);
	EXPECT_EQ(entries[0].addr, 128 * 0x10000u);
	EXPECT_EQ(entries[0].type, E820_TYPE_RAM);
	EXPECT_EQ(entries[1].addr, 129 * 0x10000u);
	EXPECT_EQ(entries[1].type, E820_TYPE_RESERVED);
	EXPECT_EQ(p.bp.e820_table[127].addr, 127 * 0x10000u);
}

TEST(EfiStubE820, MapGrownPastTheReservationFails)
{
	// 97 descriptors when room for one extra entry is reserved, 131 by the
	// time the final map is read: the table build must refuse, not overflow.
	FakeFirmware f;
	BootParams p;
	f.memmap = unmergeable(97);
	int reads = 0;
	f.on_map_read = [&] {
		if (++reads == 1)
			fw->memmap = unmergeable(131);
	};
	EXPECT_EQ(exit_boot(&p.bp, nullptr), EFI_BUFFER_TOO_SMALL);
	EXPECT_EQ(efistub.e820ext_size, 36u);
	EXPECT_TRUE(efistub.exit_boot_called);
	EXPECT_EQ(f.allocs_after_exit, 0);
}

// --- leaving boot services --------------------------------------------------

TEST(EfiStubExitBoot, RetryOnceWithRefreshedKey)
{
	FakeFirmware f;
	BootParams p;
	f.memmap = unmergeable(4);
	f.on_exit = [](uint64_t key) -> efi_status_t {
		if (fw->exit_keys.size() == 1) {
			fw->map_key = 200; // the map changed meanwhile
			fw->memmap.push_back(desc(EfiConventionalMemory, 0x900000, 1));
			return EFI_INVALID_PARAMETER;
		}
		return key == 200 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
	};
	ASSERT_EQ(exit_boot(&p.bp, nullptr), EFI_SUCCESS);
	EXPECT_EQ(f.exit_keys, (std::vector<uint64_t>{100, 200}));
	EXPECT_EQ(f.allocs_after_exit, 0);
	// The hand-over describes the refreshed map.
	EXPECT_EQ(p.bp.efi_info.efi_memmap_size, 5 * sizeof(efi_memory_desc_t));
	EXPECT_EQ(p.bp.e820_entries, 5);
	// The map block is installed as a table for the kernel image.
	EXPECT_NE(f.table(VOREX_EFI_MEMMAP_TABLE_GUID), nullptr);
}

TEST(EfiStubExitBoot, SecondFailureEndsTheBoot)
{
	FakeFirmware f;
	BootParams p;
	f.memmap = unmergeable(4);
	f.exit_results = {EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER};
	EXPECT_EQ(exit_boot(&p.bp, nullptr), EFI_INVALID_PARAMETER);
	EXPECT_EQ(f.exit_keys.size(), 2u);
	EXPECT_TRUE(efistub.exit_boot_called);
	EXPECT_EQ(p.bp.e820_entries, 0);
}

TEST(EfiStubExitBoot, OtherStatusIsNotRetried)
{
	FakeFirmware f;
	BootParams p;
	f.memmap = unmergeable(4);
	f.exit_results = {EFI_DEVICE_ERROR};
	EXPECT_EQ(exit_boot(&p.bp, nullptr), EFI_DEVICE_ERROR);
	EXPECT_EQ(f.exit_keys.size(), 1u);
}

TEST(EfiStubExitBoot, FailureAfterLeavingBootServicesUsesNoBootService)
{
	// Before ExitBootServices: the error line, then Exit with the status.
	{
		FakeFirmware f;
		f.trap_exit();
		try {
			stub_fail(nullptr, EFI_LOAD_ERROR);
			FAIL();
		} catch (const FirmwareExit &e) {
			EXPECT_EQ(e.status, EFI_LOAD_ERROR);
		}
		EXPECT_EQ(f.console, "EFI stub: ERROR: efi_stub_entry() failed!\r\n");
	}
	// After a second failed ExitBootServices: neither the firmware's console
	// nor Exit, but the boot image's own console and a halt.
	FakeFirmware f;
	BootParams p;
	f.trap_exit();
	f.memmap = unmergeable(4);
	f.exit_results = {EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER};
	efi_status_t status = exit_boot(&p.bp, nullptr);
	ASSERT_EQ(status, EFI_INVALID_PARAMETER);
	early_console_setups = 0;
	try {
		stub_fail(nullptr, status);
		FAIL();
	} catch (const BootHalted &h) {
		EXPECT_EQ(h.message, "EFI stub: ERROR: efi_stub_entry() failed after leaving boot services!");
	}
	EXPECT_EQ(early_console_setups, 1);
	EXPECT_EQ(f.console, "");
}

// --- placement ------------------------------------------------------------

TEST(EfiStubAlloc, SlotAllocPrefersMirroredMemory)
{
	FakeFirmware f;
	f.memmap = {desc(EfiConventionalMemory, 0, 0x10000),			      // 0-256 MiB, plain
		    desc(EfiConventionalMemory, 0x10000000, 0x8000, EFI_MEMORY_MORE_RELIABLE), // 256-384 MiB
		    desc(EfiConventionalMemory, 0x20000000, 0x8000, EFI_MEMORY_MORE_RELIABLE)};
	uint64_t addr = 0;
	ASSERT_EQ(efi_slot_alloc(0x2400000, 0x1000000, &addr, 0, EfiLoaderCode, 0x1000000, EFI_ALLOC_NO_LIMIT),
		  EFI_SUCCESS);
	EXPECT_EQ(addr, 0x10000000u);
	ASSERT_EQ(f.fixed_allocs.size(), 1u);
	EXPECT_EQ(f.fixed_allocs[0].second, 0x2400u);

	// Without mirrored memory: the lowest 16 MiB-aligned slot at or above 16 MiB,
	// skipping memory that is hot-pluggable or too small.
	FakeFirmware g;
	g.memmap = {desc(EfiConventionalMemory, 0x100000, 0x2000),
		    desc(EfiConventionalMemory, 0x1000000, 0x10000, EFI_MEMORY_HOT_PLUGGABLE),
		    desc(EfiLoaderData, 0x11000000, 0x10000), desc(EfiConventionalMemory, 0x21800000, 0x10000)};
	ASSERT_EQ(efi_slot_alloc(0x2400000, 0x1000000, &addr, 0, EfiLoaderCode, 0x1000000, EFI_ALLOC_NO_LIMIT),
		  EFI_SUCCESS);
	EXPECT_EQ(addr, 0x22000000u);

	FakeFirmware h;
	h.memmap = {desc(EfiConventionalMemory, 0x1000000, 0x100)};
	EXPECT_EQ(efi_slot_alloc(0x2400000, 0x1000000, &addr, 0, EfiLoaderCode, 0x1000000, EFI_ALLOC_NO_LIMIT),
		  EFI_OUT_OF_RESOURCES);
}

TEST(EfiStubAlloc, KernelHeaderChecks)
{
	std::vector<uint8_t> elf(0x200);
	const uint8_t magic[] = {0x7f, 'E', 'L', 'F'};
	memcpy(elf.data(), magic, 4);
	uint64_t phoff = 64;
	uint16_t phnum = 2;
	memcpy(&elf[32], &phoff, 8);
	memcpy(&elf[56], &phnum, 2);
	auto set_load = [&](int i, uint64_t align) {
		uint32_t type = 1;
		memcpy(&elf[64 + 56 * i], &type, 4);
		memcpy(&elf[64 + 56 * i + 48], &align, 8);
	};
	set_load(0, 0x200000);
	set_load(1, 0x400000);

	FakeFirmware f;
	EXPECT_EQ(check_kernel_head(elf.data(), elf.size()), EFI_SUCCESS);
	EXPECT_EQ(f.console, "");

	set_load(1, 0x1000);
	EXPECT_EQ(check_kernel_head(elf.data(), elf.size()), EFI_LOAD_ERROR);
	EXPECT_EQ(f.console, "EFI stub: ERROR: Alignment of LOAD segment isn't multiple of 2MB\r\n");
	// Headers beyond the decoded start are left to unpacking.
	EXPECT_EQ(check_kernel_head(elf.data(), 64 + 56), EFI_SUCCESS);

	f.console.clear();
	elf[1] = 'X';
	EXPECT_EQ(check_kernel_head(elf.data(), elf.size()), EFI_LOAD_ERROR);
	EXPECT_EQ(f.console, "EFI stub: ERROR: Kernel is not a valid ELF file\r\n");
}

// --- command line -----------------------------------------------------------

// The options sit in a buffer of exactly the given size, without a NUL
// behind them, as firmware may hand them over.
char *convert(FakeFirmware &f, const std::u16string &opts, uint32_t bytes = ~0u)
{
	static efi_loaded_image_t image;
	static std::vector<uint8_t> raw;
	image = {};
	if (bytes == ~0u)
		bytes = uint32_t(opts.size() * 2);
	raw.assign(reinterpret_cast<const uint8_t *>(opts.data()), reinterpret_cast<const uint8_t *>(opts.data()) + bytes);
	raw.shrink_to_fit();
	image.load_options = raw.data();
	image.load_options_size = bytes;
	return convert_load_options(&image);
}

TEST(EfiStubCmdline, LoadOptionsToUtf8)
{
	struct {
		std::u16string opts;
		uint32_t bytes;
		std::string want;
	} cases[] = {
		{u"console=ttyS0 root=/dev/vda", ~0u, "console=ttyS0 root=/dev/vda"},
		{u"a=\u00e9\u20ac\U0001F600 b", ~0u, "a=\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 b"},
		{u"first\nsecond", ~0u, "first"},
		{std::u16string(u"abc\0def", 7), ~0u, "abc"},
		{u"abcdef", 6, "abc"},			// the size ends the options, not a NUL
		{u"ab\xd83d", ~0u, "ab"},		// unpaired high surrogate at the end
	};
	for (auto &c : cases) {
		FakeFirmware f;
		char *s = convert(f, c.opts, c.bytes);
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(std::string(s), c.want);
		EXPECT_EQ(f.console, "");
	}
}

TEST(EfiStubCmdline, OverlongCommandLineIsCutAtLastUnquotedSpace)
{
	FakeFirmware f;
	std::u16string opts(1500, u'a');
	opts += u' ';
	opts += std::u16string(1499, u'b');
	char *s = convert(f, opts);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(std::string(s), std::string(1500, 'a'));
	EXPECT_EQ(f.console, "EFI stub: ERROR: Command line is too long: truncated to 1500 bytes\r\n");

	// Spaces inside quotes are no cut points.
	FakeFirmware g;
	std::u16string q = u"x=1 y=\"" + std::u16string(100, u' ') + u"\"" + std::u16string(2100, u'c');
	s = convert(g, q);
	EXPECT_EQ(std::string(s), "x=1");
}

TEST(EfiStubCmdline, LoadOptionDescriptorQuirk)
{
	// attributes, path-list length, description "d", an end-of-path node, optional data.
	std::vector<uint8_t> raw = {1, 0, 0, 0, 4, 0, 'd', 0, 0, 0, 0x7f, 0xff, 4, 0};
	for (char16_t c : std::u16string(u"quiet x=1"))
		raw.push_back(uint8_t(c)), raw.push_back(uint8_t(c >> 8));
	FakeFirmware f;
	efi_loaded_image_t image{};
	image.load_options = raw.data();
	image.load_options_size = uint32_t(raw.size());
	char *s = convert_load_options(&image);
	EXPECT_EQ(std::string(s), "quiet x=1");
	EXPECT_EQ(f.console, "EFI stub: WARNING: [Firmware Bug]: LoadOptions is an EFI_LOAD_OPTION descriptor\r\n"
			     "EFI stub: WARNING: [Firmware Bug]: Using OptionalData as a workaround\r\n");
	f.console.clear();
	convert_load_options(&image);
	EXPECT_EQ(f.console, ""); // warned once per boot

	// An attribute bit outside the known ones: these are plain options.
	raw[1] = 0x80;
	f.console.clear();
	EXPECT_EQ(std::string(convert_load_options(&image)), "\xe8\x80\x81");
	EXPECT_EQ(f.console, "");
}

TEST(EfiStubCmdline, StubOptions)
{
	struct {
		const char *cmdline;
		int log_level, mem_encrypt;
		bool no_chunk, skip_initrd, no_5lvl, pci_dma;
	} cases[] = {
		{"efi=nochunk efi=debug", 10, 0, false, false, false, false},
		{"efi=debug,nochunk", 10, 0, true, false, false, false},
		{"mem_encrypt=off mem_encrypt=on", 5, 1, false, false, false, false},
		{"mem_encrypt=on mem_encrypt=off", 5, -1, false, false, false, false},
		{"mem_encrypt mem_encrypt=onx", 5, 0, false, false, false, false},
		{"  quiet noinitrd no5lvl", 4, 0, false, true, true, false},
		{"efi=disable_early_pci_dma", 5, 0, false, false, false, true},
		{"efi=disable_early_pci_dma,no_disable_early_pci_dma", 5, 0, false, false, false, false},
		{"\"quiet\" -- noinitrd", 4, 0, false, false, false, false},
		{"efi=\"nochunk\" init=\"/bin/sh -c x\" quiet", 4, 0, true, false, false, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.cmdline);
		FakeFirmware f;
		ASSERT_EQ(parse_stub_options(c.cmdline), EFI_SUCCESS);
		EXPECT_EQ(stub_opts.log_level, c.log_level);
		EXPECT_EQ(stub_opts.mem_encrypt, c.mem_encrypt);
		EXPECT_EQ(stub_opts.no_chunk, c.no_chunk);
		EXPECT_EQ(stub_opts.skip_initrd, c.skip_initrd);
		EXPECT_EQ(stub_opts.no_5lvl, c.no_5lvl);
		EXPECT_EQ(stub_opts.disable_pci_dma, c.pci_dma);
		EXPECT_TRUE(f.pool.empty());
	}
}

TEST(EfiStubCmdline, GraphicsRequest)
{
	struct {
		const char *value;
		efifb_request want;
	} cases[] = {
		{"1024x768-bgr", {EFIFB_RES, 0, 1024, 768, 1, 0}},
		{"1024x768-32", {EFIFB_RES, 0, 1024, 768, -1, 32}},
		{"800x600", {EFIFB_RES, 0, 800, 600, -1, 0}},
		{"mode=0x3", {EFIFB_MODE, 3, 0, 0, -1, 0}},
		{"auto,bogus", {EFIFB_AUTO, 0, 0, 0, -1, 0}},
		{"list,800x600x,autox", {EFIFB_LIST, 0, 0, 0, -1, 0}},
		{"mode=1,auto", {EFIFB_AUTO, 1, 0, 0, -1, 0}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.value);
		FakeFirmware f;
		std::string cmd = std::string("video=efifb:") + c.value;
		ASSERT_EQ(parse_stub_options(cmd.c_str()), EFI_SUCCESS);
		EXPECT_EQ(stub_opts.gfx.kind, c.want.kind);
		if (c.want.kind == EFIFB_MODE) {
			EXPECT_EQ(stub_opts.gfx.mode, c.want.mode);
		}
		if (c.want.kind == EFIFB_RES) {
			EXPECT_EQ(stub_opts.gfx.width, c.want.width);
			EXPECT_EQ(stub_opts.gfx.height, c.want.height);
			EXPECT_EQ(stub_opts.gfx.format, c.want.format);
			EXPECT_EQ(stub_opts.gfx.depth, c.want.depth);
		}
	}
}

// --- console output -------------------------------------------------------

TEST(EfiStubPrintk, FormatterAgreesWithTheCLibrary)
{
	struct Case {
		const char *fmt;
		long long v;
	} cases[] = {
		{"%d", -42}, {"%5d|", 42}, {"%-5d|", 42}, {"%05d", -42}, {"%+d", 7}, {"% d", 7},
		{"%x", 0xbeef}, {"%#X", 0xbeef}, {"%#o", 8}, {"%.3u", 5}, {"%8.3x", 0xa}, {"%.0u", 0},
		{"%lld", -1234567890123ll}, {"%llx", 0x123456789abcll}, {"%hhu", 0x1ff}, {"%hd", 0x18000},
		{"%lu", 4000000000ll}, {"%c", 'Z'}, {"%3c|", 'q'}, {"%%%d", 1},
	};
	for (auto &c : cases) {
		char want[64], got[64];
		snprintf(want, sizeof(want), c.fmt, c.v);
		stub_snprintf(got, sizeof(got), c.fmt, c.v);
		EXPECT_STREQ(got, want) << c.fmt;
	}
	char got[64], want[64];
	stub_snprintf(got, sizeof(got), "[%s|%-6s|%.2s|%6s]", "ab", "cd", "efgh", "ij");
	snprintf(want, sizeof(want), "[%s|%-6s|%.2s|%6s]", "ab", "cd", "efgh", "ij");
	EXPECT_STREQ(got, want);

	// Truncation keeps the full length as the result.
	EXPECT_EQ(stub_snprintf(got, 5, "%s", "abcdefgh"), 8);
	EXPECT_STREQ(got, "abcd");
	// An unknown conversion ends the output.
	stub_snprintf(got, sizeof(got), "a%db%qc%d", 1, 2);
	EXPECT_STREQ(got, "a1b");
	// UTF-16 strings and units become UTF-8; a null string prints "(null)".
	stub_snprintf(got, sizeof(got), "%ls|%lc|%ls|%.3ls", u"h\u00e9\U0001F600", char16_t(0x20ac),
		      static_cast<char16_t *>(nullptr), u"\u00e9\u00e9");
	EXPECT_STREQ(got, "h\xc3\xa9\xf0\x9f\x98\x80|\xe2\x82\xac|(null)|\xc3\xa9");
}

TEST(EfiStubPrintk, LevelsAndTruncation)
{
	FakeFirmware f;
	efi_info("hidden\n");
	efi_warn("w\n");
	efi_err("e\n");
	stub_printk("plain\n");
	EXPECT_EQ(f.console, "EFI stub: WARNING: w\r\nEFI stub: ERROR: e\r\nplain\r\n");

	f.console.clear();
	ASSERT_EQ(parse_stub_options("quiet"), EFI_SUCCESS);
	efi_warn("w\n");
	efi_err("e\n");
	EXPECT_EQ(f.console, "EFI stub: ERROR: e\r\n");

	f.console.clear();
	ASSERT_EQ(parse_stub_options("efi=debug"), EFI_SUCCESS);
	efi_info("i\n");
	EXPECT_EQ(f.console, "EFI stub: i\r\n");

	f.console.clear();
	std::string msg(300, 'm');
	EXPECT_EQ(stub_printk("%s", msg.c_str()), -1);
	EXPECT_EQ(f.console, std::string(255, 'm') + "[Message truncated]\r\n");

	// Invalid UTF-8 bytes pass through as their own value; long text is
	// written in pieces.
	f.console.clear();
	std::string longtext(400, 'x');
	stub_puts((longtext + "\xff\xc0\xaf").c_str());
	EXPECT_EQ(f.console, longtext + "\xc3\xbf\xc3\x80\xc2\xaf");
}

// --- RAM disk ---------------------------------------------------------------

struct FakeFile {
	efi_file_protocol_t proto{};
	std::string data;
	size_t pos = 0;
	int *open_count;
};

std::map<std::u16string, std::string> volume_files;
int open_files;
std::vector<uint64_t> read_sizes;

__efiapi efi_status_t file_close(efi_file_protocol_t *f)
{
	open_files--;
	if (f->revision == 2)
		delete reinterpret_cast<FakeFile *>(f);
	return EFI_SUCCESS;
}

__efiapi efi_status_t file_read(efi_file_protocol_t *p, uint64_t *size, void *buf)
{
	FakeFile *f = reinterpret_cast<FakeFile *>(p);
	read_sizes.push_back(*size);
	uint64_t n = std::min<uint64_t>(*size, f->data.size() - f->pos);
	memcpy(buf, f->data.data() + f->pos, n);
	f->pos += n;
	*size = n;
	return EFI_SUCCESS;
}

__efiapi efi_status_t file_get_info(efi_file_protocol_t *p, const efi_guid_t *, uint64_t *size, void *buf)
{
	FakeFile *f = reinterpret_cast<FakeFile *>(p);
	auto *info = static_cast<efi_file_info_t *>(buf);
	memset(info, 0, sizeof(*info));
	info->file_size = f->data.size();
	return EFI_SUCCESS;
}

__efiapi efi_status_t file_open(efi_file_protocol_t *, efi_file_protocol_t **out, const efi_char16_t *name,
				uint64_t mode, uint64_t)
{
	auto it = volume_files.find(name);
	if (it == volume_files.end() || mode != EFI_FILE_MODE_READ)
		return EFI_NOT_FOUND;
	FakeFile *f = new FakeFile;
	f->proto.revision = 2;
	f->proto.close = file_close;
	f->proto.read = file_read;
	f->proto.get_info = file_get_info;
	f->data = it->second;
	open_files++;
	*out = &f->proto;
	return EFI_SUCCESS;
}

efi_file_protocol_t root_dir;

__efiapi efi_status_t open_volume(efi_simple_file_system_protocol_t *, efi_file_protocol_t **root)
{
	root_dir.revision = 1;
	root_dir.open = file_open;
	root_dir.close = file_close;
	open_files++;
	*root = &root_dir;
	return EFI_SUCCESS;
}

struct InitrdFixture {
	FakeFirmware f;
	efi_simple_file_system_protocol_t sfs{};
	efi_loaded_image_t image{};
	std::u16string opts;
	int device = 0;

	explicit InitrdFixture(std::u16string o) : opts(std::move(o))
	{
		sfs.open_volume = open_volume;
		image.device_handle = &device;
		image.load_options = opts.data();
		image.load_options_size = uint32_t(opts.size() * 2);
		f.add_handle_protocol(&device, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &sfs);
		open_files = 0;
		read_sizes.clear();
		volume_files = {{u"a.img", "AAAA"}, {u"dir\\b.img", std::string(5000, 'B')}, {u"c.img", "CC"}};
	}
};

TEST(EfiStubInitrd, FilesNamedOnTheCommandLineAreConcatenated)
{
	InitrdFixture t(u"root=/dev/ram initrd=\\a.img quiet initrd=/dir/b.img");
	vorex_efi_initrd *rec;
	ASSERT_EQ(load_ram_disk(&t.image, 0x7fffffff, EFI_ALLOC_NO_LIMIT, &rec), EFI_SUCCESS);
	ASSERT_NE(rec, nullptr);
	EXPECT_EQ(rec->size, 5004u);
	std::string got(reinterpret_cast<const char *>(uintptr_t(rec->base)), rec->size);
	EXPECT_EQ(got, "AAAA" + std::string(5000, 'B'));
	EXPECT_EQ(t.f.table(VOREX_EFI_INITRD_MEDIA_GUID), rec);
	EXPECT_EQ(open_files, 0);
	EXPECT_EQ(t.f.pages.size(), 1u); // the first, smaller buffer was given back
}

TEST(EfiStubInitrd, OptionFoundInsideAWordAndReadInChunks)
{
	InitrdFixture t(u"xinitrd=c.img");
	volume_files[u"c.img"] = std::string(0x100000 * 2 + 10, 'c');
	uint64_t addr, size;
	ASSERT_EQ(load_files_from_option(&t.image, 0x7fffffff, EFI_ALLOC_NO_LIMIT, &addr, &size), EFI_SUCCESS);
	EXPECT_EQ(size, 0x200000u + 10);
	EXPECT_EQ(read_sizes, (std::vector<uint64_t>{0x100000, 0x100000, 10}));

	InitrdFixture u(u"efi=nochunk initrd=c.img");
	volume_files[u"c.img"] = std::string(0x100000 * 2 + 10, 'c');
	ASSERT_EQ(parse_stub_options("efi=nochunk"), EFI_SUCCESS);
	ASSERT_EQ(load_files_from_option(&u.image, 0x7fffffff, EFI_ALLOC_NO_LIMIT, &addr, &size), EFI_SUCCESS);
	EXPECT_EQ(read_sizes, (std::vector<uint64_t>{0x200000 + 10}));
}

TEST(EfiStubInitrd, MissingFileEndsTheLoadAndNoOptionIsNoRamDisk)
{
	InitrdFixture t(u"initrd=a.img initrd=nope.img");
	vorex_efi_initrd *rec;
	EXPECT_EQ(load_ram_disk(&t.image, 0x7fffffff, EFI_ALLOC_NO_LIMIT, &rec), EFI_NOT_FOUND);
	EXPECT_EQ(t.f.console, "EFI stub: ERROR: Failed to open file: nope.img\r\n"
			       "EFI stub: ERROR: Failed to load initrd: 0x800000000000000e\r\n");
	EXPECT_EQ(open_files, 0);
	EXPECT_TRUE(t.f.pages.empty());

	InitrdFixture u(u"root=/dev/vda");
	ASSERT_EQ(load_ram_disk(&u.image, 0x7fffffff, EFI_ALLOC_NO_LIMIT, &rec), EFI_SUCCESS);
	EXPECT_EQ(rec, nullptr);
	EXPECT_EQ(u.f.console, "");

	InitrdFixture v(u"initrd=a.img noinitrd");
	ASSERT_EQ(parse_stub_options("noinitrd"), EFI_SUCCESS);
	ASSERT_EQ(load_ram_disk(&v.image, 0x7fffffff, EFI_ALLOC_NO_LIMIT, &rec), EFI_SUCCESS);
	EXPECT_EQ(rec, nullptr);

	// The hand-over entry has no loaded image: no "initrd=" files.
	InitrdFixture w(u"initrd=a.img");
	ASSERT_EQ(load_ram_disk(nullptr, 0x7fffffff, EFI_ALLOC_NO_LIMIT, &rec), EFI_SUCCESS);
	EXPECT_EQ(rec, nullptr);
}

std::string lf2_data = "loaded-by-loader";
int lf2_handle;
uint64_t lf2_grows_to; // the RAM disk grows to this size between the two calls

__efiapi efi_status_t lf2_load(efi_load_file2_protocol_t *, efi_device_path_protocol_t *dp, efi_bool_t boot_policy,
			       uint64_t *size, void *buf)
{
	if (boot_policy || dp->type != EFI_DEV_END_PATH)
		return EFI_INVALID_PARAMETER;
	if (buf && lf2_grows_to) {
		*size = lf2_grows_to;
		return EFI_BUFFER_TOO_SMALL;
	}
	if (!buf || *size < lf2_data.size()) {
		*size = lf2_data.size();
		return EFI_BUFFER_TOO_SMALL;
	}
	memcpy(buf, lf2_data.data(), lf2_data.size());
	return EFI_SUCCESS;
}

TEST(EfiStubInitrd, LoaderProvidedRamDiskThroughLoadFile2)
{
	InitrdFixture t(u"initrd=a.img");
	efi_load_file2_protocol_t lf2{lf2_load};
	t.f.add_handle_protocol(&lf2_handle, EFI_LOAD_FILE2_PROTOCOL_GUID, &lf2);
	t.f.locate_device_path = [](const efi_guid_t *g, efi_device_path_protocol_t **dp, efi_handle_t *h) {
		const efi_guid_t lf2g = EFI_LOAD_FILE2_PROTOCOL_GUID, media = VOREX_EFI_INITRD_MEDIA_GUID;
		auto *node = *dp;
		if (efi_guidcmp(*g, lf2g) || node->type != 4 || node->sub_type != 3 || node->length != 20 ||
		    memcmp(node + 1, &media, 16))
			return EFI_NOT_FOUND;
		*dp = reinterpret_cast<efi_device_path_protocol_t *>(reinterpret_cast<uint8_t *>(node) + 20);
		*h = &lf2_handle;
		return EFI_SUCCESS;
	};
	ASSERT_EQ(parse_stub_options("efi=debug"), EFI_SUCCESS);
	vorex_efi_initrd *rec;
	ASSERT_EQ(load_ram_disk(&t.image, 0x7fffffff, EFI_ALLOC_NO_LIMIT, &rec), EFI_SUCCESS);
	ASSERT_NE(rec, nullptr);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(uintptr_t(rec->base)), rec->size), lf2_data);
	EXPECT_EQ(t.f.console, "EFI stub: Loaded initrd from VOREX_EFI_INITRD_MEDIA_GUID device path\r\n");

	// The second call fails and reports a larger size: the boot ends and the
	// pages taken for the first size are given back, all of them.
	InitrdFixture u(u"initrd=a.img");
	u.f.add_handle_protocol(&lf2_handle, EFI_LOAD_FILE2_PROTOCOL_GUID, &lf2);
	u.f.locate_device_path = t.f.locate_device_path;
	lf2_grows_to = 3 * 4096;
	EXPECT_EQ(load_ram_disk(&u.image, 0x7fffffff, EFI_ALLOC_NO_LIMIT, &rec), EFI_LOAD_ERROR);
	lf2_grows_to = 0;
	EXPECT_EQ(u.f.console, "EFI stub: ERROR: Failed to load initrd: 0x8000000000000001\r\n");
	EXPECT_TRUE(u.f.pages.empty());
	EXPECT_EQ(u.f.table(VOREX_EFI_INITRD_MEDIA_GUID), nullptr);
}

// --- graphics ---------------------------------------------------------------

struct FakeGop {
	efi_graphics_output_protocol_t proto{};
	efi_graphics_output_protocol_mode_t mode{};
	std::vector<efi_graphics_output_mode_info_t> modes;
	std::vector<uint32_t> set_calls;
};
FakeGop *gop_under_test;

__efiapi efi_status_t gop_query(efi_graphics_output_protocol_t *, uint32_t n, uint64_t *size,
				efi_graphics_output_mode_info_t **info)
{
	if (n >= gop_under_test->modes.size())
		return EFI_INVALID_PARAMETER;
	void *p;
	fw->bs.allocate_pool(EfiBootServicesData, sizeof(**info), &p);
	*info = static_cast<efi_graphics_output_mode_info_t *>(p);
	**info = gop_under_test->modes[n];
	*size = sizeof(**info);
	return EFI_SUCCESS;
}

__efiapi efi_status_t gop_set(efi_graphics_output_protocol_t *, uint32_t n)
{
	gop_under_test->set_calls.push_back(n);
	gop_under_test->mode.mode = n;
	gop_under_test->mode.info = &gop_under_test->modes[n];
	return EFI_SUCCESS;
}

int gop_handle;

__efiapi efi_status_t locate_gop_handles(uint32_t, const efi_guid_t *, void *, uint64_t *count, efi_handle_t **buf)
{
	void *p;
	fw->bs.allocate_pool(EfiBootServicesData, sizeof(efi_handle_t), &p);
	*buf = static_cast<efi_handle_t *>(p);
	(*buf)[0] = &gop_handle;
	*count = 1;
	return EFI_SUCCESS;
}

efi_graphics_output_mode_info_t mode_info(uint32_t w, uint32_t h, uint32_t pf, efi_pixel_bitmask_t m = {})
{
	efi_graphics_output_mode_info_t i{};
	i.horizontal_resolution = w;
	i.vertical_resolution = h;
	i.pixel_format = pf;
	i.pixel_information = m;
	i.pixels_per_scan_line = w + 32;
	return i;
}

struct GopFixture {
	FakeFirmware f;
	FakeGop g;
	BootParams p;

	GopFixture(std::vector<efi_graphics_output_mode_info_t> modes, uint32_t current, uint64_t fb)
	{
		gop_under_test = &g;
		g.modes = std::move(modes);
		g.proto.query_mode = gop_query;
		g.proto.set_mode = gop_set;
		g.proto.mode = &g.mode;
		g.mode.max_mode = uint32_t(g.modes.size());
		g.mode.mode = current;
		g.mode.info = &g.modes[current];
		g.mode.frame_buffer_base = fb;
		f.bs.locate_handle_buffer = locate_gop_handles;
		f.add_handle_protocol(&gop_handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &g.proto);
	}
};

TEST(EfiStubGraphics, ScreenInfoFromBitmaskModeAbove4G)
{
	GopFixture t({mode_info(640, 480, PIXEL_BIT_MASK, {0xff0000, 0xff00, 0xff, 0})}, 0, 0x100000000ull);
	ASSERT_EQ(setup_graphics_output(&t.p.bp.screen_info), EFI_SUCCESS);
	const screen_info &si = t.p.bp.screen_info;
	EXPECT_EQ(si.orig_video_isVGA, 0x70);
	EXPECT_EQ(si.lfb_width, 640);
	EXPECT_EQ(si.lfb_height, 480);
	EXPECT_EQ(si.red_size, 8);
	EXPECT_EQ(si.red_pos, 16);
	EXPECT_EQ(si.green_size, 8);
	EXPECT_EQ(si.green_pos, 8);
	EXPECT_EQ(si.blue_size, 8);
	EXPECT_EQ(si.blue_pos, 0);
	EXPECT_EQ(si.rsvd_size, 0);
	EXPECT_EQ(si.rsvd_pos, 0);
	EXPECT_EQ(si.lfb_depth, 24);
	EXPECT_EQ(si.lfb_linelength, 672 * 3);
	EXPECT_EQ(si.lfb_size, 672u * 3 * 480);
	EXPECT_EQ(si.lfb_base, 0u);
	EXPECT_EQ(si.ext_lfb_base, 1u);
	EXPECT_EQ(si.capabilities, 3u);
	EXPECT_EQ(si.pages, 1);
}

TEST(EfiStubGraphics, ModeSelection)
{
	const efi_pixel_bitmask_t m24 = {0xff0000, 0xff00, 0xff, 0};
	auto modes = [&] {
		return std::vector<efi_graphics_output_mode_info_t>{
			mode_info(800, 600, PIXEL_BGR_RESERVED_8BIT_PER_COLOR),
			mode_info(1024, 768, PIXEL_BIT_MASK, m24),
			mode_info(1024, 768, PIXEL_RGB_RESERVED_8BIT_PER_COLOR),
			mode_info(1024, 768, PIXEL_BGR_RESERVED_8BIT_PER_COLOR),
			mode_info(1280, 1024, PIXEL_BLT_ONLY),
		};
	};
	struct {
		const char *cmdline;
		uint32_t want;
	} cases[] = {
		{"video=efifb:1024x768-bgr", 3}, {"video=efifb:1024x768-32", 2}, {"video=efifb:1024x768-24", 1},
		{"video=efifb:auto", 2},	 {"video=efifb:mode=3", 3},	 {"video=efifb:mode=4", 0},
		{"video=efifb:mode=9", 0},	 {"video=efifb:640x480", 0},	 {"", 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.cmdline);
		GopFixture t(modes(), 0, 0x80000000);
		ASSERT_EQ(parse_stub_options(c.cmdline), EFI_SUCCESS);
		ASSERT_EQ(setup_graphics_output(&t.p.bp.screen_info), EFI_SUCCESS);
		EXPECT_EQ(t.g.mode.mode, c.want);
		EXPECT_EQ(t.g.set_calls.size(), c.want ? 1u : 0u);
		EXPECT_EQ(t.p.bp.screen_info.lfb_width, t.g.modes[c.want].horizontal_resolution);
		EXPECT_TRUE(t.f.pool.empty());
	}
}

// --- firmware data ----------------------------------------------------------

TEST(EfiStubFirmware, SecureBootState)
{
	struct {
		int sb, setup, mok;
		uint32_t mok_attr;
		efi_secureboot_mode want;
	} cases[] = {
		{1, 0, -1, 0, efi_secureboot_mode_enabled},
		{1, 0, 1, 0, efi_secureboot_mode_disabled},
		{1, 0, 1, EFI_VARIABLE_NON_VOLATILE, efi_secureboot_mode_enabled},
		{1, 1, -1, 0, efi_secureboot_mode_disabled},
		{0, 0, -1, 0, efi_secureboot_mode_disabled},
		{-1, 0, -1, 0, efi_secureboot_mode_disabled},
	};
	for (auto &c : cases) {
		FakeFirmware f;
		if (c.sb >= 0)
			f.variables[u"SecureBoot"] = {6, {uint8_t(c.sb)}};
		f.variables[u"SetupMode"] = {6, {uint8_t(c.setup)}};
		if (c.mok >= 0)
			f.variables[u"MokSBStateRT"] = {c.mok_attr, {uint8_t(c.mok)}};
		EXPECT_EQ(query_secure_boot(), c.want) << c.sb << c.setup << c.mok;
	}
}

TEST(EfiStubFirmware, UnacceptedMemoryBitmap)
{
	FakeFirmware f;
	f.memmap = {desc(EfiConventionalMemory, 0, 0x300), desc(EfiUnacceptedMemoryType, 3 * MiB, 32 * MiB / 4096),
		    desc(EfiUnacceptedMemoryType, 64 * MiB, 64 * MiB / 4096)};
	firmware_memmap *map;
	ASSERT_EQ(get_firmware_memory_map(&map, false), EFI_SUCCESS);
	ASSERT_EQ(install_unaccepted_bitmap(3, map), EFI_SUCCESS);
	auto *t = static_cast<efi_unaccepted_memory *>(f.table(VOREX_EFI_UNACCEPTED_TABLE_GUID));
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->version, 1u);
	EXPECT_EQ(t->unit_size, 2 * MiB);
	EXPECT_EQ(t->phys_base, 2 * MiB);
	EXPECT_EQ(t->size, 8u);
	EXPECT_EQ(unaccepted_table, t); // the decompressor sees the same table

	// A range shorter than two units is accepted at once; a longer one has its
	// unaligned ends accepted and the whole units recorded.
	accepted_ranges.clear();
	record_unaccepted_range(64 * MiB, 67 * MiB);
	EXPECT_EQ(accepted_ranges, (std::vector<std::pair<uint64_t, uint64_t>>{{64 * MiB, 67 * MiB}}));
	accepted_ranges.clear();
	record_unaccepted_range(3 * MiB, 35 * MiB);
	EXPECT_EQ(accepted_ranges,
		  (std::vector<std::pair<uint64_t, uint64_t>>{{3 * MiB, 4 * MiB}, {34 * MiB, 35 * MiB}}));
	// Units 4..33 MiB are bits 1..15.
	EXPECT_EQ(t->bitmap[0], 0xfe);
	EXPECT_EQ(t->bitmap[1], 0xff);
	EXPECT_EQ(t->bitmap[2], 0x00);

	// An existing table of an unknown version stops the boot.
	FakeFirmware g;
	efi_unaccepted_memory bad{};
	bad.version = 2;
	const efi_guid_t ug = VOREX_EFI_UNACCEPTED_TABLE_GUID;
	g.bs.install_configuration_table(&ug, &bad);
	EXPECT_EQ(install_unaccepted_bitmap(0, nullptr), EFI_UNSUPPORTED);
	EXPECT_EQ(g.console, "EFI stub: ERROR: Unknown version of unaccepted memory table\r\n");
}

std::vector<uint8_t> rom_image;
efi_pci_io_protocol_t pci_dev;
int pci_handle;

__efiapi efi_status_t pci_read(efi_pci_io_protocol_t *, uint32_t, uint32_t off, uint64_t, void *buf)
{
	*static_cast<uint16_t *>(buf) = off == 0 ? 0x1af4 : 0x1000;
	return EFI_SUCCESS;
}

__efiapi efi_status_t pci_location(efi_pci_io_protocol_t *, uint64_t *s, uint64_t *b, uint64_t *d, uint64_t *fn)
{
	*s = 0, *b = 1, *d = 2, *fn = 3;
	return EFI_SUCCESS;
}

__efiapi efi_status_t locate_pci_handles(uint32_t, const efi_guid_t *, void *, uint64_t *count, efi_handle_t **buf)
{
	void *p;
	fw->bs.allocate_pool(EfiBootServicesData, sizeof(efi_handle_t), &p);
	*buf = static_cast<efi_handle_t *>(p);
	(*buf)[0] = &pci_handle;
	*count = 1;
	return EFI_SUCCESS;
}

TEST(EfiStubFirmware, OptionRomsUpTo16MiBAreSaved)
{
	for (uint64_t size : {16 * MiB, 16 * MiB + 1}) {
		FakeFirmware f;
		BootParams p;
		rom_image.assign(size, 0x55);
		pci_dev = {};
		pci_dev.pci.read = pci_read;
		pci_dev.get_location = pci_location;
		pci_dev.romsize = size;
		pci_dev.romimage = rom_image.data();
		f.bs.locate_handle_buffer = locate_pci_handles;
		f.add_handle_protocol(&pci_handle, EFI_PCI_IO_PROTOCOL_GUID, &pci_dev);
		save_pci_option_roms(&p.bp);
		if (size > 16 * MiB) {
			EXPECT_EQ(p.bp.hdr.setup_data, 0u);
			continue;
		}
		auto *rom = reinterpret_cast<pci_setup_rom *>(uintptr_t(p.bp.hdr.setup_data));
		ASSERT_NE(rom, nullptr);
		EXPECT_EQ(rom->type, uint32_t(SETUP_PCI));
		EXPECT_EQ(rom->len, 64 + size - 16);
		EXPECT_EQ(rom->vendor, 0x1af4);
		EXPECT_EQ(rom->devid, 0x1000);
		EXPECT_EQ(rom->pcilen, size);
		EXPECT_EQ(rom->bus, 1u);
		EXPECT_EQ(rom->device, 2u);
		EXPECT_EQ(rom->function, 3u);
		EXPECT_EQ(rom->romdata[size - 1], 0x55);
	}
}

// Random seed: RNG protocol bytes, then the "RandomSeed" variable (consumed),
// then an earlier stage's seed.
__efiapi efi_status_t rng_get(efi_rng_protocol_t *, const efi_guid_t *alg, uint64_t len, uint8_t *out)
{
	const efi_guid_t raw = EFI_RNG_ALGORITHM_RAW;
	if (!alg || efi_guidcmp(*alg, raw))
		return EFI_INVALID_PARAMETER;
	memset(out, 0xab, len);
	return EFI_SUCCESS;
}

TEST(EfiStubFirmware, RandomSeedFromAllSources)
{
	FakeFirmware f;
	efi_rng_protocol_t rng{nullptr, rng_get};
	f.add_protocol(EFI_RNG_PROTOCOL_GUID, &rng);
	f.variables[u"RandomSeed"] = {7, std::vector<uint8_t>(10, 0xcd)};
	void *prev_block;
	f.bs.allocate_pool(EfiACPIReclaimMemory, 4 + 5, &prev_block);
	auto *prev = static_cast<vorex_efi_random_seed *>(prev_block);
	prev->size = 5;
	memset(prev->bits, 0xef, 5);
	const efi_guid_t g = VOREX_EFI_RANDOM_SEED_GUID;
	f.bs.install_configuration_table(&g, prev);

	collect_random_seed();
	auto *seed = static_cast<vorex_efi_random_seed *>(f.table(g));
	ASSERT_NE(seed, nullptr);
	ASSERT_NE(seed, prev);
	ASSERT_EQ(seed->size, 32u + 10 + 5);
	EXPECT_EQ(seed->bits[0], 0xab);
	EXPECT_EQ(seed->bits[31], 0xab);
	EXPECT_EQ(seed->bits[32], 0xcd);
	EXPECT_EQ(seed->bits[41], 0xcd);
	EXPECT_EQ(seed->bits[42], 0xef);
	EXPECT_EQ(seed->bits[46], 0xef);
	EXPECT_EQ(f.variables.count(u"RandomSeed"), 0u); // consumed
	EXPECT_EQ(f.pool.count(prev_block), 0u);	 // earlier seed freed
	EXPECT_EQ(f.console, "");

	// No source at all: nothing is installed and nothing said.
	FakeFirmware h;
	collect_random_seed();
	EXPECT_EQ(h.table(g), nullptr);
	EXPECT_EQ(h.console, "");
}

// TPM: the event log copied with its size worked out from the entries, and
// the events measured into PCR 9.
std::vector<uint8_t> tpm_log;
uint64_t tpm_last_entry;
std::vector<uint8_t> tpm_measured_event;
uint64_t tpm_measured_len;

__efiapi efi_status_t tcg2_get_log(efi_tcg2_protocol_t *, uint32_t format, efi_physical_addr_t *loc,
				   efi_physical_addr_t *last, efi_bool_t *truncated)
{
	if (format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_2)
		return EFI_INVALID_PARAMETER;
	*loc = uintptr_t(tpm_log.data());
	*last = uintptr_t(tpm_log.data()) + tpm_last_entry;
	*truncated = 0;
	return EFI_SUCCESS;
}

__efiapi efi_status_t tcg2_extend(efi_tcg2_protocol_t *, uint64_t flags, efi_physical_addr_t, uint64_t len, void *ev)
{
	uint32_t size;
	memcpy(&size, ev, 4);
	auto *b = static_cast<uint8_t *>(ev);
	tpm_measured_event.assign(b, b + size);
	tpm_measured_len = len;
	return flags ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

template <typename T> void put(std::vector<uint8_t> &v, T x)
{
	auto *b = reinterpret_cast<uint8_t *>(&x);
	v.insert(v.end(), b, b + sizeof(x));
}

// One crypto-agile event: PCR, type, one SHA-256 digest, event data.
std::vector<uint8_t> tcg2_event(uint32_t pcr, uint32_t type, uint32_t data_len)
{
	std::vector<uint8_t> e;
	put<uint32_t>(e, pcr);
	put<uint32_t>(e, type);
	put<uint32_t>(e, 1);
	put<uint16_t>(e, 0x000b);
	e.insert(e.end(), 32, 0x11);
	put<uint32_t>(e, data_len);
	e.insert(e.end(), data_len, 0x22);
	return e;
}

TEST(EfiStubFirmware, TpmEventLogAndMeasurement)
{
	// The "Spec ID Event03" header entry in the old format, one algorithm (SHA-256).
	std::vector<uint8_t> spec;
	const char sig[16] = "Spec ID Event03";
	spec.insert(spec.end(), sig, sig + 16);
	put<uint32_t>(spec, 0);
	spec.insert(spec.end(), {0, 2, 0, 2});
	put<uint32_t>(spec, 1);
	put<uint16_t>(spec, 0x000b);
	put<uint16_t>(spec, 32);
	spec.push_back(0);
	tpm_log.clear();
	put<uint32_t>(tpm_log, 0);
	put<uint32_t>(tpm_log, 3);
	tpm_log.insert(tpm_log.end(), 20, 0);
	put<uint32_t>(tpm_log, uint32_t(spec.size()));
	tpm_log.insert(tpm_log.end(), spec.begin(), spec.end());
	auto ev1 = tcg2_event(1, 8, 5), ev2 = tcg2_event(7, 0x80000001, 9);
	tpm_log.insert(tpm_log.end(), ev1.begin(), ev1.end());
	tpm_last_entry = tpm_log.size();
	tpm_log.insert(tpm_log.end(), ev2.begin(), ev2.end());
	tpm_log.insert(tpm_log.end(), 64, 0xee); // unused space after the log

	std::vector<uint8_t> final_events;
	put<uint64_t>(final_events, 1);
	put<uint64_t>(final_events, 2);
	auto fe = tcg2_event(2, 8, 3);
	final_events.insert(final_events.end(), fe.begin(), fe.end());
	final_events.insert(final_events.end(), fe.begin(), fe.end());

	FakeFirmware f;
	efi_tcg2_protocol_t tcg2{};
	tcg2.get_event_log = tcg2_get_log;
	tcg2.hash_log_extend_event = tcg2_extend;
	f.add_protocol(EFI_TCG2_PROTOCOL_GUID, &tcg2);
	const efi_guid_t fg = EFI_TCG2_FINAL_EVENTS_TABLE_GUID;
	f.bs.install_configuration_table(&fg, final_events.data());

	copy_tpm_event_log();
	auto *rec = static_cast<vorex_efi_tpm_eventlog *>(f.table(VOREX_EFI_TPM_LOG_GUID));
	ASSERT_NE(rec, nullptr);
	EXPECT_EQ(rec->size, tpm_log.size() - 64);
	EXPECT_EQ(rec->final_events_preboot_size, 2 * fe.size());
	EXPECT_EQ(rec->version, 2);
	EXPECT_EQ(memcmp(rec->log, tpm_log.data(), rec->size), 0);

	std::vector<uint8_t> data(100, 1);
	ASSERT_EQ(measure_into_tpm(uintptr_t(data.data()), data.size(), EFISTUB_EVT_INITRD), EFI_SUCCESS);
	EXPECT_EQ(tpm_measured_len, 100u);
	std::vector<uint8_t> want;
	put<uint32_t>(want, 26 + 13);
	put<uint32_t>(want, 14);
	put<uint16_t>(want, 1);
	put<uint32_t>(want, 9);
	put<uint32_t>(want, 6);
	put<uint32_t>(want, 0x8f3b22ec);
	put<uint32_t>(want, 13);
	const char desc[] = "Vorex initrd";
	want.insert(want.end(), desc, desc + 13);
	EXPECT_EQ(tpm_measured_event, want);
	EXPECT_TRUE(f.pool.size() == 1); // only the copied log remains

	// Without any measurement protocol nothing is measured and nothing said.
	FakeFirmware h;
	EXPECT_EQ(measure_into_tpm(0, 0, EFISTUB_EVT_LOAD_OPTIONS), EFI_UNSUPPORTED);
	EXPECT_EQ(h.console, "");
}

TEST(EfiStubFirmware, SmbiosStrings)
{
	// A type-1 record: formatted area of 8 bytes, string numbers at offsets 4..7.
	std::vector<uint8_t> rec = {1, 8, 0, 0, 1, 2, 3, 0};
	const char strings[] = "Vendor\0MacBookPro15,1\0\0";
	rec.insert(rec.end(), strings, strings + sizeof(strings));
	auto *r = reinterpret_cast<const efi_smbios_record_t *>(rec.data());
	struct {
		uint8_t offset;
		const char *want;
	} cases[] = {{4, "Vendor"}, {5, "MacBookPro15,1"}, {6, nullptr}, {7, "Vendor"}};
	for (auto &c : cases) {
		const char *got = smbios_string(r, c.offset);
		if (!c.want)
			EXPECT_EQ(got, nullptr) << int(c.offset);
		else
			EXPECT_STREQ(got, c.want) << int(c.offset);
	}
}

} // namespace
