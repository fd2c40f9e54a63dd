/*
 * The CPU entry areas: each CPU's GDT, entry stack, TSS and exception
 * stacks mapped again at a fixed address, the exception stacks apart so
 * that a guard page below each stays unmapped.
 */
#include <asm/cpu_entry_area.h>
#include <asm/cpufeature.h>
#include <asm/desc.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/tlbflush.h>
#include <vorex/cpumask.h>
#include <vorex/init.h>
#include <vorex/percpu.h>

#ifndef X86_FEATURE_PGE
#define X86_FEATURE_PGE (0 * 32 + 13)
#endif

DEFINE_PER_CPU(struct cea_exception_stacks *, cea_exception_stacks);
static DEFINE_PER_CPU_PAGE_ALIGNED(struct exception_stacks, exception_stacks);
static DEFINE_PER_CPU_PAGE_ALIGNED(struct entry_stack_page, entry_stack_storage);
/* The branch-trace control page (the performance-monitoring code fills it). */
static DEFINE_PER_CPU_PAGE_ALIGNED(struct debug_store_page, cpu_debug_store);

static bool cea_ready;

struct cpu_entry_area *get_cpu_entry_area(int cpu)
{
	// The slot of a CPU is its number.
	unsigned long va = CPU_ENTRY_AREA_PER_CPU + (unsigned long)cpu * CPU_ENTRY_AREA_SIZE;
	return reinterpret_cast<struct cpu_entry_area *>(va);
}

struct entry_stack *cpu_entry_stack(int cpu)
{
	if (!cea_ready)
		return nullptr;
	return &get_cpu_entry_area(cpu)->entry_stack_page.stack;
}

void cea_set_pte(void *cea_vaddr, phys_addr_t pa, pgprot_t flags)
{
	unsigned long va = reinterpret_cast<unsigned long>(cea_vaddr);
	pte_t pte = pfn_pte(pa >> PAGE_SHIFT, flags);

	// The area is shared by every address space: present entries are
	// global where the processor has global pages.
	if (boot_cpu_has(X86_FEATURE_PGE) && (pgprot_val(flags) & _PAGE_PRESENT))
		pte = __pte(pte_val(pte) | _PAGE_GLOBAL);
	set_pte_vaddr(va, pte);
}

static void __init cea_map_percpu_pages(void *cea_vaddr, void *ptr, int pages, pgprot_t prot)
{
	char *va = static_cast<char *>(cea_vaddr);
	char *p = static_cast<char *>(ptr);

	for (; pages; pages--, va += PAGE_SIZE, p += PAGE_SIZE)
		cea_set_pte(va, per_cpu_ptr_to_phys(p), prot);
}

static void __init percpu_setup_exception_stacks(unsigned int cpu)
{
	struct exception_stacks *estacks = per_cpu_ptr(&exception_stacks, cpu);
	struct cpu_entry_area *cea = get_cpu_entry_area(cpu);
	constexpr int npages = EXCEPTION_STKSZ / PAGE_SIZE;

	per_cpu(cea_exception_stacks, cpu) = &cea->estacks;

	// Each stack on its own, so the guard page below it stays unmapped.
	cea_map_percpu_pages(cea->estacks.DF_stack, estacks->DF_stack, npages, PAGE_KERNEL);
	cea_map_percpu_pages(cea->estacks.NMI_stack, estacks->NMI_stack, npages, PAGE_KERNEL);
	cea_map_percpu_pages(cea->estacks.DB_stack, estacks->DB_stack, npages, PAGE_KERNEL);
	cea_map_percpu_pages(cea->estacks.MCE_stack, estacks->MCE_stack, npages, PAGE_KERNEL);
}

static void __init setup_cpu_entry_area(unsigned int cpu)
{
	struct cpu_entry_area *cea = get_cpu_entry_area(cpu);

	cea_set_pte(cea->gdt, per_cpu_ptr_to_phys(get_cpu_gdt_rw(cpu)), PAGE_KERNEL_RO);
	cea_map_percpu_pages(&cea->entry_stack_page, per_cpu_ptr(&entry_stack_storage, cpu), 1, PAGE_KERNEL);
	// The processor writes the TSS only on a task switch, which never
	// happens: the view can be read-only.
	cea_map_percpu_pages(&cea->tss, per_cpu_ptr(&cpu_tss_rw, cpu), sizeof(struct tss_struct) / PAGE_SIZE,
			     PAGE_KERNEL_RO);
	percpu_setup_exception_stacks(cpu);

	if (boot_cpu_data.x86_vendor == X86_VENDOR_INTEL) {
		cea_map_percpu_pages(&cea->cpu_debug_store, per_cpu_ptr(&cpu_debug_store, cpu), 1, PAGE_KERNEL);
		// The buffers stay not present until the performance code maps them.
		char *buf = reinterpret_cast<char *>(&cea->cpu_debug_buffers);
		for (unsigned long off = 0; off < sizeof(cea->cpu_debug_buffers); off += PAGE_SIZE)
			cea_set_pte(buf + off, 0, PAGE_NONE);
	}
}

/* Page tables for the whole area up front: the areas share them. */
static void __init setup_cpu_entry_area_ptes(void)
{
	unsigned long start = CPU_ENTRY_AREA_BASE;
	unsigned long end = CPU_ENTRY_AREA_PER_CPU + nr_cpu_ids * CPU_ENTRY_AREA_SIZE;

	for (; start < end; start += PMD_SIZE)
		populate_extra_pte(start);
}

void __init setup_cpu_entry_areas(void)
{
	setup_cpu_entry_area_ptes();
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		setup_cpu_entry_area(cpu);
	cea_ready = true;
	// Whatever was mapped before the tables existed is visible now.
	__flush_tlb_all();
}
