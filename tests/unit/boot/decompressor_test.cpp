#include <gtest/gtest.h>
#include <sys/mman.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "misc.h"
#include "serial_setup.h"

/* What the tested files need of the rest of the decompressor. */
static std::string console;
extern "C" {
struct boot_params *boot_params_ptr;
void boot_putstr(const char *s) { console += s; }
void boot_puthex(unsigned long long v)
{
	char b[17];
	snprintf(b, sizeof(b), "%016llx", v);
	console += b;
}
void boot_warn(const char *m)
{
	console += "\n\n";
	console += m;
	console += "\n\n";
}
void boot_error(const char *m)
{
	fprintf(stderr, "boot_error: %s\n", m);
	abort();
}
}
static std::vector<std::pair<u64, u64>> accepted;
extern "C" void accept_memory_range(u64 start, u64 end) { accepted.push_back({ start, end }); }

/* ---- command line ---- */

TEST(BootCmdline, OptionValues)
{
	struct {
		const char *line, *opt;
		int bufsize;
		int ret;
		const char *val;
	} cases[] = {
		{ "console=a console=bb", "console", 2, 2, "b" },	/* last word wins, truncated */
		{ "console=ttyS0,115200 quiet", "console", 64, 12, "ttyS0,115200" },
		{ "xconsole=a", "console", 8, -1, "" },
		{ "console", "console", 8, -1, "" },
		{ "console= quiet", "console", 8, 0, "" },
		{ "a=1\tconsole=x\x01" "b", "console", 8, 1, "x" },	/* any code <= 0x20 separates */
		{ "", "console", 8, -1, "" },
	};
	for (auto &c : cases) {
		char buf[64];
		memset(buf, 'Z', sizeof(buf));
		EXPECT_EQ(boot_cmdline_option_at(c.line, c.opt, buf, c.bufsize), c.ret) << c.line;
		EXPECT_STREQ(buf, c.val) << c.line;
	}
}

TEST(BootCmdline, FlagPositions)
{
	EXPECT_EQ(boot_cmdline_flag_at("nodebug debug", "debug"), 9);
	EXPECT_EQ(boot_cmdline_flag_at("debug", "debug"), 1);
	EXPECT_EQ(boot_cmdline_flag_at("debugx debug=1", "debug"), 0);
	EXPECT_EQ(boot_cmdline_flag_at("mem_encrypt=off mem_encrypt=on", "mem_encrypt=on"), 17);
	EXPECT_EQ(boot_cmdline_flag_at(nullptr, "debug"), -1);
}

TEST(BootCmdline, ThroughBootParams)
{
	static char line[] = "earlyprintk=serial no5lvl";
	struct boot_params bp = {};
	bp.hdr.cmd_line_ptr = static_cast<u32>(reinterpret_cast<uintptr_t>(line));
	bp.ext_cmd_line_ptr = static_cast<u32>(reinterpret_cast<uintptr_t>(line) >> 32);
	boot_params_ptr = &bp;
	EXPECT_EQ(boot_cmdline_flag("no5lvl"), 20);
	bp.hdr.cmd_line_ptr = 0;
	bp.ext_cmd_line_ptr = 0;
	EXPECT_EQ(boot_cmdline_flag("no5lvl"), -1);
	EXPECT_EQ(boot_cmdline_option("earlyprintk", nullptr, 0), -1);
	boot_params_ptr = nullptr;
}

TEST(BootCmdline, StopsAtWindowEnd)
{
	/* The scan covers 64 KiB from the line rounded down to 16 bytes. */
	std::vector<char> mem(0x10000 + 64, 'x');
	char *start = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(mem.data()) + 15) & ~15UL);
	memcpy(start + 0x10000 - 5, " ab=1", 5);	/* the window ends right after "=1" */
	start[0x10000] = ' ';
	char buf[8];
	EXPECT_EQ(boot_cmdline_option_at(start, "ab", buf, sizeof(buf)), 1);
	memcpy(start + 0x10000 - 4, " ab=", 4);
	start[0x10000] = '7';				/* beyond the window */
	EXPECT_EQ(boot_cmdline_option_at(start, "ab", buf, sizeof(buf)), 0);
}

