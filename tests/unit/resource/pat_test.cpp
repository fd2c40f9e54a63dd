// PAT set-up (the table chosen per processor, firmware values decoded, the
// cache-mode tables) and memory-type reservations: device conflicts against
// a model, exact frees, the ISA hole, MTRR answers, RAM pages with their
// mode flags, ranges mixing RAM and holes, and raw-frame tracking.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

#include "fixture.h"
#include "host_shim.h"

#include <asm/cacheinfo.h>
#include <asm/cpufeature.h>
#include <asm/memtype.h>
#include <asm/msr.h>
#include <asm/page.h>
#include <asm/mtrr.h>
#include <asm/processor.h>
#include <vorex/errno.h>
#include <vorex/ioport.h>
#include <vorex/mm.h>
#include <vorex/slab.h>
#include <vorex/vmalloc.h>
#include <asm/io.h>
#include <asm/set_memory.h>

#include "../../../arch/x86/mm/pat/memtype.h"

// ---- What the processor and the rest of memory management provide ----
extern "C" {
struct cpuinfo_x86 boot_cpu_data;
unsigned long page_offset_base;
unsigned long vmemmap_base;
}
u64 physical_mask = (1ULL << 52) - 1;
pteval_t __default_kernel_pte_mask = ~0UL;
extern "C" unsigned int __pgtable_l5_enabled;
unsigned int __pgtable_l5_enabled;
unsigned long max_pfn_mapped;
unsigned int memory_caching_control;
static bool cpu_has_pat = true;
static int tlb_flushes;
bool boot_cpu_has(unsigned int bit) { return bit == X86_FEATURE_PAT && cpu_has_pat; }
void __flush_tlb_all(void) { tlb_flushes++; }

static u8 mtrr_answer = MTRR_TYPE_UNCACHABLE;
u8 mtrr_type_lookup(u64 start, u64 end, u8 *uniform)
{
	*uniform = 1;
	return mtrr_answer;
}

// The direct map's cache mode cannot be changed yet: every change fails.
static std::vector<std::pair<unsigned long, unsigned long>> attr_changes;
static int record_attr_change(unsigned long addr, int numpages)
{
	attr_changes.push_back({ addr, (unsigned long)numpages });
	return -EOPNOTSUPP;
}
int _set_memory_uc(unsigned long addr, int numpages) { return record_attr_change(addr, numpages); }
int _set_memory_wc(unsigned long addr, int numpages) { return record_attr_change(addr, numpages); }
int _set_memory_wt(unsigned long addr, int numpages) { return record_attr_change(addr, numpages); }
int _set_memory_wb(unsigned long addr, int numpages) { return record_attr_change(addr, numpages); }

// The vmalloc areas I/O remapping takes: handed out upwards from the start
// of the range, each with its guard page; mappings are recorded.
extern "C" unsigned long vmalloc_base;
unsigned long vmalloc_base = 0xffffc90000000000UL;
static unsigned long next_area = 0xffffc90000000000UL;
static std::vector<struct vm_struct *> areas;
struct mapping {
	unsigned long addr, end;
	phys_addr_t phys;
	unsigned long prot;
};
static std::vector<mapping> mappings;

struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller)
{
	auto *a = static_cast<struct vm_struct *>(kzalloc(sizeof(struct vm_struct), GFP_KERNEL));
	a->addr = reinterpret_cast<void *>(next_area);
	a->size = size + PAGE_SIZE;
	a->flags = flags;
	a->caller = caller;
	next_area += a->size;
	areas.push_back(a);
	return a;
}
struct vm_struct *find_vm_area(const void *addr)
{
	for (auto *a : areas)
		if (a->addr == addr)
			return a;
	return nullptr;
}
struct vm_struct *remove_vm_area(const void *addr)
{
	for (size_t i = 0; i < areas.size(); i++) {
		if (areas[i]->addr == addr) {
			struct vm_struct *a = areas[i];
			areas.erase(areas.begin() + i);
			return a;
		}
	}
	return nullptr;
}
void free_vm_area(struct vm_struct *area)
{
	remove_vm_area(area->addr);
	kfree(area);
}
int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot)
{
	mappings.push_back({ addr, end, phys_addr, pgprot_val(prot) });
	return 0;
}

// Frames with descriptors: the test's page array.
static unsigned long nr_valid_pfns;
bool pfn_valid(unsigned long pfn) { return pfn < nr_valid_pfns; }

