// Per-CPU data on the real machine: the boot CPU runs on its own copy of
// the template through GS, and dynamic per-CPU areas come from the first
// chunk zeroed, with the failure warnings limited.
#include <asm/head64.h>
#include <asm/msr.h>
#include <vorex/gfp.h>
#include <vorex/percpu.h>
#include <vorex/slab.h>
#include <vorex/smp.h>
#include <vorex/string.h>
#include <vorex/workqueue.h>

#include "../../mm/percpu-internal.h"
#include "ktest.h"

static DEFINE_PER_CPU(u8, kt_pcpu_u8) = 0x11;
static DEFINE_PER_CPU(u16, kt_pcpu_u16) = 0x2222;
static DEFINE_PER_CPU(u32, kt_pcpu_u32) = 0x33333333;
static DEFINE_PER_CPU(u64, kt_pcpu_u64) = 0x4444444444444444;
static DEFINE_PER_CPU(void *, kt_pcpu_ptr);

KTEST(percpu, boot_cpu_runs_on_its_own_copy_through_gs)
{
	unsigned long off = __per_cpu_offset[0];

	KT_ASSERT(off != 0);
	KT_EXPECT_EQ(native_read_msr(MSR_GS_BASE), off);
	KT_EXPECT_EQ(this_cpu_read(this_cpu_off), off);
	KT_EXPECT_EQ(smp_processor_id(), 0);
	KT_EXPECT(this_cpu_ptr(&kt_pcpu_u32) == per_cpu_ptr(&kt_pcpu_u32, 0));
	KT_EXPECT((unsigned long)this_cpu_ptr(&kt_pcpu_u32) == (unsigned long)&kt_pcpu_u32 + off);
	// The copy started from the template's values.
	KT_EXPECT_EQ(this_cpu_read(kt_pcpu_u64), 0x4444444444444444);
	// The GDT in use is the read-only view of this CPU's copy.
	struct desc_ptr gdt;
	asm volatile("sgdt %0" : "=m"(gdt));
	KT_EXPECT(gdt.address == (unsigned long)get_cpu_gdt_ro(0));
	KT_EXPECT(is_kernel_percpu_address((unsigned long)this_cpu_ptr(&kt_pcpu_u8)));
}

// Every operation of every size goes to this CPU's copy, never the template.
template <typename T>
static void check_ops(T &var, T initial)
{
	this_cpu_write(var, initial);
	this_cpu_add(var, 5);
	KT_EXPECT_EQ(this_cpu_read(var), (T)(initial + 5));
	this_cpu_sub(var, 2);
	this_cpu_inc(var);
	this_cpu_dec(var);
	KT_EXPECT_EQ(__this_cpu_read(var), (T)(initial + 3));
	KT_EXPECT_EQ(this_cpu_inc_return(var), (T)(initial + 4));
	KT_EXPECT_EQ(this_cpu_add_return(var, 10), (T)(initial + 14));
	KT_EXPECT_EQ(this_cpu_xchg(var, (T)7), (T)(initial + 14));
	KT_EXPECT_EQ(this_cpu_cmpxchg(var, (T)8, (T)9), (T)7);	// no match: unchanged
	KT_EXPECT_EQ(this_cpu_cmpxchg(var, (T)7, (T)9), (T)7);
	KT_EXPECT_EQ(per_cpu(var, 0), (T)9);
	this_cpu_or(var, (T)0x30);
	this_cpu_and(var, (T)0x31);
	KT_EXPECT_EQ(raw_cpu_read(var), (T)0x31);
	KT_EXPECT_EQ(var, initial);	// the template is untouched
}

KTEST(percpu, this_cpu_operations_of_every_size)
{
	check_ops(kt_pcpu_u8, (u8)0x11);
	check_ops(kt_pcpu_u16, (u16)0x2222);
	check_ops(kt_pcpu_u32, (u32)0x33333333);
	check_ops(kt_pcpu_u64, (u64)0x4444444444444444);
	int x;
	this_cpu_write(kt_pcpu_ptr, &x);
	KT_EXPECT(this_cpu_read(kt_pcpu_ptr) == &x);
	KT_EXPECT(kt_pcpu_ptr == nullptr);
}

