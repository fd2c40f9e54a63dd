// Dynamic per-CPU memory for host tests that do not link the per-CPU
// allocator: areas are carved from a pool that is itself a per-CPU
// variable, so per_cpu_ptr() reaches each CPU's copy exactly as in the
// kernel. Areas are never reused (tests allocate few).
#include <cstdlib>
#include <cstring>

#include <vorex/percpu.h>

#include "host_shim.h"

static DEFINE_PER_CPU(char, host_pcpu_pool[256 << 10]) __attribute__((aligned(64)));
static size_t host_pcpu_used;

void *pcpu_alloc_noprof(size_t size, size_t align, bool reserved, gfp_t gfp)
{
	size_t off = (__atomic_load_n(&host_pcpu_used, __ATOMIC_RELAXED) + align - 1) & ~(align - 1);
	if (off + size > sizeof(host_pcpu_pool))
		return nullptr;
	host_pcpu_used = off + size;
	char *p = &host_pcpu_pool[off];
	for (int cpu = 0; cpu < HOST_NR_CPUS; cpu++)
		memset(per_cpu_ptr(p, cpu), 0, size);
	return p;
}

void free_percpu(void *ptr) {}