namespace {

// ---- PAT set-up, each case in a fresh process ----
struct pat_case {
	const char *what;
	bool has_pat;
	bool nopat;
	u64 firmware;
	u8 vendor, family, model;
	const char *reason;	/* nullptr: PAT in use */
	const char *config;
	u64 programmed;		/* MSR value after the CPU set-up; 0: not programmed */
};

struct pat_result {
	char log[512];
	unsigned int caching_control;
	u16 cm2pte[8];
	u8 pte2cm[8];
	u64 msr;
	bool wp;
	int flushes;
	bool enabled;
};

pat_result run_pat_case(const pat_case &c)
{
	int fd[2];
	EXPECT_EQ(pipe(fd), 0);
	pid_t pid = fork();
	if (pid == 0) {
		close(fd[0]);
		pat_result r = {};
		host_log.clear();
		cpu_has_pat = c.has_pat;
		boot_cpu_data.x86_vendor = c.vendor;
		boot_cpu_data.x86 = c.family;
		boot_cpu_data.x86_model = c.model;
		host_write_msr(MSR_IA32_CR_PAT, c.firmware);
		if (c.nopat)
			pat_disable("PAT support disabled via boot option.");
		pat_bp_init();
		if (memory_caching_control & CACHE_PAT)
			pat_cpu_init();
		snprintf(r.log, sizeof(r.log), "%s", host_log.c_str());
		r.caching_control = memory_caching_control;
		memcpy(r.cm2pte, __cachemode2pte_tbl, sizeof(r.cm2pte));
		memcpy(r.pte2cm, __pte2cachemode_tbl, sizeof(r.pte2cm));
		r.msr = host_read_msr(MSR_IA32_CR_PAT);
		r.wp = x86_has_pat_wp();
		r.flushes = tlb_flushes;
		r.enabled = pat_enabled();
		if (write(fd[1], &r, sizeof(r)) != sizeof(r))
			_exit(1);
		_exit(0);
	}
	close(fd[1]);
	pat_result r = {};
	EXPECT_EQ(read(fd[0], &r, sizeof(r)), (ssize_t)sizeof(r));
	close(fd[0]);
	int status;
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	return r;
}

TEST(PatSetup, TableByProcessorAndFirmware)
{
	const u64 fw = 0x0007040600070406ULL;
	const pat_case cases[] = {
		{ "default", true, false, fw, 0, 0, 0, nullptr, "WB  WC  UC- UC  WB  WP  UC- WT  ", 0x0407050600070106ULL },
		{ "amd", true, false, fw, 2, 0x19, 1, nullptr, "WB  WC  UC- UC  WB  WP  UC- WT  ", 0x0407050600070106ULL },
		{ "intel 6/0xd", true, false, fw, X86_VENDOR_INTEL, 6, 0xd, nullptr, "WB  WC  UC- UC  WB  WC  UC- UC  ",
		  0x0007010600070106ULL },
		{ "intel 0xf/6", true, false, fw, X86_VENDOR_INTEL, 0xf, 6, nullptr, "WB  WC  UC- UC  WB  WC  UC- UC  ",
		  0x0007010600070106ULL },
		{ "intel 6/0xe", true, false, fw, X86_VENDOR_INTEL, 6, 0xe, nullptr, "WB  WC  UC- UC  WB  WP  UC- WT  ",
		  0x0407050600070106ULL },
		{ "no PAT", false, false, 0, 0, 0, 0, "x86/PAT: PAT not supported by the CPU.\n",
		  "WB  WT  UC- UC  WB  WT  UC- UC  ", 0 },
		{ "zero MSR", true, false, 0, 0, 0, 0, "x86/PAT: PAT support disabled by the firmware.\n",
		  "WB  WT  UC- UC  WB  WT  UC- UC  ", 0 },
		{ "nopat", true, true, fw, 0, 0, 0, "x86/PAT: PAT support disabled via boot option.\n",
		  "WB  WT  UC- UC  WB  WT  UC- UC  ", 0 },
		// Reserved codes 2 and 3 in slots 6 and 7 decode as WB.
		{ "nopat, reserved codes", true, true, 0x0302040600070406ULL, 0, 0, 0,
		  "x86/PAT: PAT support disabled via boot option.\n", "WB  WT  UC- UC  WB  WT  WB  WB  ", 0 },
	};
	for (const pat_case &c : cases) {
		SCOPED_TRACE(c.what);
		pat_result r = run_pat_case(c);
		std::string log = r.log;
		std::string config = std::string("x86/PAT: Configuration [0-7]: ") + c.config + "\n";
		EXPECT_EQ(log, std::string(c.reason ? c.reason : "") + config);
		EXPECT_EQ(r.enabled, c.reason == nullptr);
		EXPECT_EQ(r.caching_control & CACHE_PAT, c.reason ? 0u : CACHE_PAT);
		if (c.programmed) {
			EXPECT_EQ(r.msr, c.programmed);
			EXPECT_EQ(r.flushes, 1);
		} else {
			EXPECT_EQ(r.msr, c.firmware);
			EXPECT_EQ(r.flushes, 0);
		}
	}
}

TEST(PatSetup, CacheModeTables)
{
	// Before the set-up: the PWT/PCD combinations only.
	EXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_WB), 0u);
	EXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_UC), 0x18u);
	EXPECT_EQ(pgprot2cachemode(__pgprot(_PAGE_PCD)), _PAGE_CACHE_MODE_UC_MINUS);
	EXPECT_EQ(pgprot2cachemode(__pgprot(_PAGE_PAT | _PAGE_RW)), _PAGE_CACHE_MODE_WB);

	const u64 fw = 0x0007040600070406ULL;
	pat_result on = run_pat_case({ "on", true, false, fw, 0, 0, 0, nullptr, "", 0 });
	const u16 want_on[8] = { 0, 0x08, 0x10, 0x18, 0x98, 0x88, 0, 0 };
	const u8 want_on_back[8] = { 0, 1, 2, 3, 0, 5, 2, 4 };
	EXPECT_EQ(0, memcmp(on.cm2pte, want_on, sizeof(want_on)));
	EXPECT_EQ(0, memcmp(on.pte2cm, want_on_back, sizeof(want_on_back)));
	EXPECT_TRUE(on.wp);

	// Without PAT, WC and WP keep the UC- fallback; the lower slot wins.
	pat_result off = run_pat_case({ "off", false, false, 0, 0, 0, 0, "", "", 0 });
	const u16 want_off[8] = { 0, 0x10, 0x10, 0x18, 0x08, 0x10, 0, 0 };
	const u8 want_off_back[8] = { 0, 4, 2, 3, 0, 4, 2, 3 };
	EXPECT_EQ(0, memcmp(off.cm2pte, want_off, sizeof(want_off)));
	EXPECT_EQ(0, memcmp(off.pte2cm, want_off_back, sizeof(want_off_back)));
	EXPECT_FALSE(off.wp);
}