/* ---- serial console options ---- */

namespace {
struct fake_uart {
	std::string line;
	std::vector<std::pair<int, int>> writes;	/* (port, value) */
	int latch_lo = 0, latch_hi = 0;
	int option(const char *name, char *buf, int size)
	{
		return boot_cmdline_option_at(line.c_str(), name, buf, size);
	}
	u8 inb(u16 port)
	{
		int p = port & 7;
		if (p == 3)
			return 0x03;
		if (p == 0)
			return latch_lo;
		if (p == 1)
			return latch_hi;
		return 0;
	}
	void outb(u8 v, u16 port) { writes.push_back({ port, v }); }
	/* Divisor programmed into the latch: the writes to port and port+1 with DLAB set. */
	int divisor(int port) const
	{
		for (size_t i = 0; i + 2 < writes.size(); i++)
			if (writes[i].first == port + 3 && (writes[i].second & 0x80) &&
			    writes[i + 1].first == port && writes[i + 2].first == port + 1)
				return writes[i + 1].second | writes[i + 2].second << 8;
		return -1;
	}
};
}

TEST(BootSerial, PortAndRateFromCommandLine)
{
	struct {
		const char *line;
		int port;
		int divisor;
	} cases[] = {
		{ "earlyprintk=serial,0x2f8,115200", 0x2f8, 1 },
		{ "earlyprintk=ttyS1", 0x2f8, 12 },
		{ "earlyprintk=serial,ttyS0,38400", 0x3f8, 3 },
		{ "earlyprintk=serial", 0x3f8, 12 },
		{ "earlyprintk=serial,0x0,115200", 0x3f8, 12 },	/* port 0: default port, rate from "0x0" */
		{ "earlyprintk=vga", 0, -1 },
		{ "earlyprintk=serial,0x2f8,4294967296", 0x2f8, 12 },	/* rate truncating to 0: default */
		{ "console=uart8250,io,0x3f8,115200n8", 0x3f8, 1 },
		{ "console=uart,io,0x2f8,0", 0x2f8, 12 },
		{ "console=ttyS0", 0, -1 },
		{ "quiet", 0, -1 },
	};
	for (auto &c : cases) {
		fake_uart u;
		u.line = c.line;
		EXPECT_EQ(boot_serial::init(u), c.port) << c.line;
		if (c.port) {
			EXPECT_EQ(u.divisor(c.port), c.divisor) << c.line;
			EXPECT_EQ(u.writes.front(), std::make_pair(c.port + 3, 3)) << c.line;	/* 8n1 first */
		} else {
			EXPECT_TRUE(u.writes.empty()) << c.line;
		}
	}
}

TEST(BootSerial, ConsoleWithoutRateProbesTheUart)
{
	fake_uart u;
	u.line = "console=uart,io,0x2f8";
	u.latch_lo = 6;				/* 115200 / 6 = 19200 baud */
	EXPECT_EQ(boot_serial::init(u), 0x2f8);
	EXPECT_EQ(u.divisor(0x2f8), 6);

	fake_uart z;				/* an unprogrammed latch must not divide by 0 */
	z.line = "console=uart,io,0x2f8";
	EXPECT_EQ(boot_serial::init(z), 0x2f8);
	EXPECT_EQ(z.divisor(0x2f8), 12);
}

/* ---- boot parameters ---- */

