// alloc_percpu and free_percpu in the test image, run only when named in
// full ("ktest=bench.percpu"): TSC cycles per allocation+free pair, for
// single pairs and for batches of 64 allocations freed afterwards, from
// the first chunk (non-sleeping requests, so no page is populated).
#include <initializer_list>

#include <vorex/gfp.h>
#include <vorex/percpu.h>
#include <vorex/printk.h>
#include <vorex/sprintf.h>

#include "../../tests/kernel/ktest.h"

namespace {
inline u64 tsc(void)
{
	u32 lo, hi;
	asm volatile("lfence; rdtsc" : "=a"(lo), "=d"(hi) : : "memory");
	return lo | (u64)hi << 32;
}

void report(const char *name, unsigned long ops, u64 cycles)
{
	printk("pcpu_bench: %s %lu ops %llu cycles/op\n", name, ops,
	       static_cast<unsigned long long>(ops ? cycles / ops : 0));
}
} // namespace

KTEST_FLAGS(bench, percpu, KTEST_ON_REQUEST)
{
	constexpr unsigned long rounds = 20000;
	for (size_t size : { 8UL, 64UL, 256UL }) {
		u64 t0 = tsc();
		for (unsigned long i = 0; i < rounds; i++) {
			void *p = __alloc_percpu_gfp(size, 8, GFP_NOWAIT);
			KT_ASSERT(p);
			free_percpu(p);
		}
		u64 single = tsc() - t0;

		void *batch[64];
		t0 = tsc();
		for (unsigned long r = 0; r < rounds / 64; r++) {
			for (auto &p : batch)
				p = __alloc_percpu_gfp(size, 8, GFP_NOWAIT);
			for (auto &p : batch)
				free_percpu(p);
		}
		u64 batched = tsc() - t0;
		for (auto &p : batch)
			KT_ASSERT(p);

		char name[32];
		snprintf(name, sizeof(name), "pair_%zu", size);
		report(name, rounds, single);
		snprintf(name, sizeof(name), "batch64_%zu", size);
		report(name, rounds / 64 * 64, batched);
	}
}