// ---- Reservations, with PAT in use ----
constexpr unsigned long RAM_START_PFN = 0x100, RAM_END_PFN = 0x800;	/* [1 MiB, 8 MiB) */
constexpr unsigned long NR_PFNS = 0x900;
constexpr unsigned long RAM_END = RAM_END_PFN << PAGE_SHIFT;

struct Memtype : ::testing::Test {
	static struct page *pages;
	static struct resource ram;

	static void SetUpTestSuite()
	{
		pages = static_cast<struct page *>(calloc(NR_PFNS, sizeof(struct page)));
		vmemmap_base = reinterpret_cast<unsigned long>(pages);
		page_offset_base = 0xffff888000000000UL;
		max_pfn_mapped = RAM_END_PFN;
		nr_valid_pfns = NR_PFNS;
		host_write_msr(MSR_IA32_CR_PAT, 0x0007040600070406ULL);
		cpu_has_pat = true;
		pat_bp_init();
	}
	static void TearDownTestSuite() { free(pages); }

	void SetUp() override
	{
		reset_resource_trees();
		ram = { RAM_START_PFN << PAGE_SHIFT, RAM_END - 1, "System RAM",
			IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY };
		ASSERT_EQ(insert_resource(&iomem_resource, &ram), 0);
		mtrr_answer = MTRR_TYPE_UNCACHABLE;
		attr_changes.clear();
		ASSERT_TRUE(pat_enabled());
	}
	void TearDown() override
	{
		struct memtype m;
		EXPECT_NE(memtype_copy_nth_element(&m, 1), 0) << "records left in the tree";
		reset_resource_trees();
	}
	static unsigned long mode_flags(unsigned long pfn) { return pages[pfn].flags.f & 0x201000UL; }
};
struct page *Memtype::pages;
struct resource Memtype::ram;

