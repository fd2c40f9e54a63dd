// The same loops over the allocator built for the host (a host descriptor
// array of 384 MiB, one node, three zones), the host's TSC rate, and the
// host kernel's own page allocation through mmap and munmap.
#include <cstdio>

#include "../../tests/unit/page_alloc/page_alloc_fixture.h"
#include "page_alloc_bench.h"
#include "page_alloc_bench_mmap.h"

namespace {
void report(const char *name, unsigned long ops, u64 cycles)
{
	printf("pa_bench: %s %lu %llu\n", name, ops, static_cast<unsigned long long>(cycles));
}
} // namespace

int main()
{
	test_mem_init(true);
	test_log_take();
	pa_bench_run(report);
	printf("host_tsc_hz: %.0f\n", host_tsc_hz());
	mmap_bench(report);
	return 0;
}
