// kmalloc+kfree cycles per operation in the test image, run only when named
// in full ("ktest=bench.slab"): one line per figure for bench/slab/run.py.
//   slab_bench: pair SIZE OPS CYCLES    one object allocated and freed, hot
//   slab_bench: batch SIZE OPS CYCLES   512 allocated, then the 512 freed
//   slab_bench: floor pair|batch OPS CYCLES   a bare free list (pop, push)
//   slab_bench: kmalloc|buddy ORDER OPS CYCLES   page-sized requests
#include <vorex/gfp.h>
#include <vorex/mm.h>
#include <vorex/printk.h>
#include <vorex/slab.h>

#include "../../tests/kernel/ktest.h"

namespace {

constexpr unsigned int batch = 512;
constexpr unsigned int rounds = 64;

inline u64 tsc(void) { return __builtin_ia32_rdtsc(); }

// Keeps the compiler from dropping or merging the allocator calls' results.
inline void keep(void *p) { asm volatile("" : : "r"(p) : "memory"); }

void report(const char *kind, unsigned long what, unsigned long ops, u64 cycles)
{
	printk("slab_bench: %s %lu %lu %llu\n", kind, what, ops, static_cast<unsigned long long>(cycles));
}

bool bench_class(size_t size, void **objs)
{
	const unsigned long pair_ops = batch * rounds;
	u64 t = tsc();
	for (unsigned long i = 0; i < pair_ops; i++) {
		void *p = kmalloc(size, GFP_KERNEL);
		if (!p)
			return false;
		keep(p);
		kfree(p);
	}
	report("pair", size, pair_ops, tsc() - t);

	t = tsc();
	for (unsigned int r = 0; r < rounds; r++) {
		for (unsigned int i = 0; i < batch; i++) {
			objs[i] = kmalloc(size, GFP_KERNEL);
			if (!objs[i])
				return false;
		}
		for (unsigned int i = 0; i < batch; i++)
			kfree(objs[i]);
	}
	report("batch", size, (unsigned long)batch * rounds, tsc() - t);
	return true;
}

// The least any allocator can do: pop an object off a free list, push it
// back. Two figures, as for the classes.
struct node {
	struct node *next;
	char pad[56];
};

void bench_floor(void)
{
	static struct node nodes[batch];
	struct node *head = nullptr;
	for (unsigned int i = 0; i < batch; i++) {
		nodes[i].next = head;
		head = &nodes[i];
	}

	const unsigned long pair_ops = batch * rounds;
	u64 t = tsc();
	for (unsigned long i = 0; i < pair_ops; i++) {
		struct node *n = head;
		head = n->next;
		keep(n);
		n->next = head;
		head = n;
	}
	printk("slab_bench: floor pair %lu %llu\n", pair_ops, static_cast<unsigned long long>(tsc() - t));

	static struct node *taken[batch];
	t = tsc();
	for (unsigned int r = 0; r < rounds; r++) {
		for (unsigned int i = 0; i < batch; i++) {
			taken[i] = head;
			head = head->next;
			keep(taken[i]);
		}
		for (unsigned int i = 0; i < batch; i++) {
			taken[i]->next = head;
			head = taken[i];
		}
	}
	printk("slab_bench: floor batch %lu %llu\n", (unsigned long)batch * rounds,
	       static_cast<unsigned long long>(tsc() - t));
}

// Page-sized requests: large kmalloc (straight from the page allocator)
// beside the page allocator itself, orders 0-3.
bool bench_pages(void)
{
	const unsigned long ops = 4096;
	for (unsigned int order = 0; order <= 3; order++) {
		u64 t = tsc();
		for (unsigned long i = 0; i < ops; i++) {
			void *p = kmalloc(PAGE_SIZE << order, GFP_KERNEL);
			if (!p)
				return false;
			keep(p);
			kfree(p);
		}
		report("kmalloc", order, ops, tsc() - t);

		t = tsc();
		for (unsigned long i = 0; i < ops; i++) {
			struct page *pg = alloc_pages(GFP_KERNEL, order);
			if (!pg)
				return false;
			keep(pg);
			__free_pages(pg, order);
		}
		report("buddy", order, ops, tsc() - t);
	}
	return true;
}

} // namespace

KTEST_FLAGS(bench, slab, KTEST_ON_REQUEST)
{
	static const size_t sizes[] = { 8, 16, 32, 64, 96, 128, 192, 256, 512, 1024, 2048, 4096, 8192 };
	void **objs = static_cast<void **>(kmalloc_array(batch, sizeof(void *), GFP_KERNEL));
	if (!objs) {
		printk("slab_bench: no memory\n");
		return;
	}
	bench_floor();
	for (size_t size : sizes) {
		if (!bench_class(size, objs)) {
			printk("slab_bench: kmalloc-%zu failed\n", size);
			break;
		}
	}
	if (!bench_pages())
		printk("slab_bench: page-sized requests failed\n");
	kfree(objs);
}