constexpr u64 DEV = 0xfe000000;

TEST_F(Memtype, DeviceConflictsAndExactFree)
{
	enum page_cache_mode got;
	ASSERT_EQ(memtype_reserve(DEV, DEV + 0x2000, _PAGE_CACHE_MODE_WC, nullptr), 0);
	// A non-strict request inherits the mode; a strict one fails.
	EXPECT_EQ(memtype_reserve(DEV, DEV + 0x2000, _PAGE_CACHE_MODE_UC_MINUS, &got), 0);
	EXPECT_EQ(got, _PAGE_CACHE_MODE_WC);
	EXPECT_EQ(memtype_reserve(DEV + 0x1000, DEV + 0x3000, _PAGE_CACHE_MODE_UC_MINUS, nullptr), -EBUSY);
	EXPECT_EQ(host_log_count("x86/PAT: swapper/0:0 conflicting memory types fe001000-fe003000 "
				 "uncached-minus<->write-combining\n"),
		  1);
	EXPECT_EQ(host_log_count("x86/PAT: memtype_reserve failed [mem 0xfe001000-0xfe002fff], track uncached-minus, "
				 "req uncached-minus\n"),
		  1);
	EXPECT_EQ(lookup_memtype(DEV + 0x1000), _PAGE_CACHE_MODE_WC);
	EXPECT_EQ(lookup_memtype(DEV + 0x5000), _PAGE_CACHE_MODE_UC_MINUS);

	// Only an exact range frees a record.
	EXPECT_EQ(memtype_free(DEV, DEV + 0x1000), -EINVAL);
	EXPECT_EQ(host_log_count("x86/PAT: swapper/0:0 freeing invalid memtype [mem 0xfe000000-0xfe000fff]\n"), 1);
	EXPECT_EQ(memtype_free(DEV, DEV + 0x2000), 0);
	EXPECT_EQ(memtype_free(DEV, DEV + 0x2000), 0);
	EXPECT_EQ(memtype_free(DEV, DEV + 0x2000), -EINVAL);

	// Two overlapping records must agree for a covering request.
	ASSERT_EQ(memtype_reserve(DEV, DEV + 0x2000, _PAGE_CACHE_MODE_WT, nullptr), 0);
	ASSERT_EQ(memtype_reserve(DEV + 0x1000, DEV + 0x3000, _PAGE_CACHE_MODE_WT, nullptr), 0);
	EXPECT_EQ(memtype_reserve(DEV, DEV + 0x3000, _PAGE_CACHE_MODE_UC, &got), 0);
	EXPECT_EQ(got, _PAGE_CACHE_MODE_WT);
	EXPECT_EQ(memtype_free(DEV, DEV + 0x3000), 0);
	EXPECT_EQ(memtype_free(DEV + 0x1000, DEV + 0x3000), 0);
	ASSERT_EQ(memtype_reserve(DEV + 0x2000, DEV + 0x4000, _PAGE_CACHE_MODE_WC, nullptr), 0);
	EXPECT_EQ(memtype_reserve(DEV, DEV + 0x4000, _PAGE_CACHE_MODE_WT, &got), -EBUSY);
	EXPECT_EQ(memtype_free(DEV, DEV + 0x2000), 0);
	EXPECT_EQ(memtype_free(DEV + 0x2000, DEV + 0x4000), 0);

	// An empty range warns and fails.
	int warns = host_warn_count();
	EXPECT_EQ(memtype_reserve(DEV, DEV, _PAGE_CACHE_MODE_WC, nullptr), -EINVAL);
	EXPECT_EQ(host_warn_count(), warns + 1);
}