TEST(BootParams, SanitizeKeepsOnlyKnownFields)
{
	struct boot_params bp;
	memset(&bp, 0xa5, sizeof(bp));
	bp.sentinel = 1;
	struct boot_params before = bp;

	sanitize_boot_params(&bp);
	EXPECT_EQ(bp.acpi_rsdp_addr, 0u);
	EXPECT_EQ(bp.ext_cmd_line_ptr, 0u);
	EXPECT_EQ(bp.ext_ramdisk_image, 0u);
	EXPECT_EQ(bp.kbd_status, 0);
	EXPECT_EQ(bp.sentinel, 0);
	EXPECT_EQ(bp.edid_info.dummy[5], 0);
	EXPECT_EQ(memcmp(&bp.hdr, &before.hdr, sizeof(bp.hdr)), 0);
	EXPECT_EQ(memcmp(bp.e820_table, before.e820_table, sizeof(bp.e820_table)), 0);
	EXPECT_EQ(memcmp(&bp.efi_info, &before.efi_info, sizeof(bp.efi_info)), 0);
	EXPECT_EQ(bp.cc_blob_address, before.cc_blob_address);
	EXPECT_EQ(bp.secure_boot, before.secure_boot);

	memset(&bp, 0xa5, sizeof(bp));
	bp.sentinel = 0;
	before = bp;
	sanitize_boot_params(&bp);
	EXPECT_EQ(memcmp(&bp, &before, sizeof(bp)), 0);
}

/* ---- page-table pool and identity mapping ---- */

namespace {
struct pool {
	u8 *mem;
	explicit pool(size_t size) : mem(static_cast<u8 *>(aligned_alloc(4096, size))) { memset(mem, 0, size); }
	~pool() { free(mem); }
};
}

TEST(BootIdentMap, PoolWarnsOnceWhenLowAndFailsWhenEmpty)
{
	pool p(BOOT_PGT_SIZE);
	struct alloc_pgt_data d = { p.mem, BOOT_PGT_SIZE, 0 };

	console.clear();
	for (int i = 0; i < 28; i++)
		ASSERT_NE(pgt_buf_alloc_page(&d), nullptr);
	EXPECT_EQ(console, "");
	EXPECT_EQ(pgt_buf_alloc_page(&d), p.mem + 0x1c000);	/* 29th: warns, succeeds */
	EXPECT_EQ(console, "pgt_buf running low in arch/x86/boot/compressed/ident_map_64\n"
			   "Need to raise BOOT_PGT_SIZE?\n"
			   "pages->pgt_buf_offset: 0x000000000001c000\n"
			   "pages->pgt_buf_size: 0x0000000000020000\n");
	for (int i = 29; i < 32; i++)
		ASSERT_NE(pgt_buf_alloc_page(&d), nullptr);
	console.clear();
	EXPECT_EQ(pgt_buf_alloc_page(&d), nullptr);		/* 33rd */
	EXPECT_EQ(console, "out of pgt_buf in arch/x86/boot/compressed/ident_map_64!?\n"
			   "pages->pgt_buf_offset: 0x0000000000020000\n"
			   "pages->pgt_buf_size: 0x0000000000020000\n");
}

TEST(BootIdentMap, PoolAfterThe32BitMapNeverWarns)
{
	pool p(BOOT_PGT_SIZE);
	struct alloc_pgt_data d = { p.mem + 0x6000, 0x1a000, 0 };

	console.clear();
	for (int i = 0; i < 26; i++)
		ASSERT_NE(pgt_buf_alloc_page(&d), nullptr);
	EXPECT_EQ(pgt_buf_alloc_page(&d), nullptr);		/* 27th */
	EXPECT_EQ(console.find("running low"), std::string::npos);
}

static u64 *table_of(u64 e)
{
	return reinterpret_cast<u64 *>(e & 0x000ffffffffff000ULL);
}

