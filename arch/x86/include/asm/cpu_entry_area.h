/*
 * The CPU entry area: a fixed virtual region holding, for every CPU, the
 * read-only view of its GDT, its entry stack, its TSS and its exception
 * stacks with unmapped guard pages between them. Its first page is the
 * read-only view of the IDT.
 */
#pragma once

#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/tss.h>
#include <vorex/percpu.h>

#define EXCEPTION_STKSZ (2 * PAGE_SIZE)
#define IRQ_STACK_SIZE (4 * PAGE_SIZE)

/* IST slot - 1 of each exception stack. */
enum exception_stack_ordering {
	ESTACK_DF,
	ESTACK_NMI,
	ESTACK_DB,
	ESTACK_MCE,
	ESTACK_VC,
	ESTACK_VC2,
	N_EXCEPTION_STACKS
};

#define IST_INDEX_DF ESTACK_DF
#define IST_INDEX_NMI ESTACK_NMI
#define IST_INDEX_DB ESTACK_DB
#define IST_INDEX_MCE ESTACK_MCE
#define IST_INDEX_VC ESTACK_VC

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

/* The per-CPU memory behind the mapped exception stacks. */
struct exception_stacks {
	char DF_stack[EXCEPTION_STKSZ];
	char NMI_stack[EXCEPTION_STKSZ];
	char DB_stack[EXCEPTION_STKSZ];
	char MCE_stack[EXCEPTION_STKSZ];
};

struct entry_stack {
	char stack[PAGE_SIZE];
};

struct entry_stack_page {
	struct entry_stack stack;
} __attribute__((aligned(PAGE_SIZE)));

/* Branch-trace/PEBS control page and buffers (Intel processors). */
struct debug_store_page {
	char page[PAGE_SIZE];
};
struct debug_store_buffers {
	char bts_buffer[16 * PAGE_SIZE];
	char pebs_buffer[16 * PAGE_SIZE];
};

struct cpu_entry_area {
	char gdt[PAGE_SIZE];
	struct entry_stack_page entry_stack_page;
	struct tss_struct tss;
	struct cea_exception_stacks estacks;
	struct debug_store_page cpu_debug_store;
	struct debug_store_buffers cpu_debug_buffers;
};

#define CPU_ENTRY_AREA_SIZE (sizeof(struct cpu_entry_area))
static_assert(CPU_ENTRY_AREA_SIZE == 0x3b000);
static_assert(__builtin_offsetof(struct cpu_entry_area, entry_stack_page) == 0x1000);
static_assert(__builtin_offsetof(struct cpu_entry_area, tss) == 0x2000);
static_assert(__builtin_offsetof(struct cpu_entry_area, estacks) == 0x7000);
static_assert(__builtin_offsetof(struct cpu_entry_area, estacks.DF_stack) == 0x8000);
static_assert(__builtin_offsetof(struct cpu_entry_area, estacks.NMI_stack) == 0xb000);
static_assert(__builtin_offsetof(struct cpu_entry_area, estacks.DB_stack) == 0xe000);
static_assert(__builtin_offsetof(struct cpu_entry_area, estacks.MCE_stack) == 0x11000);
static_assert(__builtin_offsetof(struct cpu_entry_area, estacks.IST_top_guard) == 0x19000);
static_assert(__builtin_offsetof(struct cpu_entry_area, cpu_debug_store) == 0x1a000);
static_assert(__builtin_offsetof(struct cpu_entry_area, cpu_debug_buffers) == 0x1b000);

#define CPU_ENTRY_AREA_BASE 0xfffffe0000000000UL
#define CPU_ENTRY_AREA_RO_IDT CPU_ENTRY_AREA_BASE
#define CPU_ENTRY_AREA_PER_CPU (CPU_ENTRY_AREA_RO_IDT + PAGE_SIZE)
#define CPU_ENTRY_AREA_RO_IDT_VADDR ((void *)CPU_ENTRY_AREA_RO_IDT)

/* This CPU's exception-stack area, null until set up. */
DECLARE_PER_CPU(struct cea_exception_stacks *, cea_exception_stacks);
/* Top slot of this CPU's interrupt stack, null until set up. */
DECLARE_PER_CPU(void *, hardirq_stack_ptr);

struct cpu_entry_area *get_cpu_entry_area(int cpu);
/* The entry stack of a CPU's entry area, null until the area exists. */
struct entry_stack *cpu_entry_stack(int cpu);

void setup_cpu_entry_areas(void);
void cea_set_pte(void *cea_vaddr, phys_addr_t pa, pgprot_t flags);

/* The top of one of this CPU's exception stacks in its entry area. */
#define __this_cpu_ist_top_va(name)                                                                                    \
	(reinterpret_cast<unsigned long>(__this_cpu_read(cea_exception_stacks)->name##_stack) + EXCEPTION_STKSZ)
#define __this_cpu_ist_bottom_va(name)                                                                                 \
	reinterpret_cast<unsigned long>(__this_cpu_read(cea_exception_stacks)->name##_stack)