TEST_F(Memtype, WriteBackFollowsTheMtrrsAndTheIsaHoleIsUntracked)
{
	enum page_cache_mode got;
	EXPECT_EQ(memtype_reserve(DEV, DEV + 0x1000, _PAGE_CACHE_MODE_WB, &got), 0);
	EXPECT_EQ(got, _PAGE_CACHE_MODE_UC_MINUS);
	EXPECT_EQ(memtype_free(DEV, DEV + 0x1000), 0);
	mtrr_answer = MTRR_TYPE_WRBACK;
	EXPECT_EQ(memtype_reserve(DEV, DEV + 0x1000, _PAGE_CACHE_MODE_WB, &got), 0);
	EXPECT_EQ(got, _PAGE_CACHE_MODE_WB);
	EXPECT_EQ(memtype_free(DEV, DEV + 0x1000), 0);

	EXPECT_EQ(memtype_reserve(0xa0000, 0xc0000, _PAGE_CACHE_MODE_WC, &got), 0);
	EXPECT_EQ(got, _PAGE_CACHE_MODE_WB);
	EXPECT_EQ(lookup_memtype(0xa0000), _PAGE_CACHE_MODE_WB);
	EXPECT_EQ(memtype_free(0xa0000, 0xc0000), 0);
	EXPECT_EQ(memtype_free(0xa0000, 0xc0000), 0);
	struct memtype m;
	EXPECT_NE(memtype_copy_nth_element(&m, 1), 0);
}

TEST_F(Memtype, RamPagesCarryTheirMode)
{
	const u64 pa = 0x200000;
	const unsigned long pfn = pa >> PAGE_SHIFT;
	enum page_cache_mode got;
	pages[pfn].flags.f = 1UL << PG_reserved;

	ASSERT_EQ(memtype_reserve(pa, pa + 0x2000, _PAGE_CACHE_MODE_WC, &got), 0);
	EXPECT_EQ(got, _PAGE_CACHE_MODE_WC);
	EXPECT_EQ(pages[pfn].flags.f, (1UL << PG_reserved) | (1UL << PG_arch_1));
	EXPECT_EQ(mode_flags(pfn + 1), 1UL << PG_arch_1);
	EXPECT_EQ(lookup_memtype(pa + 0x1000), _PAGE_CACHE_MODE_WC);

	EXPECT_EQ(memtype_reserve(pa + 0x1000, pa + 0x2000, _PAGE_CACHE_MODE_WC, &got), -EBUSY);
	EXPECT_EQ(host_log_count("x86/PAT: reserve_ram_pages_type failed [mem 0x00201000-0x00201fff], track 0x1, req 0x1\n"),
		  1);
	EXPECT_EQ(memtype_free(pa, pa + 0x2000), 0);
	EXPECT_EQ(pages[pfn].flags.f, 1UL << PG_reserved);
	EXPECT_EQ(lookup_memtype(pa), _PAGE_CACHE_MODE_WB);

	struct {
		enum page_cache_mode req;
		int ret;
		enum page_cache_mode got;
		unsigned long flags;
	} modes[] = {
		{ _PAGE_CACHE_MODE_WT, 0, _PAGE_CACHE_MODE_WT, (1UL << PG_arch_1) | (1UL << PG_arch_2) },
		{ _PAGE_CACHE_MODE_UC_MINUS, 0, _PAGE_CACHE_MODE_UC_MINUS, 1UL << PG_arch_2 },
		{ _PAGE_CACHE_MODE_UC, 0, _PAGE_CACHE_MODE_UC_MINUS, 1UL << PG_arch_2 },	/* warns */
		{ _PAGE_CACHE_MODE_WP, -EINVAL, _PAGE_CACHE_MODE_UC_MINUS, 0 },
	};
	for (auto &m : modes) {
		EXPECT_EQ(memtype_reserve(pa, pa + 0x1000, m.req, &got), m.ret) << m.req;
		EXPECT_EQ(got, m.got) << m.req;
		EXPECT_EQ(mode_flags(pfn), m.flags) << m.req;
		EXPECT_EQ(memtype_free(pa, pa + 0x1000), 0);
	}
}