TEST(BootIdentMap, MapsTwoMegabytePagesAndKeepsExistingOnes)
{
	pool p(BOOT_PGT_SIZE);
	struct alloc_pgt_data d = { p.mem, BOOT_PGT_SIZE, 0 };
	struct x86_mapping_info info = {};
	info.alloc_pgt_page = pgt_buf_alloc_page;
	info.context = &d;
	info.page_flag = 0x1e3;
	info.kernpg_flag = 0x63;
	u64 *top = static_cast<u64 *>(pgt_buf_alloc_page(&d));

	/* A fault a few bytes below 2 GiB maps the 2 MiB page ending there. */
	unsigned long addr = 0x80000000UL - 8, start = addr & ~0x1fffffUL;
	ASSERT_EQ(kernel_ident_mapping_init(&info, top, start, start + 0x200000), 0);
	u64 *pud = table_of(top[0]);
	ASSERT_NE(pud, nullptr);
	EXPECT_EQ(top[0] & 0xfff, 0x63u);
	EXPECT_TRUE(top[0] & (1ULL << 58));
	u64 *pmd = table_of(pud[1]);
	EXPECT_EQ(pmd[511], 0x7fe00000ULL | 0x1e3);
	EXPECT_EQ(pmd[510], 0u);
	EXPECT_EQ(d.pgt_buf_offset, 3 * 4096u);

	/* An existing large page stays as it is; no table is allocated again. */
	pmd[510] = 0x12345e3;
	ASSERT_EQ(kernel_ident_mapping_init(&info, top, 0x7fc00000UL, 0x80000000UL), 0);
	EXPECT_EQ(pmd[510], 0x12345e3u);
	EXPECT_EQ(d.pgt_buf_offset, 3 * 4096u);

	/* An exhausted pool makes the mapping fail with -ENOMEM. */
	d.pgt_buf_offset = d.pgt_buf_size;
	EXPECT_EQ(kernel_ident_mapping_init(&info, top, 0x40000000000UL, 0x40000200000UL), -12);
}

/* ---- paging-trampoline placement ---- */

TEST(BootTrampoline, PlacementBelowBaseMemoryAndEbda)
{
	struct boot_params bp = {};
	bp.e820_entries = 2;
	bp.e820_table[0] = { 0, 0x9fc00, E820_TYPE_RAM };
	bp.e820_table[1] = { 0x100000, 0x7f00000, E820_TYPE_RAM };

	/* 639 KiB of base memory, no EBDA: end 0x9f000, trampoline at 0x9d000. */
	EXPECT_EQ(find_trampoline_end(&bp, 0, 0x9fc00) - 0x2000, 0x9d000u);
	/* An EBDA below the base-memory end lowers it. */
	EXPECT_EQ(find_trampoline_end(&bp, 0x9a000, 0x9fc00), 0x9a000u);
	/* A RAM entry ending lower moves the end down to it. */
	bp.e820_table[0].size = 0x80000;
	EXPECT_EQ(find_trampoline_end(&bp, 0, 0x9fc00), 0x80000u);
	/* An entry too small for the 8 KiB trampoline is skipped. */
	bp.e820_table[0].size = 0x1000;
	EXPECT_EQ(find_trampoline_end(&bp, 0, 0x9fc00), 0x9f000u);
	/* A count beyond the table's 128 slots reads only the table. */
	bp.e820_table[0].size = 0x80000;
	bp.e820_entries = 200;
	EXPECT_EQ(find_trampoline_end(&bp, 0, 0x9fc00), 0x80000u);
}

TEST(BootTrampoline, FiveLevelWantedUnlessRefused)
{
	static char plain[] = "quiet", refused[] = "quiet no5lvl", prefixed[] = "no5lvlx";
	struct {
		char *line;
		u32 max_leaf, ecx;
		bool wanted;
	} cases[] = {
		{ plain, 7, 1U << 16, true },
		{ nullptr, 0xd, 1U << 16, true },	/* no command line: nothing refuses it */
		{ prefixed, 7, 1U << 16, true },
		{ refused, 7, 1U << 16, false },
		{ plain, 6, 1U << 16, false },		/* leaf 7 not there */
		{ plain, 7, ~(1U << 16), false },	/* no LA57 */
	};
	struct boot_params bp = {};
	boot_params_ptr = &bp;
	for (auto &c : cases) {
		bp.hdr.cmd_line_ptr = static_cast<u32>(reinterpret_cast<uintptr_t>(c.line));
		bp.ext_cmd_line_ptr = static_cast<u32>(reinterpret_cast<uintptr_t>(c.line) >> 32);
		EXPECT_EQ(five_level_wanted(c.max_leaf, c.ecx), c.wanted) << (c.line ? c.line : "(none)");
	}
	boot_params_ptr = nullptr;
}

