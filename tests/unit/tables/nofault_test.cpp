// Non-faulting copies against a real unmapped page: the copies' own
// exception-table entries, applied by the kernel's fix-up code from a fault
// handler, turn the faults into -EFAULT at the chunk that faulted.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <asm/ptrace.h>
#include <asm/trapnr.h>
#include <vorex/errno.h>
#include <vorex/extable.h>
#include <vorex/sched.h>
#include <vorex/start_kernel.h>
#include <vorex/uaccess.h>

extern "C" {
char _stext[1], _etext[1], _sinittext[1], _einittext[1];
unsigned int __pgtable_l5_enabled;
void show_stack_regs(struct pt_regs *) {}

// Every address may be probed except the one a test refuses.
static const void *refused;
bool copy_from_kernel_nofault_allowed(const void *unsafe_src, size_t) { return unsafe_src != refused; }
}
enum system_states system_state;

namespace {

int faults;

// The saved registers the kernel's fault path would hand to fixup_exception.
const int gregs_of[] = {REG_R15, REG_R14, REG_R13, REG_R12, REG_RBP, REG_RBX, REG_R11, REG_R10,
			REG_R9,  REG_R8,  REG_RAX, REG_RCX, REG_RDX, REG_RSI, REG_RDI};

void on_fault(int sig, siginfo_t *si, void *ctx)
{
	greg_t *g = static_cast<ucontext_t *>(ctx)->uc_mcontext.gregs;
	pt_regs r = {};
	unsigned long *slot = &r.r15;
	for (int i = 0; i < 15; i++)
		slot[i] = g[gregs_of[i]];
	r.ip = g[REG_RIP];
	r.sp = g[REG_RSP];
	if (!fixup_exception(&r, X86_TRAP_PF, 0, (unsigned long)si->si_addr)) {
		signal(sig, SIG_DFL); // not ours: crash for real
		return;
	}
	for (int i = 0; i < 15; i++)
		g[gregs_of[i]] = slot[i];
	g[REG_RIP] = r.ip;
	g[REG_RSP] = r.sp;
	faults++;
}

class Nofault : public testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// The compiler leaves the table unsorted; boot sorts it in place.
		uintptr_t pg = sysconf(_SC_PAGESIZE);
		uintptr_t lo = (uintptr_t)__start___ex_table & ~(pg - 1);
		uintptr_t hi = ((uintptr_t)__stop___ex_table + pg - 1) & ~(pg - 1);
		ASSERT_EQ(mprotect((void *)lo, hi - lo, PROT_READ | PROT_WRITE), 0);
		sort_main_extable();
		mprotect((void *)lo, hi - lo, PROT_READ);
	}
	void SetUp() override
	{
		struct sigaction sa = {};
		sa.sa_sigaction = on_fault;
		sa.sa_flags = SA_SIGINFO;
		sigaction(SIGSEGV, &sa, &old_);
		page_ = sysconf(_SC_PAGESIZE);
		// [readable page][inaccessible page]
		map_ = static_cast<char *>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
		ASSERT_NE(map_, MAP_FAILED);
		for (size_t i = 0; i < page_; i++)
			map_[i] = char('a' + i % 26);
		end_ = map_ + page_;
		mprotect(end_, page_, PROT_NONE);
		faults = 0;
	}
	void TearDown() override
	{
		EXPECT_EQ(current->pagefault_disabled, 0);
		munmap(map_, 2 * page_);
		sigaction(SIGSEGV, &old_, nullptr);
	}

	struct sigaction old_;
	size_t page_;
	char *map_, *end_;
};

TEST_F(Nofault, ChunksOf8421StopAtTheFaultingOne)
{
	struct {
		size_t before_end, size;
		long ret;
		size_t copied; // bytes of the chunks before the faulting one
	} cases[] = {
		{15, 15, 0, 15},        // 8+4+2+1, all inside
		{14, 15, -EFAULT, 14},  // the 1-byte chunk faults
		{13, 15, -EFAULT, 12},  // the 2-byte chunk faults
		{11, 15, -EFAULT, 8},   // the 4-byte chunk faults
		{8, 16, -EFAULT, 8},    // the second 8-byte chunk faults
		{0, 0, 0, 0},           // nothing to copy at the page end
	};
	for (auto &c : cases) {
		char dst[32];
		memset(dst, '#', sizeof(dst));
		const char *src = end_ - c.before_end;
		EXPECT_EQ(copy_from_kernel_nofault(dst, src, c.size), c.ret) << c.before_end << "/" << c.size;
		EXPECT_EQ(memcmp(dst, src, c.copied), 0) << c.before_end << "/" << c.size;
		EXPECT_EQ(faults, c.ret ? 1 : 0) << c.before_end << "/" << c.size;
		// A faulting chunk's load stores nothing: the chunks before it are
		// all that was copied.
		EXPECT_EQ(dst[c.copied], '#') << c.before_end << "/" << c.size;
		faults = 0;
	}
}

TEST_F(Nofault, RefusedAddressIsNotTouched)
{
	char dst[8] = "keep";
	refused = map_;
	EXPECT_EQ(copy_from_kernel_nofault(dst, map_, 4), -ERANGE);
	EXPECT_EQ(strncpy_from_kernel_nofault(dst, map_, 4), -ERANGE);
	refused = nullptr;
	EXPECT_STREQ(dst, "keep");
	EXPECT_EQ(faults, 0);
}

TEST_F(Nofault, StoresFaultAtTheChunk)
{
	static const char src[16] = "0123456789abcde";
	EXPECT_EQ(copy_to_kernel_nofault(end_ - 12, src, 15), -EFAULT); // 8 fit, the 4 does not
	EXPECT_EQ(memcmp(end_ - 12, src, 8), 0);
	EXPECT_EQ(copy_to_kernel_nofault(end_ - 15, src, 15), 0);
	EXPECT_EQ(memcmp(end_ - 15, src, 15), 0);
	EXPECT_EQ(faults, 1);
}

TEST_F(Nofault, StringCopyCutsCountsAndStopsAtAFault)
{
	char dst[8];
	strcpy(end_ - 7, "abcdef");
	EXPECT_EQ(strncpy_from_kernel_nofault(dst, end_ - 7, 4), 4);
	EXPECT_STREQ(dst, "abc");
	strcpy(end_ - 3, "ab");
	EXPECT_EQ(strncpy_from_kernel_nofault(dst, end_ - 3, 4), 3);
	EXPECT_STREQ(dst, "ab");
	EXPECT_EQ(strncpy_from_kernel_nofault(dst, end_ - 3, 0), 0);
	EXPECT_EQ(faults, 0);

	// No NUL before the unmapped page: the string so far, then -EFAULT.
	memcpy(end_ - 3, "xyz", 3);
	memset(dst, '#', sizeof(dst));
	EXPECT_EQ(strncpy_from_kernel_nofault(dst, end_ - 3, 8), -EFAULT);
	EXPECT_STREQ(dst, "xyz");
	EXPECT_EQ(faults, 1);
}

} // namespace