// Non-RAM before, between or after RAM makes a range mixed; the mode
// flags of frames past the RAM are never touched.
TEST_F(Memtype, RangesMixingRamAndHolesAreRefused)
{
	for (unsigned long p = RAM_END_PFN; p < NR_PFNS; p++)
		pages[p].flags.f = 0x5a5a0000UL;
	struct {
		u64 s, e;
	} mixed[] = {
		{ 0x80000, 0x101000 },			/* starts below 1 MiB */
		{ RAM_END - 0x1000, RAM_END + 0x1000 },	/* RAM, then a hole */
		{ RAM_END - 0x1000, RAM_END + 0x80000 },
	};
	for (auto &m : mixed) {
		EXPECT_EQ(memtype_reserve(m.s, m.e, _PAGE_CACHE_MODE_WC, nullptr), -EINVAL) << std::hex << m.s;
		EXPECT_EQ(memtype_free(m.s, m.e), -EINVAL) << std::hex << m.s;
	}
	EXPECT_EQ(mode_flags(RAM_END_PFN - 1), 0u);
	for (unsigned long p = RAM_END_PFN; p < NR_PFNS; p++)
		ASSERT_EQ(pages[p].flags.f, 0x5a5a0000UL) << std::hex << p;

	// A hole between two RAM runs.
	struct resource ram2 = { RAM_END + 0x10000, RAM_END + 0x1ffff, "System RAM",
				 IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY };
	ASSERT_EQ(insert_resource(&iomem_resource, &ram2), 0);
	EXPECT_EQ(memtype_reserve(RAM_END - 0x1000, RAM_END + 0x11000, _PAGE_CACHE_MODE_WC, nullptr), -EINVAL);
	EXPECT_EQ(lookup_memtype(RAM_END), _PAGE_CACHE_MODE_UC_MINUS);
}

TEST_F(Memtype, RawFrameTrackingAndDirectMapSync)
{
	// RAM keeps its recorded mode; the request is rewritten.
	const u64 pa = 0x300000;
	ASSERT_EQ(memtype_reserve(pa, pa + 0x1000, _PAGE_CACHE_MODE_UC_MINUS, nullptr), 0);
	pgprot_t prot = __pgprot(__PAGE_KERNEL);
	EXPECT_EQ(pfnmap_track(pa >> PAGE_SHIFT, 0x1000, &prot), 0);
	EXPECT_EQ(pgprot2cachemode(prot), _PAGE_CACHE_MODE_UC_MINUS);
	EXPECT_EQ(host_log_count("x86/PAT: swapper/0:0 map pfn RAM range req write-back for [mem 0x00300000-0x00300fff], "
				 "got uncached-minus\n"),
		  1);
	EXPECT_EQ(memtype_free(pa, pa + 0x1000), 0);

	// Device frames: WB asked of UC- is granted UC-; UC- asked of WB is refused.
	ASSERT_EQ(memtype_reserve(DEV, DEV + 0x1000, _PAGE_CACHE_MODE_UC_MINUS, nullptr), 0);
	prot = __pgprot(__PAGE_KERNEL);
	mtrr_answer = MTRR_TYPE_WRBACK;
	EXPECT_EQ(pfnmap_track(DEV >> PAGE_SHIFT, 0x1000, &prot), 0);
	EXPECT_EQ(pgprot_val(prot), __PAGE_KERNEL | cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS));
	pfnmap_untrack(DEV >> PAGE_SHIFT, 0x1000);
	EXPECT_EQ(memtype_free(DEV, DEV + 0x1000), 0);

	ASSERT_EQ(memtype_reserve(DEV, DEV + 0x1000, _PAGE_CACHE_MODE_WB, nullptr), 0);
	prot = __pgprot(__PAGE_KERNEL | cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS));
	EXPECT_EQ(pfnmap_track(DEV >> PAGE_SHIFT, 0x1000, &prot), -EINVAL);
	EXPECT_EQ(host_log_count("x86/PAT: swapper/0:0 map pfn expected mapping type uncached-minus for "
				 "[mem 0xfe000000-0xfe000fff], got write-back\n"),
		  1);
	prot = __pgprot(0);
	EXPECT_EQ(pfnmap_setup_cachemode(DEV >> PAGE_SHIFT, 0x1000, &prot), 0);
	EXPECT_EQ(pgprot2cachemode(prot), _PAGE_CACHE_MODE_WB);
	EXPECT_EQ(pfnmap_setup_cachemode(DEV >> PAGE_SHIFT, 0x2000, &prot), -EINVAL);
	EXPECT_EQ(memtype_free(DEV, DEV + 0x1000), 0);

	// RAM through the I/O path: the direct map cannot follow, so nothing stays reserved.
	enum page_cache_mode type = _PAGE_CACHE_MODE_WC;
	EXPECT_EQ(memtype_reserve_io(pa, pa + 0x2000, &type), -EBUSY);
	ASSERT_EQ(attr_changes.size(), 1u);
	EXPECT_EQ(attr_changes[0].first, (unsigned long)__va(pa));
	EXPECT_EQ(attr_changes[0].second, 2u);
	EXPECT_EQ(host_log_count("x86/PAT: swapper/0:0 ioremap_change_attr failed write-combining for "
				 "[mem 0x00300000-0x00301fff]\n"),
		  1);
	EXPECT_EQ(mode_flags(pa >> PAGE_SHIFT), 0u);
	// Device memory needs no direct-map change.
	type = _PAGE_CACHE_MODE_WC;
	EXPECT_EQ(arch_io_reserve_memtype_wc(DEV, 0x1000), 0);
	arch_io_free_memtype_wc(DEV, 0x1000);
	EXPECT_EQ(attr_changes.size(), 1u);

	EXPECT_EQ(pgprot_val(pgprot_writecombine(__pgprot(__PAGE_KERNEL | _PAGE_PCD))),
		  __PAGE_KERNEL | cachemode2protval(_PAGE_CACHE_MODE_WC));
	EXPECT_EQ(pgprot_val(pgprot_writethrough(__pgprot(_PAGE_PWT))), cachemode2protval(_PAGE_CACHE_MODE_WT));
	EXPECT_TRUE(pat_pfn_immune_to_uc_mtrr(DEV >> PAGE_SHIFT));	/* untracked device memory is UC- */
	EXPECT_FALSE(pat_pfn_immune_to_uc_mtrr(pa >> PAGE_SHIFT));
}

