// The boot CPU's early page-table building, early exception vectors and the
// copy of the boot parameters.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

#include "host_shim.h"

#include <asm/extable.h>
#include <asm/head64.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <vorex/bug.h>
#include <vorex/start_kernel.h>

// What head_64.S, the linker script and the rest of the kernel provide.
extern "C" {
alignas(4096) pgdval_t early_top_pgt[PTRS_PER_PGD];
alignas(4096) pteval_t early_dynamic_pgts[EARLY_DYNAMIC_PAGE_TABLES][PTRS_PER_PTE];
alignas(4096) pgdval_t init_top_pgt[PTRS_PER_PGD];
pmdval_t early_pmd_flags = 0xe3;
unsigned int early_recursion_flag;
const char early_idt_handler_array[NUM_EXCEPTION_VECTORS][EARLY_IDT_HANDLER_SIZE] = {};
unsigned long phys_base;
// (__bss_start comes from the host linker.)
char __bss_stop[1], __brk_base[1], __brk_limit[1];
// The kernel image's link-time tables and its GDT.
alignas(4096) p4dval_t level4_kernel_pgt[512];
alignas(4096) pudval_t level3_kernel_pgt[512];
alignas(4096) pmdval_t level2_kernel_pgt[512];
alignas(4096) pmdval_t level2_fixmap_pgt[512];
}
alignas(4096) gate_desc idt_table[IDT_ENTRIES];
struct gdt_page gdt_page;
extern "C" {
// Where the start-up fix-up finds the image (physical start and end).
char *host_image_text, *host_image_end;
// Verdicts of the exception-table and bug-table lookups, set by a test.
static int fixup_verdict;
static enum bug_trap_type bug_verdict = BUG_TRAP_TYPE_NONE;
int fixup_exception(struct pt_regs *, int, unsigned long, unsigned long) { return fixup_verdict; }
enum bug_trap_type report_bug(unsigned long, struct pt_regs *) { return bug_verdict; }
void show_regs(struct pt_regs *) {}
void cr4_init_shadow(void) {}
void tdx_early_init(void) {}
void load_ucode_bsp(void) {}
void x86_early_init_platform_quirks(void) {}
unsigned long trampoline_pgd_phys(void) { return 0; }
void start_kernel(void) { abort(); }
}
char boot_cmdline[COMMAND_LINE_SIZE];

static std::string early_log;
extern "C" void early_printk(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	early_log += buf;
}

namespace {

std::jmp_buf halted;
void leave_halt() { std::longjmp(halted, 1); }

// With this phys_base, a table's "physical" address is its host address, so
// entries can be followed like the walker does.
constexpr unsigned long identity_phys_base = 0xffffffff80000000ul;

class EarlyPageTables : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(early_top_pgt, 0, sizeof(early_top_pgt));
		memset(early_dynamic_pgts, 0xaa, sizeof(early_dynamic_pgts));	// pool pages must be zeroed on use
		early_top_pgt[511] = 0x1234063;	// the kernel image's slot
		next_early_pgt = 0;
		phys_base = identity_phys_base;
		host_cr3 = reinterpret_cast<unsigned long>(early_top_pgt);
		__pgtable_l5_enabled = 0;
		pgdir_shift = 39;
		ptrs_per_p4d = 1;
		page_offset_base = 0xffff888000000000ul;
	}
	void use_5level()
	{
		__pgtable_l5_enabled = 1;
		pgdir_shift = 48;
		ptrs_per_p4d = 512;
		page_offset_base = 0xff11000000000000ul;
	}
	// Follow the tables to the level-2 entry for address; 0 if any level is empty.
	static unsigned long lookup(unsigned long address)
	{
		unsigned long e = early_top_pgt[(address >> pgdir_shift) % 512];
		if (pgtable_l5_enabled()) {
			if (!e)
				return 0;
			e = reinterpret_cast<unsigned long *>(e & PTE_PFN_MASK)[(address >> 39) % 512];
		}
		for (int shift : { 30, 21 }) {
			if (!e)
				return 0;
			EXPECT_EQ(e & 0xfff, 0x63u);
			e = reinterpret_cast<unsigned long *>(e & PTE_PFN_MASK)[(address >> shift) % 512];
		}
		return e;
	}
};

