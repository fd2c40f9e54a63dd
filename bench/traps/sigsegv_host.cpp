// The host's fault round trip: a load from an inaccessible page raises
// SIGSEGV, whose handler moves the saved ip past the load. Prints TSC
// cycles per round trip.
#include <csignal>
#include <cstdio>
#include <sys/mman.h>
#include <ucontext.h>
#include <x86intrin.h>

static void on_segv(int, siginfo_t *, void *ctx)
{
	// The load below is "movq (%rdi), %rax": three bytes.
	static_cast<ucontext_t *>(ctx)->uc_mcontext.gregs[REG_RIP] += 3;
}

int main()
{
	struct sigaction sa = {};
	sa.sa_sigaction = on_segv;
	sa.sa_flags = SA_SIGINFO;
	sigaction(SIGSEGV, &sa, nullptr);

	void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (page == MAP_FAILED)
		return 1;

	const unsigned long ops = 100000;
	unsigned long long start = __rdtsc();
	for (unsigned long i = 0; i < ops; i++)
		asm volatile(".byte 0x48, 0x8b, 0x07" : : "D"(page) : "rax", "memory");
	unsigned long long cycles = __rdtsc() - start;
	printf("host_sigsegv %lu %llu\n", ops, cycles);
	return 0;
}
