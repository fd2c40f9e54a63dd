/*
 * The running CPU's number: the kernel keeps it in each CPU's per-CPU area;
 * host unit tests give each thread the CPU number it sets with
 * host_set_cpu().
 */
#pragma once

#include <vorex/compiler.h>

extern "C" unsigned int nr_cpu_ids;

#ifdef VOREX_HOST_TEST
int host_cpu_number(void);
static __always_inline int raw_smp_processor_id(void) { return host_cpu_number(); }
#else
/* This CPU's number, a per-CPU variable read through GS. */
extern int cpu_number;
static __always_inline int raw_smp_processor_id(void)
{
	int cpu;
	asm volatile("movl %%gs:%1, %0" : "=r"(cpu) : "m"(cpu_number));
	return cpu;
}
#endif

static __always_inline int smp_processor_id(void) { return raw_smp_processor_id(); }

static __always_inline unsigned int num_possible_cpus(void) { return nr_cpu_ids; }
static __always_inline unsigned int num_online_cpus(void) { return 1; }
