/* Sets of CPUs. */
#pragma once

#include <vorex/bitops.h>
#include <vorex/string.h>
#include <vorex/percpu.h>
#include <vorex/smp.h>

struct cpumask {
	unsigned long bits[BITS_TO_LONGS(NR_CPUS)];
};
typedef struct cpumask cpumask_t;

#define cpumask_bits(maskp) ((maskp)->bits)
#define nr_cpumask_bits nr_cpu_ids

/* The CPUs that are online. */
extern struct cpumask __cpu_online_mask;
#define cpu_online_mask (static_cast<const struct cpumask *>(&__cpu_online_mask))
extern struct cpumask __cpu_present_mask;
#define cpu_present_mask (static_cast<const struct cpumask *>(&__cpu_present_mask))
/* The CPUs that have been brought up at least once. */
extern struct cpumask cpus_booted_once_mask;

static inline void cpumask_set_cpu(unsigned int cpu, struct cpumask *dstp)
{
	set_bit(cpu, cpumask_bits(dstp));
}

static inline void cpumask_clear_cpu(unsigned int cpu, struct cpumask *dstp)
{
	clear_bit(cpu, cpumask_bits(dstp));
}

static inline bool cpumask_test_cpu(unsigned int cpu, const struct cpumask *srcp)
{
	return test_bit(cpu, cpumask_bits(srcp));
}

static inline void cpumask_clear(struct cpumask *dstp)
{
	memset(cpumask_bits(dstp), 0, sizeof(dstp->bits));
}

// The searches go bit by bit (nr_cpu_ids is small): the library's bitmap
// search and weight objects need a population-count helper the kernel
// does not link.

/* The first set CPU at or after start, nr_cpu_ids when there is none. */
static inline unsigned int cpumask_next_from(unsigned int start, const struct cpumask *srcp, unsigned int limit)
{
	for (unsigned int cpu = start; cpu < limit; cpu++)
		if (cpumask_test_cpu(cpu, srcp))
			return cpu;
	return nr_cpumask_bits;
}

static inline unsigned int cpumask_first(const struct cpumask *srcp)
{
	return cpumask_next_from(0, srcp, nr_cpumask_bits);
}

static inline unsigned int cpumask_next(int n, const struct cpumask *srcp)
{
	return cpumask_next_from(n + 1, srcp, nr_cpumask_bits);
}

static inline unsigned int cpumask_weight(const struct cpumask *srcp)
{
	unsigned int n = 0;
	for (unsigned int cpu = cpumask_first(srcp); cpu < nr_cpumask_bits; cpu = cpumask_next(cpu, srcp))
		n++;
	return n;
}

/* The n-th set CPU (from 0), or nr_cpu_ids or more when there is none. */
static inline unsigned int cpumask_nth(unsigned int n, const struct cpumask *srcp)
{
	unsigned int cpu = cpumask_first(srcp);
	while (n-- && cpu < nr_cpumask_bits)
		cpu = cpumask_next(cpu, srcp);
	return cpu;
}

// Mask differences and inclusion, word by word over the NR_CPUS bits.

/* dst = a & ~b; true when the result is not empty. */
static inline bool cpumask_andnot(struct cpumask *dstp, const struct cpumask *a, const struct cpumask *b)
{
	unsigned long any = 0;
	for (unsigned int i = 0; i < BITS_TO_LONGS(NR_CPUS); i++)
		any |= dstp->bits[i] = a->bits[i] & ~b->bits[i];
	return any != 0;
}

/* Every CPU of a is in b. */
static inline bool cpumask_subset(const struct cpumask *a, const struct cpumask *b)
{
	for (unsigned int i = 0; i < BITS_TO_LONGS(NR_CPUS); i++)
		if (a->bits[i] & ~b->bits[i])
			return false;
	return true;
}

/* Some CPU of the mask(s), walking round it over successive calls on one CPU;
 * nr_cpu_ids when there is none. */
unsigned int cpumask_any_distribute(const struct cpumask *srcp);
unsigned int cpumask_any_and_distribute(const struct cpumask *src1p, const struct cpumask *src2p);
/* The i-th online CPU, i taken modulo the online count (one memory node). */
unsigned int cpumask_local_spread(unsigned int i, int node);

static inline unsigned int num_present_cpus(void) { return cpumask_weight(cpu_present_mask); }

static inline void cpumask_copy(struct cpumask *dstp, const struct cpumask *srcp) { *dstp = *srcp; }

static inline void cpumask_setall(struct cpumask *dstp)
{
	cpumask_clear(dstp);
	for (unsigned int cpu = 0; cpu < nr_cpumask_bits; cpu++)
		cpumask_set_cpu(cpu, dstp);
}

static inline bool cpumask_empty(const struct cpumask *srcp) { return cpumask_first(srcp) >= nr_cpumask_bits; }

static inline bool cpumask_equal(const struct cpumask *a, const struct cpumask *b)
{
	for (unsigned int cpu = 0; cpu < nr_cpumask_bits; cpu++)
		if (cpumask_test_cpu(cpu, a) != cpumask_test_cpu(cpu, b))
			return false;
	return true;
}

/* dst = a & b; true when the result is not empty. */
static inline bool cpumask_and(struct cpumask *dstp, const struct cpumask *a, const struct cpumask *b)
{
	bool any = false;
	for (unsigned int i = 0; i < BITS_TO_LONGS(NR_CPUS); i++) {
		dstp->bits[i] = a->bits[i] & b->bits[i];
		any |= dstp->bits[i] != 0;
	}
	return any;
}

static inline void cpumask_or(struct cpumask *dstp, const struct cpumask *a, const struct cpumask *b)
{
	for (unsigned int i = 0; i < BITS_TO_LONGS(NR_CPUS); i++)
		dstp->bits[i] = a->bits[i] | b->bits[i];
}

static inline bool cpumask_intersects(const struct cpumask *a, const struct cpumask *b)
{
	for (unsigned int i = 0; i < BITS_TO_LONGS(NR_CPUS); i++)
		if (a->bits[i] & b->bits[i])
			return true;
	return false;
}

static inline unsigned int cpumask_first_and(const struct cpumask *a, const struct cpumask *b)
{
	for (unsigned int cpu = 0; cpu < nr_cpumask_bits; cpu++)
		if (cpumask_test_cpu(cpu, a) && cpumask_test_cpu(cpu, b))
			return cpu;
	return nr_cpumask_bits;
}

#define for_each_cpu(cpu, mask) \
	for ((cpu) = cpumask_first(mask); (cpu) < nr_cpumask_bits; (cpu) = cpumask_next((cpu), (mask)))

/* Every possible CPU: the numbers below nr_cpu_ids. */
#ifndef for_each_possible_cpu
#define for_each_possible_cpu(cpu) for ((cpu) = 0; (cpu) < nr_cpu_ids; (cpu)++)
#endif
