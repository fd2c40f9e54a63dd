// Machine-check-safe copies. A fault on an inaccessible page stands in for
// poison: the handler below does what the kernel's fault fix-up does with
// the routines' exception-table entries (resume at the continuation).
#include <gtest/gtest.h>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ucontext.h>
#include <sys/mman.h>
#include <unistd.h>

#include <asm/string_64.h>

struct ex_entry {
	int32_t insn, fixup, data;
};
extern "C" const ex_entry __start___ex_table[], __stop___ex_table[];

static int fixups;

// User memory is ordinary memory here.
unsigned long copy_to_user(void *to, const void *from, unsigned long n)
{
	memcpy(to, from, n);
	return 0;
}

static void on_fault(int sig, siginfo_t *, void *ctx)
{
	auto *uc = static_cast<ucontext_t *>(ctx);
	uintptr_t ip = uc->uc_mcontext.gregs[REG_RIP];
	for (const ex_entry *e = __start___ex_table; e < __stop___ex_table; e++) {
		uintptr_t insn = reinterpret_cast<uintptr_t>(&e->insn) + e->insn;
		if (insn != ip)
			continue;
		int type = e->data & 0xff;
		if (type != 1 && type != 14)
			break;
		uc->uc_mcontext.gregs[REG_RIP] = reinterpret_cast<uintptr_t>(&e->fixup) + e->fixup;
		fixups++;
		return;
	}
	signal(sig, SIG_DFL); // not ours: crash for real
}

namespace {

class CopyMc : public ::testing::Test {
protected:
	void SetUp() override
	{
		struct sigaction sa = {};
		sa.sa_sigaction = on_fault;
		sa.sa_flags = SA_SIGINFO;
		sigaction(SIGSEGV, &sa, &old_segv_);
		sigaction(SIGBUS, &sa, &old_bus_);
		page_ = sysconf(_SC_PAGESIZE);
		// [readable/writable page][inaccessible page]
		map_ = static_cast<uint8_t *>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
						   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
		ASSERT_NE(map_, MAP_FAILED);
		boundary_ = map_ + page_;
	}
	void TearDown() override
	{
		munmap(map_, 2 * page_);
		sigaction(SIGSEGV, &old_segv_, nullptr);
		sigaction(SIGBUS, &old_bus_, nullptr);
	}
	void protect(int prot) { mprotect(boundary_, page_, prot); }

	struct sigaction old_segv_, old_bus_;
	size_t page_;
	uint8_t *map_, *boundary_;
};

using Engine = unsigned long (*)(void *, const void *, unsigned int);

TEST_F(CopyMc, CopiesWithoutFaults)
{
	static uint8_t src[200], dst[216];
	for (size_t i = 0; i < sizeof(src); i++)
		src[i] = static_cast<uint8_t>(i * 31 + 7);
	for (Engine copy : {Engine(copy_mc_fragile), Engine(copy_mc_enhanced_fast_string)})
		for (unsigned int soff = 0; soff < 8; soff++)
			for (unsigned int doff = 0; doff < 8; doff++)
				for (unsigned int len = 0; len <= 180; len++) {
					memset(dst, 0xcc, sizeof(dst));
					ASSERT_EQ(copy(dst + doff, src + soff, len), 0u);
					ASSERT_EQ(memcmp(dst + doff, src + soff, len), 0);
					ASSERT_EQ(dst[doff + len], 0xcc);
				}
}

// A poisoned source word at offset 16 of a 64-byte aligned copy: 48 left.
TEST_F(CopyMc, PoisonedWordOfAlignedCopy)
{
	protect(PROT_NONE);
	uint8_t dst[64];
	EXPECT_EQ(copy_mc_fragile(dst, boundary_ - 16, 64), 48u);
	EXPECT_GT(fixups, 0);
}

// Whatever the alignment and length, the bytes up to the bad page are
// copied and the rest is reported, for a bad source and a bad destination.
TEST_F(CopyMc, FaultsReportBytesLeft)
{
	static uint8_t other[128];
	for (size_t i = 0; i < sizeof(other); i++)
		other[i] = static_cast<uint8_t>(i + 1);

	for (Engine copy : {Engine(copy_mc_fragile), Engine(copy_mc_enhanced_fast_string)})
		for (unsigned int k = 0; k < 24; k++)
			for (unsigned int len = k + 1; len < k + 40; len++) {
				// Source: k good bytes before the inaccessible page.
				protect(PROT_READ | PROT_WRITE);
				memcpy(boundary_ - k, other, k);
				protect(PROT_NONE);
				uint8_t dst[64];
				memset(dst, 0, sizeof(dst));
				ASSERT_EQ(copy(dst, boundary_ - k, len), len - k) << "src k=" << k << " len=" << len;
				ASSERT_EQ(memcmp(dst, other, k), 0);

				// Destination: k writable bytes before a read-only page.
				protect(PROT_READ);
				memset(boundary_ - 64, 0, 64);
				ASSERT_EQ(copy(boundary_ - k, other, len), len - k) << "dst k=" << k << " len=" << len;
				ASSERT_EQ(memcmp(boundary_ - k, other, k), 0);
			}
}

TEST_F(CopyMc, ToKernelPicksTheEngine)
{
	uint8_t src[40], dst[40];
	for (int i = 0; i < 40; i++)
		src[i] = i;
	// Baseline CPU, no fragile switch: a plain copy that reports success.
	EXPECT_EQ(copy_mc_to_kernel(dst, src, 40), 0u);
	EXPECT_EQ(memcmp(dst, src, 40), 0);

	enable_copy_mc_fragile();
	protect(PROT_NONE);
	EXPECT_EQ(copy_mc_to_kernel(dst, boundary_ - 8, 40), 32u);
	protect(PROT_READ);
	EXPECT_EQ(copy_mc_to_user(boundary_ - 3, src, 10), 7u);
}

} // namespace
