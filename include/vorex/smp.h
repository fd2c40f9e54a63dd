/*
 * The running CPU's number. Only the boot CPU runs for now, so it is 0 in
 * the kernel; host unit tests give each thread the CPU number it sets with
 * host_set_cpu().
 */
#pragma once

#include <vorex/compiler.h>

extern "C" unsigned int nr_cpu_ids;

#ifdef VOREX_HOST_TEST
int host_cpu_number(void);
static __always_inline int raw_smp_processor_id(void) { return host_cpu_number(); }
#else
static __always_inline int raw_smp_processor_id(void) { return 0; }
#endif

static __always_inline int smp_processor_id(void) { return raw_smp_processor_id(); }

static __always_inline unsigned int num_possible_cpus(void) { return nr_cpu_ids; }
static __always_inline unsigned int num_online_cpus(void) { return 1; }
