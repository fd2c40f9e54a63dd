/*
 * Vector matrix trace events. Trace events record nothing yet: these are the
 * call points, each after the counters were updated.
 */
#pragma once

struct irq_matrix;
struct cpumap;

static inline void trace_irq_matrix_online(struct irq_matrix *m) {}
static inline void trace_irq_matrix_offline(struct irq_matrix *m) {}
static inline void trace_irq_matrix_reserve(struct irq_matrix *m) {}
static inline void trace_irq_matrix_remove_reserved(struct irq_matrix *m) {}
static inline void trace_irq_matrix_assign_system(int bit, struct irq_matrix *m) {}
static inline void trace_irq_matrix_reserve_managed(int bit, unsigned int cpu, struct irq_matrix *m, struct cpumap *cm) {}
static inline void trace_irq_matrix_remove_managed(int bit, unsigned int cpu, struct irq_matrix *m, struct cpumap *cm) {}
static inline void trace_irq_matrix_alloc_managed(int bit, unsigned int cpu, struct irq_matrix *m, struct cpumap *cm) {}
static inline void trace_irq_matrix_assign(int bit, unsigned int cpu, struct irq_matrix *m, struct cpumap *cm) {}
static inline void trace_irq_matrix_alloc(int bit, unsigned int cpu, struct irq_matrix *m, struct cpumap *cm) {}
static inline void trace_irq_matrix_free(int bit, unsigned int cpu, struct irq_matrix *m, struct cpumap *cm) {}