TEST_F(EarlyPageTables, MapsDirectMapAddressesFromThePool)
{
	for (bool five : { false, true }) {
		SCOPED_TRACE(five ? "5-level" : "4-level");
		SetUp();
		if (five)
			use_5level();
		unsigned long a = page_offset_base + 0x12345678;
		unsigned long b = page_offset_base + 0x12345678 + (1ul << 30);	// next 1 GiB: one more table
		ASSERT_TRUE(__early_make_pgtable(a, 0x12200000 | 0xe3));
		unsigned int used = next_early_pgt;
		EXPECT_EQ(used, five ? 3u : 2u);
		ASSERT_TRUE(__early_make_pgtable(b, 0x52200000 | 0xe3));
		EXPECT_EQ(next_early_pgt, used + 1);
		EXPECT_EQ(lookup(a), 0x12200000ul | 0xe3);
		EXPECT_EQ(lookup(b), 0x52200000ul | 0xe3);
		// Untouched parts of a fresh pool page read as empty.
		EXPECT_EQ(lookup(a + (2ul << 21)), 0ul);
		EXPECT_EQ(early_top_pgt[511], 0x1234063ul);
	}
}

TEST_F(EarlyPageTables, PoolExhaustionResetsAndStillMaps)
{
	// Each new 1 GiB region takes a level-2 table: fill the pool.
	unsigned long a = page_offset_base;
	while (next_early_pgt < EARLY_DYNAMIC_PAGE_TABLES) {
		ASSERT_TRUE(__early_make_pgtable(a, 0xe3));
		a += 1ul << 30;
	}
	host_cr3 = 0;	// shows the reset's CR3 write
	host_cr3 = reinterpret_cast<unsigned long>(early_top_pgt);
	unsigned long first = page_offset_base;
	ASSERT_NE(lookup(first), 0ul);
	ASSERT_TRUE(__early_make_pgtable(a, 0x40000000 | 0xe3));
	// Everything but the kernel slot was dropped, then the walk restarted.
	EXPECT_EQ(next_early_pgt, 2u);
	EXPECT_EQ(lookup(first), 0ul);
	EXPECT_EQ(lookup(a), 0x40000000ul | 0xe3);
	EXPECT_EQ(early_top_pgt[511], 0x1234063ul);
	EXPECT_EQ(host_cr3, reinterpret_cast<unsigned long>(early_top_pgt));
}

TEST_F(EarlyPageTables, RefusesOutsideTheDirectMapOrAfterTheSwitch)
{
	// Below the direct map the difference wraps to a huge physical address.
	EXPECT_FALSE(__early_make_pgtable(page_offset_base - 0x1000, 0xe3));
	EXPECT_FALSE(__early_make_pgtable(page_offset_base + (1ul << 46), 0xe3));
	EXPECT_EQ(next_early_pgt, 0u);
	host_cr3 = 0x5000;	// no longer the early table
	EXPECT_FALSE(__early_make_pgtable(page_offset_base, 0xe3));
	// 5-level paging reaches 2^52.
	SetUp();
	use_5level();
	EXPECT_TRUE(__early_make_pgtable(page_offset_base + (1ul << 46), 0xe3));
	EXPECT_FALSE(__early_make_pgtable(page_offset_base + (1ul << 52), 0xe3));
}

class EarlyExceptions : public EarlyPageTables {
protected:
	void SetUp() override
	{
		EarlyPageTables::SetUp();
		early_log.clear();
		early_recursion_flag = 1;
		host_set_halt_hook(leave_halt);
		regs = {};
		regs.cs = __KERNEL_CS;
		regs.ip = 0xffffffff81001234;
		regs.orig_ax = 2;
	}
	void TearDown() override { host_set_halt_hook(nullptr); }
	// Runs the handler; true if it halted.
	bool run(int trapnr)
	{
		if (setjmp(halted))
			return true;
		do_early_exception(&regs, trapnr);
		return false;
	}
	struct pt_regs regs;
};

TEST_F(EarlyExceptions, PageFaultMapsTheTwoMegabytePage)
{
	early_pmd_flags = 0x80000000000000e3ul;
	host_cr2 = page_offset_base + 0x7654321;
	EXPECT_FALSE(run(14));
	EXPECT_EQ(lookup(host_cr2), 0x7600000ul | 0x80000000000000e3ul);
	EXPECT_TRUE(early_log.empty());
	early_pmd_flags = 0xe3;
}

