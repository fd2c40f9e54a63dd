// Host stand-ins for per-CPU data, CPU numbers, the initial task and the
// clock. Per-CPU variables are gathered in the "vx_percpu" section; every
// CPU number gets its own copy of that section (CPU 0 keeps the link-time
// one), so code indexing per-CPU data by CPU sees distinct copies, exactly
// as in the kernel. The CPU number is per thread (host_set_cpu; a thread
// that sets none gets a number no other live thread has).
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <vorex/percpu.h>
#include <vorex/preempt.h>
#include <vorex/sched.h>
#include <vorex/sched/clock.h>

#include "host_shim.h"

extern "C" {
extern char __start_vx_percpu[] __attribute__((weak));
extern char __stop_vx_percpu[] __attribute__((weak));
}

extern "C" {
unsigned long __per_cpu_offset[NR_CPUS];
unsigned int nr_cpu_ids = HOST_NR_CPUS;
}

// A thread that never sets its CPU number gets one of its own, so threads
// spinning on one lock never share a CPU's lock queue nodes: the main
// thread is CPU 0, any other the highest free number, given back when the
// thread ends.
static bool host_cpu_taken[HOST_NR_CPUS];

struct host_cpu_slot {
	int cpu = -1;
	bool owned = false;

	void release()
	{
		if (owned)
			__atomic_store_n(&host_cpu_taken[cpu], false, __ATOMIC_RELEASE);
		owned = false;
	}
	~host_cpu_slot() { release(); }
};

static thread_local host_cpu_slot host_cpu;

static void host_cpu_assign(void)
{
	if (gettid() == getpid()) {
		host_cpu.cpu = 0;
		return;
	}
	for (int cpu = HOST_NR_CPUS - 1; cpu > 0; cpu--) {
		bool free_slot = false;
		if (__atomic_compare_exchange_n(&host_cpu_taken[cpu], &free_slot, true, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED)) {
			host_cpu.cpu = cpu;
			host_cpu.owned = true;
			return;
		}
	}
	abort(); // more live threads than CPU numbers
}

int host_cpu_number(void)
{
	if (__builtin_expect(host_cpu.cpu < 0, 0))
		host_cpu_assign();
	return host_cpu.cpu;
}

void host_set_cpu(int cpu)
{
	if (cpu < 0 || cpu >= HOST_NR_CPUS)
		abort();
	host_cpu.release();
	host_cpu.cpu = cpu;
}

// Byte copy outside the sanitizer's view: the section may hold redzones.
__attribute__((no_sanitize_address)) static void copy_section(char *to, const char *from, size_t n)
{
	for (size_t i = 0; i < n; i++)
		to[i] = from[i];
}

// The copies live as long as the process.
static char *host_percpu_copy[HOST_NR_CPUS];

__attribute__((constructor(101))) static void host_percpu_init(void)
{
	if (!__start_vx_percpu || __stop_vx_percpu <= __start_vx_percpu)
		return;
	size_t size = __stop_vx_percpu - __start_vx_percpu;
	for (int cpu = 1; cpu < HOST_NR_CPUS; cpu++) {
		char *copy = static_cast<char *>(aligned_alloc(64, (size + 63) & ~size_t(63)));
		host_percpu_copy[cpu] = copy;
		copy_section(copy, __start_vx_percpu, size);
		__per_cpu_offset[cpu] = reinterpret_cast<unsigned long>(copy) -
					reinterpret_cast<unsigned long>(__start_vx_percpu);
	}
}

DEFINE_PER_CPU(int, __preempt_count);

void __local_bh_enable_ip(unsigned long, unsigned int cnt) { __preempt_count_sub(cnt); }
void _local_bh_enable(void) { __preempt_count_sub(SOFTIRQ_DISABLE_OFFSET); }

static char host_init_stack[16384];
struct task_struct init_task = {
	.flags = 0,
	.stack = host_init_stack,
	.pid = 0,
	.tgid = 0,
	.comm = "swapper/0",
};

static u64 host_clock;
void host_set_clock(uint64_t ns) { __atomic_store_n(&host_clock, ns, __ATOMIC_RELAXED); }
u64 sched_clock(void) { return __atomic_load_n(&host_clock, __ATOMIC_RELAXED); }
u64 local_clock(void) { return sched_clock(); }
u64 running_clock(void) { return sched_clock(); }