// Random device reservations against a list of records: the first record
// overlapping a request (by start) decides; all overlapping must agree.
TEST_F(Memtype, DeviceTreeFollowsAModel)
{
	struct rec {
		u64 s, e;
		enum page_cache_mode t;
	};
	std::vector<rec> model;
	std::mt19937 rng(11);
	const enum page_cache_mode modes[] = { _PAGE_CACHE_MODE_WC, _PAGE_CACHE_MODE_UC_MINUS, _PAGE_CACHE_MODE_WT };

	for (int step = 0; step < 2000; step++) {
		if (!model.empty() && rng() % 3 == 0) {
			size_t i = rng() % model.size();
			ASSERT_EQ(memtype_free(model[i].s, model[i].e), 0);
			model.erase(model.begin() + i);
		} else {
			u64 s = DEV + (rng() % 64) * 0x1000, e = s + (1 + rng() % 8) * 0x1000;
			enum page_cache_mode req = modes[rng() % 3], got = req;
			bool strict = rng() % 2;
			std::vector<rec> over;
			for (auto &r : model)
				if (r.s < e && s < r.e)
					over.push_back(r);
			std::sort(over.begin(), over.end(), [](auto &a, auto &b) { return a.s < b.s; });
			enum page_cache_mode want = over.empty() ? req : over[0].t;
			bool ok = !(strict && !over.empty() && over[0].t != req) &&
				  std::all_of(over.begin(), over.end(), [&](auto &r) { return r.t == want; });
			int ret = memtype_reserve(s, e, req, strict ? nullptr : &got);
			ASSERT_EQ(ret, ok ? 0 : -EBUSY) << step;
			if (ok) {
				if (!strict)
					ASSERT_EQ(got, want);
				model.push_back({ s, e, want });
			}
		}
		std::vector<rec> sorted = model;
		std::stable_sort(sorted.begin(), sorted.end(), [](auto &a, auto &b) { return a.s < b.s; });
		struct memtype m;
		for (size_t i = 0; i < sorted.size(); i++) {
			ASSERT_EQ(memtype_copy_nth_element(&m, i + 1), 0);
			ASSERT_EQ(m.start, sorted[i].s);
		}
		ASSERT_NE(memtype_copy_nth_element(&m, sorted.size() + 1), 0);
	}
	for (auto &r : model)
		ASSERT_EQ(memtype_free(r.s, r.e), 0);
}

