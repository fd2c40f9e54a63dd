// Choosing some CPU of a mask: spread over successive calls, or over a
// device's queues.
#include <vorex/bug.h>
#include <vorex/cpumask.h>
#include <vorex/percpu.h>

// The CPU this CPU last handed out.
static DEFINE_PER_CPU(int, distribute_cpu_mask_prev);

// First set bit (of a, and of b when given) at or after start, wrapping
// round to the bits below start; nr_cpu_ids when there is none.
static unsigned int find_next_wrap(const struct cpumask *a, const struct cpumask *b, unsigned int start)
{
	auto in = [a, b](unsigned int cpu) { return cpumask_test_cpu(cpu, a) && (!b || cpumask_test_cpu(cpu, b)); };

	for (unsigned int cpu = start; cpu < nr_cpumask_bits; cpu++)
		if (in(cpu))
			return cpu;
	for (unsigned int cpu = 0; cpu < start && cpu < nr_cpumask_bits; cpu++)
		if (in(cpu))
			return cpu;
	return nr_cpumask_bits;
}

// Preemption stays enabled: a task that moves to another CPU between
// reading and writing prev only perturbs the spread.
unsigned int cpumask_any_and_distribute(const struct cpumask *src1p, const struct cpumask *src2p)
{
	unsigned int prev = __this_cpu_read(distribute_cpu_mask_prev);
	unsigned int next = find_next_wrap(src1p, src2p, prev + 1);

	if (next < nr_cpu_ids)
		__this_cpu_write(distribute_cpu_mask_prev, next);
	return next;
}

unsigned int cpumask_any_distribute(const struct cpumask *srcp)
{
	unsigned int prev = __this_cpu_read(distribute_cpu_mask_prev);
	unsigned int next = find_next_wrap(srcp, nullptr, prev + 1);

	if (next < nr_cpu_ids)
		__this_cpu_write(distribute_cpu_mask_prev, next);
	return next;
}

unsigned int cpumask_local_spread(unsigned int i, int node)
{
	// A single memory node: node does not narrow the choice.
	i %= cpumask_weight(cpu_online_mask);
	unsigned int cpu = cpumask_nth(i, cpu_online_mask);

	WARN_ON(cpu >= nr_cpu_ids);
	return cpu;
}
