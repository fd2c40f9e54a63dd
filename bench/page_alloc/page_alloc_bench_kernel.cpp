// The benchmark in the test image, run only when named in full
// ("ktest=bench.page_alloc"): one line per figure for bench/page_alloc/run.
#include <vorex/printk.h>

#include "../../tests/kernel/ktest.h"
#include "page_alloc_bench.h"

namespace {
void report(const char *name, unsigned long ops, u64 cycles)
{
	printk("pa_bench: %s %lu %llu\n", name, ops, static_cast<unsigned long long>(cycles));
}
} // namespace

KTEST_FLAGS(bench, page_alloc, KTEST_ON_REQUEST)
{
	pa_bench_run(report);
}