// I/O remapping on top of the reservations.
TEST_F(Memtype, IoremapRefusesRamInUseAndKeepsTheOffset)
{
	int warns = host_warn_count();
	EXPECT_EQ(ioremap(0x1000, 0), nullptr);
	EXPECT_EQ(ioremap(~0ULL - 0xff, 0x1000), nullptr);
	EXPECT_EQ(host_log, "");

	EXPECT_EQ(ioremap(1ULL << 52, 4), nullptr);
	EXPECT_EQ(host_log_count("ioremap: invalid physical address 10000000000000\n"), 1);
	EXPECT_EQ(host_warn_count(), warns + 1);

	// A page of RAM in use: refused (warned once), even for a single byte.
	pages[0x210].flags.f = 0;
	EXPECT_EQ(ioremap(0x210000, 0x1000), nullptr);
	EXPECT_EQ(host_warn_count(), warns + 2);
	EXPECT_EQ(ioremap(0x210000, 1), nullptr);
	EXPECT_EQ(ioremap(0x210fff, 1), nullptr);
	EXPECT_TRUE(mappings.empty());
	EXPECT_TRUE(attr_changes.empty());

	// RAM the kernel does not use (every page reserved) maps.
	const u64 fw = RAM_END + 0x10000;
	struct resource fw_ram = { fw, fw + 0xfff, "System RAM", IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY };
	ASSERT_EQ(insert_resource(&iomem_resource, &fw_ram), 0);
	pages[fw >> PAGE_SHIFT].flags.f = 1UL << PG_reserved;
	void __iomem *f = ioremap(fw, 0x1000);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(mode_flags(fw >> PAGE_SHIFT), 1UL << PG_arch_2);
	iounmap(f);
	EXPECT_EQ(mode_flags(fw >> PAGE_SHIFT), 0u);

	// Four bytes at offset 0x10: one page, the offset kept, uncached-minus.
	mappings.clear();
	void __iomem *p = ioremap(DEV + 0x10, 4);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(reinterpret_cast<unsigned long>(p) & 0xfff, 0x10u);
	ASSERT_EQ(mappings.size(), 1u);
	EXPECT_EQ(mappings[0].end - mappings[0].addr, 0x1000u);
	EXPECT_EQ(mappings[0].phys, DEV);
	EXPECT_EQ(mappings[0].prot, __PAGE_KERNEL | cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS));
	EXPECT_EQ(find_vm_area(reinterpret_cast<void *>(mappings[0].addr))->flags, VM_IOREMAP);

	// A second, write-combining mapping of the page inherits uncached-minus.
	void __iomem *q = ioremap_wc(DEV, 0x1000);
	ASSERT_NE(q, nullptr);
	EXPECT_EQ(mappings[1].prot, __PAGE_KERNEL | cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS));
	iounmap(q);
	iounmap(p);
	EXPECT_TRUE(areas.empty());
}

TEST_F(Memtype, IoremapModeRefusalsAndBadUnmaps)
{
	// Write-combining granted as write-back is refused and leaves nothing.
	mtrr_answer = MTRR_TYPE_WRBACK;
	void __iomem *c = ioremap_cache(DEV, 0x2000);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(mappings.back().prot, __PAGE_KERNEL);
	EXPECT_EQ(ioremap_wc(DEV, 0x1000), nullptr);
	EXPECT_EQ(host_log_count("ioremap error for 0xfe000000-0xfe001000, requested 0x1, got 0x0\n"), 1);
	EXPECT_EQ(areas.size(), 1u);
	EXPECT_EQ(ioremap_wt(DEV + 0x1000, 0x1000), nullptr);
	iounmap(c);

	// A strict conflict fails the reservation itself.
	ASSERT_EQ(memtype_reserve(DEV, DEV + 0x1000, _PAGE_CACHE_MODE_WC, nullptr), 0);
	void __iomem *u = ioremap_uc(DEV, 0x1000);
	EXPECT_NE(u, nullptr);	/* non-strict: granted WC, which UC allows */
	iounmap(u);
	EXPECT_EQ(memtype_free(DEV, DEV + 0x1000), 0);

	// Outside the vmalloc range (the ISA window of the direct map): warned, nothing done.
	int warns = host_warn_count();
	iounmap(reinterpret_cast<void *>(page_offset_base + 0xa0000));
	EXPECT_EQ(host_warn_count(), warns + 1);
	// Inside it but no area.
	int dumps = host_dump_stack_calls;
	iounmap(reinterpret_cast<void *>(vmalloc_base + 0x100000123));
	EXPECT_EQ(host_log_count("iounmap: bad address "), 1);
	EXPECT_EQ(host_dump_stack_calls, dumps + 1);
	EXPECT_TRUE(areas.empty());
}

} // namespace

extern "C" void panic(const char *fmt, ...)
{
	fprintf(stderr, "panic: %s", fmt);
	abort();
}