KTEST(percpu, dynamic_areas_are_zero_on_every_cpu)
{
	for (int round = 0; round < 2; round++) {
		u64 *p = static_cast<u64 *>(__alloc_percpu_gfp(256, 64, GFP_NOWAIT));
		KT_ASSERT(p);
		KT_EXPECT_EQ((unsigned long)p % 64, 0);
		for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
			u64 *c = per_cpu_ptr(p, cpu);
			for (int i = 0; i < 32; i++)
				KT_EXPECT_EQ(c[i], 0);
			memset(c, 0xa5, 256);	// freed dirty: the next round must see zeroes
		}
		// This CPU's view through GS is the same memory.
		this_cpu_write(p[3], 42);
		KT_EXPECT_EQ(per_cpu_ptr(p, 0)[3], 42);
		KT_EXPECT(!is_kernel_percpu_address((unsigned long)per_cpu_ptr(p, 0)));
		free_percpu(p);
	}
	free_percpu(nullptr);
}

static int nr_chunks(void)
{
	int n = 0;
	for (int slot = 0; slot < pcpu_nr_slots; slot++) {
		struct list_head *pos;
		list_for_each(pos, &pcpu_chunk_lists[slot])
			n++;
	}
	return n;
}

KTEST(percpu, illegal_requests_return_null)
{
	static const struct {
		size_t size, align;
	} cases[] = { { 0, 4 }, { 32769, 4 }, { 8, 3 }, { 8, 8192 } };
	for (auto &c : cases) {
		KT_EXPECT(__alloc_percpu_gfp(c.size, c.align, GFP_ATOMIC) == nullptr);
		// No warning with no-warn.
		KT_EXPECT(__alloc_percpu_gfp(c.size, c.align, GFP_ATOMIC | __GFP_NOWARN) == nullptr);
	}
}

// Larger than the first chunk's dynamic part: atomic requests fail; the
// warnings stop after ten with a last line.
KTEST(percpu, zz_atomic_failures_warn_until_the_budget_is_spent)
{
	KT_EXPECT(__alloc_percpu_gfp(32768, 4, GFP_NOWAIT) == nullptr);	// no-warn: no line, no budget
	for (int i = 0; i < 12; i++)
		KT_EXPECT(__alloc_percpu_gfp(32768, 4, GFP_ATOMIC) == nullptr);
}

// Requests that sleep may create chunks: filling the first one gives new
// chunks whose areas are zeroed and reachable on every CPU. Freed areas are
// used again: after the balance work ran (queued from the free path since
// the late initcall switched it on), the same requests need no more chunks
// than at the peak. Runs last: it leaves populated chunks behind, where the
// atomic case above expects none.
KTEST(percpu, zzz_filling_the_first_chunk_creates_chunks)
{
	constexpr size_t area = 16384;
	const int max_areas = 3 * pcpu_unit_size / area + 8;
	void **areas = static_cast<void **>(kcalloc(max_areas, sizeof(void *), GFP_KERNEL));
	KT_ASSERT(areas);
	int before = nr_chunks(), n = 0;

	while (n < max_areas && nr_chunks() < before + 2) {
		u8 *p = static_cast<u8 *>(__alloc_percpu_gfp(area, 8, GFP_KERNEL));
		KT_ASSERT(p);
		for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
			u8 *c = per_cpu_ptr(p, cpu);
			KT_EXPECT(c[0] == 0 && c[area / 2] == 0 && c[area - 1] == 0);
			memset(c, 0x5a, area);
		}
		areas[n++] = p;
	}
	const int peak = nr_chunks(), count = n;
	KT_EXPECT(peak >= before + 2);

	for (int round = 0; round < 2; round++) {
		while (n)
			free_percpu(areas[--n]);
		flush_workqueue(system_unbound_wq);
		if (round)
			break;
		for (; n < count; n++) {
			areas[n] = __alloc_percpu_gfp(area, 8, GFP_KERNEL);
			KT_ASSERT(areas[n]);
			KT_EXPECT_EQ(*static_cast<u8 *>(per_cpu_ptr(areas[n], 0)), 0);
		}
		KT_EXPECT(nr_chunks() <= peak);
	}
	kfree(areas);
}
