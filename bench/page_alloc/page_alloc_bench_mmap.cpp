#include <sys/mman.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "page_alloc_bench_mmap.h"

namespace {

uint64_t cycles()
{
	return __builtin_ia32_rdtsc();
}

double now()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void map_loop(mmap_report_fn report, const char *name, size_t size, unsigned long rounds)
{
	uint64_t t0 = cycles();
	for (unsigned long i = 0; i < rounds; i++) {
		void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
		if (p == MAP_FAILED) {
			perror("mmap");
			exit(1);
		}
		munmap(p, size);
	}
	report(name, rounds, cycles() - t0);
}

} // namespace

double host_tsc_hz()
{
	double t0 = now();
	uint64_t c0 = cycles();
	double t1;
	while ((t1 = now()) - t0 < 0.2)
		;
	uint64_t c1 = cycles();
	return (c1 - c0) / (t1 - t0);
}

void mmap_bench(mmap_report_fn report)
{
	map_loop(report, "mmap-populate-4k", 4096, 100000);
	map_loop(report, "mmap-populate-2m", 2 << 20, 2000);
}