TEST_F(EarlyExceptions, UnhandledOnesReportAndHalt)
{
	// A fault outside the direct map, a general protection fault.
	host_cr2 = 0x1000;
	EXPECT_TRUE(run(14));
	EXPECT_EQ(early_log, "PANIC: early exception 0x0e IP 10:ffffffff81001234 error 2 cr2 0x1000\n");
	early_log.clear();
	EXPECT_TRUE(run(13));
	EXPECT_NE(early_log.find("PANIC: early exception 0x0d"), std::string::npos);

	// NMIs are dropped; a third nested exception halts without a word.
	early_log.clear();
	EXPECT_FALSE(run(2));
	early_recursion_flag = 3;
	EXPECT_TRUE(run(13));
	EXPECT_TRUE(early_log.empty());
	// A foreign code segment is reported.
	early_recursion_flag = 1;
	regs.cs = 0x33;
	EXPECT_TRUE(run(6));
	EXPECT_NE(early_log.find("PANIC: early exception 0x06 IP 33:"), std::string::npos);
}

TEST_F(EarlyExceptions, FixupsAndWarningsContinue)
{
	struct {
		const char *what;
		int trapnr;
		int fixup;
		enum bug_trap_type bug;
		bool halts;
		unsigned long ip_advance;
	} cases[] = {
		{ "fixed-up fault", 13, 1, BUG_TRAP_TYPE_NONE, false, 0 },
		{ "warning", 6, 0, BUG_TRAP_TYPE_WARN, false, 2 },
		{ "BUG", 6, 0, BUG_TRAP_TYPE_BUG, true, 0 },
		{ "warning verdict, not a UD2", 13, 0, BUG_TRAP_TYPE_WARN, true, 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		fixup_verdict = c.fixup;
		bug_verdict = c.bug;
		EXPECT_EQ(run(c.trapnr), c.halts);
		EXPECT_EQ(regs.ip, 0xffffffff81001234ul + c.ip_advance);
		EXPECT_EQ(early_log.empty(), !c.halts);
	}
	fixup_verdict = 0;
	bug_verdict = BUG_TRAP_TYPE_NONE;
}

// The fix-up of the link-time page tables to the load address and the
// identity mapping for the switch-over.
class StartupFixup : public ::testing::Test {
protected:
	static constexpr unsigned long MiB2 = 2ul << 20;
	static constexpr unsigned long va_text = 0xffffffff81000000ul;

	void SetUp() override
	{
		memset(early_top_pgt, 0, sizeof(early_top_pgt));
		memset(early_dynamic_pgts, 0, sizeof(early_dynamic_pgts));
		memset(level4_kernel_pgt, 0, sizeof(level4_kernel_pgt));
		memset(level3_kernel_pgt, 0, sizeof(level3_kernel_pgt));
		memset(level2_fixmap_pgt, 0, sizeof(level2_fixmap_pgt));
		memset(level2_kernel_pgt, 0, sizeof(level2_kernel_pgt));
		// Link-time contents (the link-time physical addresses are made up).
		early_top_pgt[511] = 0x2000067;
		level4_kernel_pgt[511] = 0x2001067;
		level3_kernel_pgt[510] = 0x2002063;
		level3_kernel_pgt[511] = 0x2003067;
		level2_fixmap_pgt[506] = 0x2004063;
		level2_fixmap_pgt[507] = 0x2005063;
		for (unsigned long i = 0; i < 256; i++)	// the 512 MiB image window
			level2_kernel_pgt[i] = i * MiB2 + 0x1e3;
		next_early_pgt = 0;
		phys_base = 0;
		__pgtable_l5_enabled = 0;
		pgdir_shift = 39;
		ptrs_per_p4d = 1;
		host_set_halt_hook(leave_halt);
	}
	void TearDown() override
	{
		host_set_halt_hook(nullptr);
		__pgtable_l5_enabled = 0;
		pgdir_shift = 39;
		ptrs_per_p4d = 1;
		host_cr4 = 0;
	}
	// Runs the fix-up for an image of size bytes at physical address phys,
	// linked at va_text; true if it spun.
	bool run(unsigned long phys, unsigned long size, unsigned long p2v, unsigned long *ret)
	{
		host_image_text = reinterpret_cast<char *>(phys);
		host_image_end = reinterpret_cast<char *>(phys + size);
		if (setjmp(halted))
			return true;
		*ret = __pi___startup_64(p2v, nullptr);
		return false;
	}
	static unsigned long table(const void *t) { return reinterpret_cast<unsigned long>(t) + 0x63; }
};

TEST_F(StartupFixup, RelocatesKernelTablesAndMapsTheImageIdentically)
{
	struct {
		const char *what;
		bool five;
		unsigned long phys;	// physical start of the image
		unsigned long size;
	} cases[] = {
		{ "4-level, linked address", false, 0x1000000, 0x500000 },
		{ "4-level, loaded at 1 GiB - 2 MiB", false, 0x3fe00000, 0x600000 },	// spans two level-3 slots
		{ "4-level, top of the level-2 table", false, 0x7fe00000ul + (3ul << 30), 0x200001 },
		{ "5-level, high", true, 0x123456e00000ul, 0x300000 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		host_cr4 = c.five ? X86_CR4_LA57 | X86_CR4_PAE : X86_CR4_PAE;
		unsigned long p2v = c.phys - va_text, ret = 1;
		ASSERT_FALSE(run(c.phys, c.size, p2v, &ret));
		EXPECT_EQ(ret, 0ul);
		unsigned long delta = 0xffffffff80000000ul + p2v;
		EXPECT_EQ(phys_base, delta);
		EXPECT_EQ(delta, c.phys - 0x1000000);
		EXPECT_EQ(__pgtable_l5_enabled, c.five ? 1u : 0u);
		EXPECT_EQ(pgdir_shift, c.five ? 48u : 39u);
		EXPECT_EQ(ptrs_per_p4d, c.five ? 512u : 1u);

		// The kernel mapping follows the image.
		if (c.five) {
			EXPECT_EQ(early_top_pgt[511], reinterpret_cast<unsigned long>(level4_kernel_pgt) | 0x67);
			EXPECT_EQ(level4_kernel_pgt[511], 0x2001067 + delta);
		} else {
			EXPECT_EQ(early_top_pgt[511], 0x2000067 + delta);
			EXPECT_EQ(level4_kernel_pgt[511], 0x2001067ul);
		}
		EXPECT_EQ(level3_kernel_pgt[510], 0x2002063 + delta);
		EXPECT_EQ(level3_kernel_pgt[511], 0x2003067 + delta);
		EXPECT_EQ(level2_fixmap_pgt[506], 0x2004063 + delta);
		EXPECT_EQ(level2_fixmap_pgt[507], 0x2005063 + delta);
		EXPECT_EQ(level2_fixmap_pgt[505], 0ul);

		// Identity mapping from the pool: level 3 and level 2 tables (and
		// level 4 with 5-level paging), two slots each, then 2 MiB pages.
		const unsigned long *pud = early_dynamic_pgts[0], *pmd = early_dynamic_pgts[1];
		EXPECT_EQ(next_early_pgt, c.five ? 3u : 2u);
		if (c.five) {
			const unsigned long *p4d = early_dynamic_pgts[2];
			unsigned long i = (c.phys >> 48) % 512, j = (c.phys >> 39) % 512;
			EXPECT_EQ(early_top_pgt[i], table(p4d));
			EXPECT_EQ(early_top_pgt[(i + 1) % 512], table(p4d));
			EXPECT_EQ(p4d[j], table(pud));
			EXPECT_EQ(p4d[(j + 1) % 512], table(pud));
		} else {
			unsigned long i = (c.phys >> 39) % 512;
			EXPECT_EQ(early_top_pgt[i], table(pud));
			EXPECT_EQ(early_top_pgt[(i + 1) % 512], table(pud));
		}
		unsigned long j = (c.phys >> 30) % 512;
		EXPECT_EQ(pud[j], table(pmd));
		EXPECT_EQ(pud[(j + 1) % 512], table(pmd));
		unsigned long pieces = (c.size + MiB2 - 1) / MiB2, mapped = 0;
		for (unsigned long k = 0; k < pieces; k++)
			EXPECT_EQ(pmd[((c.phys >> 21) + k) % 512], c.phys + k * MiB2 + 0xe3) << k;
		for (unsigned long s = 0; s < 512; s++)
			mapped += pmd[s] != 0;
		EXPECT_EQ(mapped, pieces);

		// The image window keeps only the image, moved by the delta.
		unsigned long first = (va_text >> 21) % 512, last = ((va_text + c.size) >> 21) % 512;
		for (unsigned long s = 0; s < 512; s++) {
			unsigned long orig = s < 256 ? s * MiB2 + 0x1e3 : 0;
			unsigned long want = s >= first && s <= last ? orig + delta : orig & ~1ul;
			EXPECT_EQ(level2_kernel_pgt[s], want) << s;
		}
	}
}

TEST_F(StartupFixup, UnusableLoadAddressesSpin)
{
	unsigned long ret;
	// Not a multiple of 2 MiB: the delta is stored, then the CPU spins.
	host_cr4 = X86_CR4_PAE;
	EXPECT_TRUE(run(0x1001000, 0x400000, 0x1001000 - va_text, &ret));
	EXPECT_EQ(phys_base, 0x1000ul);
	// Beyond what the direct map reaches: 2^46, and 2^52 with 5 levels.
	SetUp();
	EXPECT_TRUE(run(1ul << 46, 0x400000, (1ul << 46) - va_text, &ret));
	SetUp();
	host_cr4 = X86_CR4_LA57 | X86_CR4_PAE;
	EXPECT_TRUE(run(1ul << 52, 0x400000, (1ul << 52) - va_text, &ret));
	EXPECT_EQ(next_early_pgt, 0u);
}

TEST(EarlyIdt, VectorsPointAtTheirNineByteStubs)
{
	idt_setup_early_handler();
	for (int i = 0; i < NUM_EXCEPTION_VECTORS; i++) {
		const gate_desc &g = idt_table[i];
		unsigned long target = g.offset_low | (unsigned long)g.offset_middle << 16 |
				       (unsigned long)g.offset_high << 32;
		EXPECT_EQ(target, reinterpret_cast<unsigned long>(early_idt_handler_array) + 9ul * i);
		EXPECT_EQ(g.segment, __KERNEL_CS);
		EXPECT_EQ(g.bits.type, 0xe);
		EXPECT_EQ(g.bits.p, 1);
		EXPECT_EQ(g.bits.dpl, 0);
		EXPECT_EQ(g.bits.ist, 0);
	}
	EXPECT_EQ(idt_table[32].bits.p, 0);
	EXPECT_EQ(host_idtr.size, 0xfff);
	EXPECT_EQ(host_idtr.address, reinterpret_cast<unsigned long>(idt_table));
}

TEST(BootData, SanitizeKeepsOnlyTrustedFieldsWhenTheSentinelIsSet)
{
	static struct boot_params bp;
	memset(&bp, 0x5a, sizeof(bp));
	bp.sentinel = 0;
	static struct boot_params copy;
	copy = bp;
	sanitize_boot_params(&bp);
	EXPECT_EQ(memcmp(&bp, &copy, sizeof(bp)), 0);

	bp.sentinel = 0xff;
	sanitize_boot_params(&bp);
	EXPECT_EQ(bp.acpi_rsdp_addr, 0u);
	EXPECT_EQ(bp.ext_ramdisk_image, 0u);
	EXPECT_EQ(bp.ext_ramdisk_size, 0u);
	EXPECT_EQ(bp.ext_cmd_line_ptr, 0u);
	EXPECT_EQ(bp.kbd_status, 0u);
	EXPECT_EQ(bp.sentinel, 0u);
	EXPECT_EQ(bp.edid_info.dummy[0], 0u);
	EXPECT_EQ(bp.tboot_addr, 0x5a5a5a5a5a5a5a5aul);
	EXPECT_EQ(bp.e820_entries, 0x5a);
	EXPECT_EQ(bp.hdr.version, 0x5a5a);
	EXPECT_EQ(bp.cc_blob_address, 0x5a5a5a5au);
	EXPECT_EQ(bp.eddbuf[5].params[73], 0x5a);
}

TEST(BootData, CopiesParametersAndATerminatedCommandLine)
{
	static struct boot_params bp;
	static char line[COMMAND_LINE_SIZE + 64];
	memset(&bp, 0, sizeof(bp));
	// A loader line of the full buffer size without a terminator.
	memset(line, 'x', sizeof(line));
	unsigned long addr = reinterpret_cast<unsigned long>(line);
	bp.hdr.cmd_line_ptr = uint32_t(addr);
	bp.ext_cmd_line_ptr = uint32_t(addr >> 32);
	bp.hdr.version = 0x20f;
	page_offset_base = 0;	// the direct map is the host's address space here
	copy_bootdata(reinterpret_cast<char *>(&bp));
	EXPECT_EQ(boot_params.hdr.version, 0x20f);
	EXPECT_EQ(strlen(boot_cmdline), size_t(COMMAND_LINE_SIZE - 1));

	strcpy(line, "earlyprintk=ttyS0 quiet");
	copy_bootdata(reinterpret_cast<char *>(&bp));
	EXPECT_STREQ(boot_cmdline, "earlyprintk=ttyS0 quiet");

	// No command line: the buffer is left as it was.
	bp.hdr.cmd_line_ptr = 0;
	bp.ext_cmd_line_ptr = 0;
	copy_bootdata(reinterpret_cast<char *>(&bp));
	EXPECT_STREQ(boot_cmdline, "earlyprintk=ttyS0 quiet");
	page_offset_base = 0xffff888000000000ul;
}

} // namespace
