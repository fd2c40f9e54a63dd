// Interrupt vector matrix: which vector is taken on which CPU.
//
// One bitmap row per CPU plus global counters, a map of system vectors that
// are taken on every CPU, and per-CPU reservations for managed interrupts.
// There is no lock here: every call is serialised by the caller's vector
// lock, which is also what makes the single scratch bitmap safe.
#include <climits>

#include <vorex/bitmap.h>
#include <vorex/bug.h>
#include <vorex/cpumask.h>
#include <vorex/errno.h>
#include <vorex/find.h>
#include <vorex/gfp.h>
#include <vorex/init.h>
#include <vorex/irq.h>
#include <vorex/printk.h>
#include <vorex/slab.h>
#include <vorex/smp.h>

#include <trace/events/irq_matrix.h>

struct cpumap {
	unsigned int available;
	unsigned int allocated;
	unsigned int managed;
	unsigned int managed_allocated;
	bool initialized;
	bool online;
	unsigned long *managed_map;
	unsigned long alloc_map[];
};

struct irq_matrix {
	unsigned int matrix_bits;
	unsigned int alloc_start;
	unsigned int alloc_end;
	unsigned int alloc_size;
	unsigned int global_available;
	unsigned int global_reserved;
	unsigned int systembits_inalloc;
	unsigned int total_allocated;
	unsigned int online_maps;
	struct cpumap *maps;	/* one row per possible CPU, row_size bytes apart */
	size_t row_size;
	unsigned long *system_map;
	unsigned long scratch_map[];
};

static struct cpumap *matrix_row(struct irq_matrix *m, unsigned int cpu)
{
	return reinterpret_cast<struct cpumap *>(reinterpret_cast<char *>(m->maps) + cpu * m->row_size);
}

static struct cpumap *this_row(struct irq_matrix *m) { return matrix_row(m, smp_processor_id()); }

struct irq_matrix *__init irq_alloc_matrix(unsigned int matrix_bits, unsigned int alloc_start,
					   unsigned int alloc_end)
{
	unsigned int cpu, matrix_size = BITS_TO_LONGS(matrix_bits);
	struct irq_matrix *m;

	m = static_cast<struct irq_matrix *>(kzalloc(sizeof(*m) + 2 * matrix_size * sizeof(unsigned long), GFP_KERNEL));
	if (!m)
		return nullptr;

	m->system_map = &m->scratch_map[matrix_size];
	m->matrix_bits = matrix_bits;
	m->alloc_start = alloc_start;
	m->alloc_end = alloc_end;
	m->alloc_size = alloc_end - alloc_start;

	/* Each row carries its allocation and managed bitmaps behind it. */
	m->row_size = sizeof(struct cpumap) + 2 * matrix_size * sizeof(unsigned long);
	m->maps = static_cast<struct cpumap *>(kcalloc(nr_cpu_ids, m->row_size, GFP_KERNEL));
	if (!m->maps) {
		kfree(m);
		return nullptr;
	}

	for_each_possible_cpu(cpu) {
		struct cpumap *cm = matrix_row(m, cpu);

		cm->managed_map = &cm->alloc_map[matrix_size];
	}
	return m;
}

void irq_matrix_online(struct irq_matrix *m)
{
	struct cpumap *cm = this_row(m);

	BUG_ON(cm->online);

	if (!cm->initialized) {
		cm->available = m->alloc_size;
		cm->available -= cm->managed + m->systembits_inalloc;
		cm->initialized = true;
	}
	m->global_available += cm->available;
	cm->online = true;
	m->online_maps++;
	trace_irq_matrix_online(m);
}

void irq_matrix_offline(struct irq_matrix *m)
{
	struct cpumap *cm = this_row(m);

	/* The row keeps its bits and counts for when the CPU returns. */
	m->global_available -= cm->available;
	cm->online = false;
	m->online_maps--;
	trace_irq_matrix_offline(m);
}

/* The lowest vector free on this row, marked in the managed or allocation
 * map; alloc_end or more when the row is full. */