/* ---- RSDP scan ---- */

static void put_rsdp(u8 *p, int revision, bool good20, bool good36)
{
	memset(p, 0, 36);
	memcpy(p, "RSD PTR ", 8);
	p[15] = revision;
	u8 s = 0;
	for (int i = 0; i < 20; i++)
		s += p[i];
	p[8] = -s + (good20 ? 0 : 1);
	s = 0;
	for (int i = 0; i < 36; i++)
		s += p[i];
	p[32] = -s + (good36 ? 0 : 1);
}

TEST(BootRsdp, ChecksumsAndAlignment)
{
	alignas(16) u8 area[256] = {};

	put_rsdp(area + 8, 0, true, true);		/* not on a 16-byte boundary */
	EXPECT_EQ(scan_rsdp(area, sizeof(area)), 0u);
	put_rsdp(area + 16, 2, true, false);		/* revision 2, 36-byte sum wrong */
	put_rsdp(area + 64, 0, false, true);		/* 20-byte sum wrong */
	put_rsdp(area + 128, 2, true, true);
	EXPECT_EQ(scan_rsdp(area, sizeof(area)), reinterpret_cast<unsigned long>(area + 128));
	put_rsdp(area + 96, 0, true, false);		/* revision 0 checks only 20 bytes */
	EXPECT_EQ(scan_rsdp(area, sizeof(area)), reinterpret_cast<unsigned long>(area + 96));
}

/* ---- EFI configuration tables ---- */

namespace {
const u8 acpi20_guid[16] = { 0x71, 0xe8, 0x68, 0x88, 0xf1, 0xe4, 0xd3, 0x11,
			     0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81 };
const u8 acpi10_guid[16] = { 0x30, 0x2d, 0x9d, 0xeb, 0x88, 0x2d, 0xd3, 0x11,
			     0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d };
const u8 unaccepted_guid[16] = { 0x3c, 0xde, 0xd1, 0xd5, 0x5c, 0x10, 0xf9, 0x44,
				 0x9e, 0xa9, 0xbc, 0xef, 0x98, 0x12, 0x00, 0x31 };

/* A 64-bit EFI boot: system table with three configuration-table slots. */
struct efi64_boot {
	struct entry {
		u8 guid[16];
		u64 table;
	};
	u8 systab[0x78] = {};
	entry cfg[3] = {};
	struct boot_params bp = {};

	efi64_boot()
	{
		u64 st = reinterpret_cast<uintptr_t>(systab), c = reinterpret_cast<uintptr_t>(cfg), n = 3;
		bp.efi_info.efi_loader_signature = EFI64_LOADER_SIGNATURE;
		bp.efi_info.efi_systab = static_cast<u32>(st);
		bp.efi_info.efi_systab_hi = static_cast<u32>(st >> 32);
		memcpy(systab + 0x70, &c, 8);
		memcpy(systab + 0x68, &n, 8);
		boot_params_ptr = &bp;
		console.clear();
	}
	~efi64_boot() { boot_params_ptr = nullptr; }
	void set(int i, const u8 *guid, const void *table)
	{
		memcpy(cfg[i].guid, guid, 16);
		cfg[i].table = reinterpret_cast<uintptr_t>(table);
	}
};
}

