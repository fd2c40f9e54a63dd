// Trap round trips in the test image, run only when named in full
// ("ktest=bench.traps"): a kernel page fault resumed by its exception-table
// entry, and an int3 claimed by a die notifier. One line each for
// bench/traps/run.py.
#include <vorex/kdebug.h>
#include <vorex/notifier.h>
#include <vorex/printk.h>
#include <vorex/vmalloc.h>

#include "../../tests/kernel/ktest.h"

extern "C" long traps_fault_pf(const long *p);

static int claim_int3(struct notifier_block *nb, unsigned long val, void *data)
{
	return val == DIE_INT3 ? NOTIFY_STOP : NOTIFY_DONE;
}

static struct notifier_block claim_nb = { .notifier_call = claim_int3, .next = nullptr, .priority = 0 };

KTEST_FLAGS(bench, traps, KTEST_ON_REQUEST)
{
	const unsigned long ops = 10000;
	char *area = static_cast<char *>(vmalloc(PAGE_SIZE));
	if (!area) {
		printk("traps_bench: no memory\n");
		return;
	}
	// The guard page after the area is never mapped.
	const long *hole = reinterpret_cast<const long *>(area + PAGE_SIZE);

	u64 start = __builtin_ia32_rdtsc();
	for (unsigned long i = 0; i < ops; i++)
		traps_fault_pf(hole);
	u64 cycles = __builtin_ia32_rdtsc() - start;
	printk("traps_bench: fixed_up_pf %lu %llu\n", ops, static_cast<unsigned long long>(cycles));
	vfree(area);

	register_die_notifier(&claim_nb);
	start = __builtin_ia32_rdtsc();
	for (unsigned long i = 0; i < ops; i++)
		asm volatile("int3" : : : "memory");
	cycles = __builtin_ia32_rdtsc() - start;
	unregister_die_notifier(&claim_nb);
	printk("traps_bench: claimed_int3 %lu %llu\n", ops, static_cast<unsigned long long>(cycles));
}
