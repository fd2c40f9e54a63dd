// Allocation stand-in for these tests: the host heap, with an optional
// failure after a given number of successful allocations.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "host_alloc.h"

#include <vorex/slab.h>

static std::atomic<long> fail_after{-1};
static std::atomic<long> live_allocs{0};

void host_alloc_fail_after(long n) { fail_after = n; }
long host_alloc_live() { return live_allocs; }

extern "C" void *__kmalloc_noprof(size_t size, gfp_t flags)
{
	long left = fail_after.load();
	while (left > 0 && !fail_after.compare_exchange_weak(left, left - 1))
		;
	if (left == 0)
		return nullptr;
	// Power-of-two sizes come back naturally aligned, as from the kernel's caches.
	size_t align = 16;
	while (align < size && align < 4096)
		align <<= 1;
	void *p = nullptr;
	if (posix_memalign(&p, align, size ? size : 1))
		return nullptr;
	if (flags & __GFP_ZERO)
		memset(p, 0, size);
	live_allocs++;
	return p;
}

extern "C" void kfree(const void *p)
{
	if (!p)
		return;
	live_allocs--;
	free(const_cast<void *>(p));
}
