// Allocation/free loops: single (allocate, free, repeat) and batched
// (allocate a batch, free it; order 0 through the bulk entry point).
#include <vorex/gfp.h>
#include <vorex/mm.h>

#include "page_alloc_bench.h"

namespace {

constexpr unsigned int BATCH = 64;
struct page *batch[BATCH];

inline u64 cycles(void)
{
	return __builtin_ia32_rdtsc();
}

void single(pa_bench_report_fn report, const char *name, unsigned int order, unsigned long rounds)
{
	u64 t0 = cycles();
	for (unsigned long i = 0; i < rounds; i++) {
		struct page *page = alloc_pages(GFP_KERNEL, order);
		if (!page)
			return;
		__free_pages(page, order);
	}
	report(name, rounds, cycles() - t0);
}

void batched(pa_bench_report_fn report, const char *name, unsigned int order, unsigned long rounds)
{
	u64 t0 = cycles();
	for (unsigned long r = 0; r < rounds; r++) {
		if (order == 0) {
			for (unsigned int i = 0; i < BATCH; i++)
				batch[i] = nullptr;
			if (alloc_pages_bulk(GFP_KERNEL, BATCH, batch) != BATCH)
				return;
		} else {
			for (unsigned int i = 0; i < BATCH; i++)
				if (!(batch[i] = alloc_pages(GFP_KERNEL, order)))
					return;
		}
		for (unsigned int i = 0; i < BATCH; i++)
			__free_pages(batch[i], order);
	}
	report(name, rounds * BATCH, cycles() - t0);
}

} // namespace

void pa_bench_run(pa_bench_report_fn report)
{
	// A warm-up round of each, not reported.
	single([](const char *, unsigned long, u64) {}, "", 0, 1000);
	single(report, "order0-single", 0, 200000);
	batched(report, "order0-batch64", 0, 3000);
	single(report, "order9-single", 9, 20000);
	batched(report, "order9-batch64", 9, 300);
}