TEST(BootEfiTables, RsdpPrefersAcpi20AndHonoursKexecTables)
{
	efi64_boot fw;
	u8 rsdp1[36], rsdp2[36], kexec_rsdp[36];
	fw.set(0, acpi10_guid, rsdp1);
	fw.set(1, acpi20_guid, rsdp2);
	EXPECT_EQ(find_rsdp_address(), reinterpret_cast<uintptr_t>(rsdp2));
	fw.set(1, unaccepted_guid, nullptr);
	EXPECT_EQ(find_rsdp_address(), reinterpret_cast<uintptr_t>(rsdp1));
	fw.bp.acpi_rsdp_addr = 0x7fe0000;		/* the loader's value wins */
	EXPECT_EQ(find_rsdp_address(), 0x7fe0000u);
	fw.bp.acpi_rsdp_addr = 0;

	/* After kexec the configuration tables come from the EFI setup_data record. */
	efi64_boot::entry moved[1] = {};
	memcpy(moved[0].guid, acpi20_guid, 16);
	moved[0].table = reinterpret_cast<uintptr_t>(kexec_rsdp);
	alignas(8) u8 rec[sizeof(struct setup_data) + sizeof(struct efi_setup_data)] = {};
	struct setup_data *sd = reinterpret_cast<struct setup_data *>(rec);
	struct efi_setup_data *esd = reinterpret_cast<struct efi_setup_data *>(sd->data);
	sd->type = SETUP_EFI;
	sd->len = sizeof(*esd);
	esd->tables = reinterpret_cast<uintptr_t>(moved);
	fw.bp.hdr.setup_data = reinterpret_cast<uintptr_t>(rec);
	unsigned long addr;
	unsigned int count;
	ASSERT_EQ(efi_config_table_location(&fw.bp, &addr, &count), 0);
	EXPECT_EQ(addr, reinterpret_cast<uintptr_t>(moved));
	EXPECT_EQ(count, 3u);
	esd->tables = 0;				/* unusable: back to the system table's */
	console.clear();
	ASSERT_EQ(efi_config_table_location(&fw.bp, &addr, &count), 0);
	EXPECT_EQ(addr, reinterpret_cast<uintptr_t>(fw.cfg));
	EXPECT_EQ(console, "kexec EFI environment missing valid configuration table.\n");
}

TEST(BootEfiTables, ThirtyTwoBitSystemTable)
{
	/* A 32-bit firmware's tables lie below 4 GiB. */
	void *low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
	ASSERT_NE(low, MAP_FAILED);
	u8 *st = static_cast<u8 *>(low), *cfg = st + 0x100;
	u32 cfg32 = static_cast<u32>(reinterpret_cast<uintptr_t>(cfg)), n = 2, t1 = 0xe0010, t2 = 0x7ff0000;
	memcpy(st + 0x44, &cfg32, 4);
	memcpy(st + 0x40, &n, 4);
	memcpy(cfg, acpi10_guid, 16);			/* 20-byte entries: GUID, 32-bit address */
	memcpy(cfg + 16, &t1, 4);
	memcpy(cfg + 20, acpi20_guid, 16);
	memcpy(cfg + 36, &t2, 4);
	struct boot_params bp = {};
	bp.efi_info.efi_loader_signature = EFI32_LOADER_SIGNATURE;
	bp.efi_info.efi_systab = static_cast<u32>(reinterpret_cast<uintptr_t>(st));
	boot_params_ptr = &bp;
	EXPECT_EQ(find_rsdp_address(), t2);
	EXPECT_EQ(lookup_vendor_table(&bp, reinterpret_cast<uintptr_t>(cfg), 2, acpi10_guid), t1);
	boot_params_ptr = nullptr;
	munmap(low, 4096);
}

TEST(BootEfiTables, WithoutEfiEachLookupSaysSoOnce)
{
	struct boot_params bp = {};
	unsigned long addr;
	unsigned int count;

	console.clear();
	EXPECT_EQ(efi_config_table_location(&bp, &addr, &count), -22);
	EXPECT_EQ(console, "EFI system table not found.");
	console.clear();
	bp.efi_info.efi_systab = 0x1000;		/* a table address but no loader signature */
	EXPECT_EQ(efi_config_table_location(&bp, &addr, &count), -22);
	EXPECT_EQ(console, "No EFI environment detected.\n");
	console.clear();
	boot_params_ptr = &bp;
	EXPECT_FALSE(find_unaccepted_table());
	EXPECT_EQ(console, "No EFI environment detected.\n");
	boot_params_ptr = nullptr;
}