static unsigned int matrix_alloc_area(struct irq_matrix *m, struct cpumap *cm, bool managed)
{
	unsigned int area, end = m->alloc_end;

	bitmap_or(m->scratch_map, cm->managed_map, m->system_map, end);
	bitmap_or(m->scratch_map, m->scratch_map, cm->alloc_map, end);
	area = find_next_zero_bit(m->scratch_map, end, m->alloc_start);
	if (area >= end)
		return area;
	if (managed)
		__set_bit(area, cm->managed_map);
	else
		__set_bit(area, cm->alloc_map);
	return area;
}

/* The online CPU of msk with the most available vectors (lowest number on a
 * tie); nr_cpu_ids when none has any. */
static unsigned int matrix_find_best_cpu(struct irq_matrix *m, const struct cpumask *msk)
{
	unsigned int cpu, best_cpu = nr_cpu_ids, maxavl = 0;

	for_each_cpu(cpu, msk) {
		struct cpumap *cm = matrix_row(m, cpu);

		if (!cm->online || cm->available <= maxavl)
			continue;
		best_cpu = cpu;
		maxavl = cm->available;
	}
	return best_cpu;
}

/* The online CPU of msk with the fewest managed vectors in use (highest
 * number on a tie); nr_cpu_ids when none is online. */
static unsigned int matrix_find_best_cpu_managed(struct irq_matrix *m, const struct cpumask *msk)
{
	unsigned int cpu, best_cpu = nr_cpu_ids, allocated = UINT_MAX;

	for_each_cpu(cpu, msk) {
		struct cpumap *cm = matrix_row(m, cpu);

		if (!cm->online || cm->managed_allocated > allocated)
			continue;
		best_cpu = cpu;
		allocated = cm->managed_allocated;
	}
	return best_cpu;
}

void irq_matrix_assign_system(struct irq_matrix *m, unsigned int bit, bool replace)
{
	struct cpumap *cm = this_row(m);

	/* System vectors are set while only the boot CPU is up. */
	BUG_ON(bit >= m->matrix_bits);
	BUG_ON(m->online_maps > 1 || (m->online_maps && !replace));

	set_bit(bit, m->system_map);
	if (replace) {
		BUG_ON(!test_and_clear_bit(bit, cm->alloc_map));
		cm->allocated--;
		m->total_allocated--;
	}
	if (bit >= m->alloc_start && bit < m->alloc_end)
		m->systembits_inalloc++;

	trace_irq_matrix_assign_system(bit, m);
}

int irq_matrix_reserve_managed(struct irq_matrix *m, const struct cpumask *msk)
{
	unsigned int cpu, failed_cpu;

	for_each_cpu(cpu, msk) {
		struct cpumap *cm = matrix_row(m, cpu);
		unsigned int bit;

		bit = matrix_alloc_area(m, cm, true);
		if (bit >= m->alloc_end)
			goto cleanup;
		cm->managed++;
		if (cm->online) {
			cm->available--;
			m->global_available--;
		}
		trace_irq_matrix_reserve_managed(bit, cpu, m, cm);
	}
	return 0;
cleanup:
	failed_cpu = cpu;
	for_each_cpu(cpu, msk) {
		if (cpu == failed_cpu)
			break;
		struct cpumask one;

		cpumask_clear(&one);
		cpumask_set_cpu(cpu, &one);
		irq_matrix_remove_managed(m, &one);
	}
	return -ENOSPC;
}

void irq_matrix_remove_managed(struct irq_matrix *m, const struct cpumask *msk)
{
	unsigned int cpu;

	for_each_cpu(cpu, msk) {
		struct cpumap *cm = matrix_row(m, cpu);
		unsigned int bit, end = m->alloc_end;

		if (WARN_ON_ONCE(!cm->managed))
			continue;

		/* A reservation not in use: managed but not allocated. */
		bitmap_andnot(m->scratch_map, cm->managed_map, cm->alloc_map, end);
		bit = find_first_bit(m->scratch_map, end);
		if (WARN_ON_ONCE(bit >= end))
			continue;

		clear_bit(bit, cm->managed_map);
		cm->managed--;
		if (cm->online) {
			cm->available++;
			m->global_available++;
		}
		trace_irq_matrix_remove_managed(bit, cpu, m, cm);
	}
}

