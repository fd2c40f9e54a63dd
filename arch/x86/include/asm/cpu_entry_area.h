/* Per-CPU exception stacks and entry stack. */
#pragma once

#include <asm/page_types.h>
#include <vorex/percpu.h>

#define EXCEPTION_STKSZ (2 * PAGE_SIZE)
#define N_EXCEPTION_STACKS 6
#define IRQ_STACK_SIZE (4 * PAGE_SIZE)

/* Each exception stack sits above a guard page; one more guard on top. */
struct cea_exception_stacks {
	char DF_stack_guard[PAGE_SIZE];
	char DF_stack[EXCEPTION_STKSZ];
	char NMI_stack_guard[PAGE_SIZE];
	char NMI_stack[EXCEPTION_STKSZ];
	char DB_stack_guard[PAGE_SIZE];
	char DB_stack[EXCEPTION_STKSZ];
	char MCE_stack_guard[PAGE_SIZE];
	char MCE_stack[EXCEPTION_STKSZ];
	char VC_stack_guard[PAGE_SIZE];
	char VC_stack[EXCEPTION_STKSZ];
	char VC2_stack_guard[PAGE_SIZE];
	char VC2_stack[EXCEPTION_STKSZ];
	char IST_top_guard[PAGE_SIZE];
};
static_assert(sizeof(struct cea_exception_stacks) == 19 * PAGE_SIZE);

struct entry_stack {
	char stack[PAGE_SIZE];
};

/* This CPU's exception-stack area, null until set up. */
DECLARE_PER_CPU(struct cea_exception_stacks *, cea_exception_stacks);
/* Top slot of this CPU's interrupt stack, null until set up. */
DECLARE_PER_CPU(void *, hardirq_stack_ptr);
/* The entry stack of a CPU's entry area, null until the area exists. */
struct entry_stack *cpu_entry_stack(int cpu);
