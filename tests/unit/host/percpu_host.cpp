// Host stand-ins for per-CPU data, CPU numbers, the initial task and the
// clock. Per-CPU variables are gathered in the "vx_percpu" section; every
// CPU number gets its own copy of that section (CPU 0 keeps the link-time
// one), so code indexing per-CPU data by CPU sees distinct copies, exactly
// as in the kernel. The CPU number is per thread (host_set_cpu).
#include <cstdlib>
#include <cstring>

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

static thread_local int host_cpu;

int host_cpu_number(void) { return host_cpu; }

void host_set_cpu(int cpu)
{
	if (cpu < 0 || cpu >= HOST_NR_CPUS)
		abort();
	host_cpu = cpu;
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