int irq_matrix_alloc_managed(struct irq_matrix *m, const struct cpumask *msk, unsigned int *mapped_cpu)
{
	unsigned int bit, cpu, end;
	struct cpumap *cm;

	if (cpumask_empty(msk))
		return -EINVAL;

	cpu = matrix_find_best_cpu_managed(m, msk);
	if (cpu == nr_cpu_ids)
		return -ENOSPC;

	cm = matrix_row(m, cpu);
	end = m->alloc_end;
	/* The reservation was taken out of available when it was made. */
	bitmap_andnot(m->scratch_map, cm->managed_map, cm->alloc_map, end);
	bit = find_first_bit(m->scratch_map, end);
	if (bit >= end)
		return -ENOSPC;
	set_bit(bit, cm->alloc_map);
	cm->allocated++;
	cm->managed_allocated++;
	m->total_allocated++;
	*mapped_cpu = cpu;
	trace_irq_matrix_alloc_managed(bit, cpu, m, cm);
	return bit;
}

void irq_matrix_assign(struct irq_matrix *m, unsigned int bit)
{
	struct cpumap *cm = this_row(m);

	if (WARN_ON_ONCE(bit < m->alloc_start || bit >= m->alloc_end))
		return;
	if (WARN_ON_ONCE(test_and_set_bit(bit, cm->alloc_map)))
		return;
	cm->allocated++;
	m->total_allocated++;
	cm->available--;
	m->global_available--;
	trace_irq_matrix_assign(bit, smp_processor_id(), m, cm);
}

void irq_matrix_reserve(struct irq_matrix *m)
{
	if (m->global_reserved == m->global_available)
		pr_warn("Interrupt reservation exceeds available resources\n");

	m->global_reserved++;
	trace_irq_matrix_reserve(m);
}

void irq_matrix_remove_reserved(struct irq_matrix *m)
{
	m->global_reserved--;
	trace_irq_matrix_remove_reserved(m);
}

int irq_matrix_alloc(struct irq_matrix *m, const struct cpumask *msk, bool reserved, unsigned int *mapped_cpu)
{
	unsigned int cpu, bit;
	struct cpumap *cm;

	if (cpumask_empty(msk))
		return -EINVAL;

	cpu = matrix_find_best_cpu(m, msk);
	if (cpu == nr_cpu_ids)
		return -ENOSPC;

	cm = matrix_row(m, cpu);
	bit = matrix_alloc_area(m, cm, false);
	if (bit >= m->alloc_end)
		return -ENOSPC;
	cm->allocated++;
	cm->available--;
	m->total_allocated++;
	m->global_available--;
	if (reserved)
		m->global_reserved--;
	*mapped_cpu = cpu;
	trace_irq_matrix_alloc(bit, cpu, m, cm);
	return bit;
}

void irq_matrix_free(struct irq_matrix *m, unsigned int cpu, unsigned int bit, bool managed)
{
	struct cpumap *cm = matrix_row(m, cpu);

	if (WARN_ON_ONCE(bit < m->alloc_start || bit >= m->alloc_end))
		return;
	if (WARN_ON_ONCE(!test_and_clear_bit(bit, cm->alloc_map)))
		return;

	cm->allocated--;
	if (managed) {
		/* The reservation stays for the next managed allocation. */
		cm->managed_allocated--;
	} else {
		cm->available++;
	}
	if (cm->online) {
		m->total_allocated--;
		if (!managed)
			m->global_available++;
	}
	trace_irq_matrix_free(bit, cpu, m, cm);
}

unsigned int irq_matrix_available(struct irq_matrix *m, bool cpudown)
{
	struct cpumap *cm = this_row(m);

	if (!cpudown)
		return m->global_available;
	return m->global_available - cm->available;
}

unsigned int irq_matrix_reserved(struct irq_matrix *m) { return m->global_reserved; }

unsigned int irq_matrix_allocated(struct irq_matrix *m)
{
	struct cpumap *cm = this_row(m);

	return cm->allocated - cm->managed_allocated;
}