namespace {
struct unaccepted_table {
	u32 version = 1, unit_size = 0x200000;
	u64 phys_base = 0x40000000, size = 2;	/* 16 units: 32 MiB */
	u16 bitmap = 0;
	u8 pad[6] = {};
};
}

TEST(BootEfiTables, AcceptsMarkedRunsAndClearsThem)
{
	efi64_boot fw;
	unaccepted_table t;
	const u64 base = t.phys_base, unit = t.unit_size;
	fw.set(2, unaccepted_guid, &t);
	ASSERT_TRUE(find_unaccepted_table());

	t.bitmap = 0xfe2e;				/* units 1-3, 5, 9-15 */
	accepted.clear();
	accept_marked_memory(base + 2 * unit + 0x1000, 8 * unit);	/* units 2 to 10 */
	EXPECT_EQ(accepted, (std::vector<std::pair<u64, u64>>{ { base + 2 * unit, base + 4 * unit },
							       { base + 5 * unit, base + 6 * unit },
							       { base + 9 * unit, base + 11 * unit } }));
	EXPECT_EQ(t.bitmap, 0xf802);

	/* Clamped to the bitmap at both ends; a range ending below it does nothing. */
	accepted.clear();
	accept_marked_memory(0, base - 1);
	accept_marked_memory(0, 1ULL << 40);
	EXPECT_EQ(accepted, (std::vector<std::pair<u64, u64>>{ { base + unit, base + 2 * unit },
							       { base + 11 * unit, base + 16 * unit } }));
	EXPECT_EQ(t.bitmap, 0);

	fw.set(2, acpi10_guid, &t);			/* no table published */
	EXPECT_FALSE(find_unaccepted_table());
}

TEST(BootEfiTablesDeathTest, UnknownUnacceptedTableVersionHalts)
{
	efi64_boot fw;
	unaccepted_table t;
	t.version = 2;
	fw.set(0, unaccepted_guid, &t);
	EXPECT_DEATH(find_unaccepted_table(), "Unknown version of unaccepted memory table");
}

/* ---- string library ---- */

TEST(BootString, StrtoullBases)
{
	struct {
		const char *s;
		unsigned base;
		unsigned long long v;
		size_t used;
	} cases[] = {
		{ "0x2f8,", 0, 0x2f8, 5 }, { "0X1F", 0, 0x1f, 4 }, { "017", 0, 15, 3 },
		{ "0x", 0, 0, 1 },		/* "0x" without a digit: octal 0, stops at x */
		{ "115200n8", 0, 115200, 6 }, { "0x10", 16, 16, 4 }, { "ff", 16, 255, 2 },
		{ "", 10, 0, 0 },
	};
	for (auto &c : cases) {
		char *end;
		EXPECT_EQ(simple_strtoull(c.s, &end, c.base), c.v) << c.s;
		EXPECT_EQ(static_cast<size_t>(end - c.s), c.used) << c.s;
	}
	EXPECT_EQ(simple_strtol("-42", nullptr, 10), -42);
}

TEST(BootString, OverlappingMemcpyWarnsAndMoves)
{
	char buf[] = "abcdefgh";
	console.clear();
	memcpy(buf + 2, buf, 6);
	EXPECT_STREQ(buf, "ababcdef");
	EXPECT_EQ(console, "\n\nAvoiding potentially unsafe overlapping memcpy()!\n\n");
	console.clear();
	memcpy(buf, buf + 2, 6);			/* downward overlap is safe forward */
	EXPECT_STREQ(buf, "abcdefef");
	EXPECT_EQ(console, "");
	EXPECT_EQ(memcmp("ab", "ac", 2), 1);
	EXPECT_EQ(memcmp("ac", "ab", 2), 1);
	EXPECT_EQ(memcmp("ab", "ab", 2), 0);
	EXPECT_STREQ(strstr("serial,ttyS0", "ttyS"), "ttyS0");
}
