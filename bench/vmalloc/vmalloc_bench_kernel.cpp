// vmalloc+vfree cycles per operation in the test image, run only when named
// in full ("ktest=bench.vmalloc"): one line per size for bench/vmalloc/run.py.
#include <vorex/printk.h>
#include <vorex/vmalloc.h>

#include "../../tests/kernel/ktest.h"

KTEST_FLAGS(bench, vmalloc, KTEST_ON_REQUEST)
{
	static const struct {
		const char *name;
		unsigned long size;
		bool huge;
	} cases[] = {
		{ "4k", 4096, false },
		{ "64k", 65536, false },
		{ "1m", 1UL << 20, false },
		{ "2m-huge", 2UL << 20, true },
	};

	for (const auto &c : cases) {
		const unsigned long ops = 256;
		u64 start = __builtin_ia32_rdtsc();
		for (unsigned long i = 0; i < ops; i++) {
			void *p = c.huge ? vmalloc_huge(c.size, GFP_KERNEL) : vmalloc(c.size);
			if (!p) {
				printk("vmalloc_bench: %s failed\n", c.name);
				return;
			}
			vfree(p);
		}
		u64 cycles = __builtin_ia32_rdtsc() - start;
		printk("vmalloc_bench: %s %lu %llu\n", c.name, ops, static_cast<unsigned long long>(cycles));
	}
}
