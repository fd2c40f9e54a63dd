/*
 * The memory start-up steps of the boot sequence: the core set-up that hands
 * boot memory to the page allocator and starts the allocators after it, the
 * per-CPU lists once the per-CPU allocator runs, and the late step that
 * reports the memory totals and discards the boot memory arrays.
 */
#include <asm/setup.h>
#include <vorex/bug.h>
#include <vorex/cpuhotplug.h>
#include <vorex/init.h>
#include <vorex/jump_label.h>
#include <vorex/memblock.h>
#include <vorex/mm.h>
#include <vorex/panic.h>
#include <vorex/percpu.h>
#include <vorex/printk.h>
#include <vorex/vmstat.h>

#include "mm_init.h"
#include "mm_init_seams.h"
#include "page_alloc.h"

extern "C" char _stext[], _sdata[], _edata[], __start_rodata[], __end_rodata[];
extern "C" char __init_begin[], __init_end[], _sinittext[], _einittext[];

/* ---- Start-up ------------------------------------------------------------ */

/* The page allocator's CPU hot-plug callbacks: a failure only costs them. */
static void __init page_alloc_init_cpuhp(void)
{
	int ret = cpuhp_setup_state_nocalls(CPUHP_PAGE_ALLOC, "mm/page_alloc:pcp", page_alloc_cpu_online,
					    page_alloc_cpu_dead);
	WARN_ON(ret < 0);
}

static void __init mem_debugging_and_hardening_init(void)
{
	if (init_on_alloc_requested)
		static_key_enable(&init_on_alloc.key);
	else
		static_key_disable(&init_on_alloc.key);
	if (init_on_free_requested)
		static_key_enable(&init_on_free.key);
	else
		static_key_disable(&init_on_free.key);
	if (init_on_alloc_requested || init_on_free_requested)
		static_key_enable(&page_checks_key.key);
}

static void __init report_meminit(void)
{
	pr_info("mem auto-init: stack:%s, heap alloc:%s, heap free:%s\n", "off",
		init_on_alloc_requested ? "on" : "off", init_on_free_requested ? "on" : "off");
	if (init_on_free_requested)
		pr_info("mem auto-init: clearing system memory may take some time...\n");
}

void __init mm_core_init(void)
{
	arch_mm_preinit();
	hugetlb_bootmem_alloc();

	build_all_zonelists(nullptr);
	page_alloc_init_cpuhp();

	mem_debugging_and_hardening_init();
	report_meminit();

	memblock_free_all();
	mem_init();
	kmem_cache_init();
	pgtable_cache_init();
	vmalloc_init();
	pti_init();
	mm_cache_init();
	execmem_init();
}

/* Per-CPU records of a zone, from the per-CPU allocator. */
static void __init setup_zone_pageset(struct zone *zone)
{
	zone->per_cpu_zonestats = static_cast<struct per_cpu_zonestat *>(
		__alloc_percpu_gfp(sizeof(struct per_cpu_zonestat), alignof(struct per_cpu_zonestat), GFP_KERNEL));
	zone->per_cpu_pageset = static_cast<struct per_cpu_pages *>(
		__alloc_percpu_gfp(sizeof(struct per_cpu_pages), 64, GFP_KERNEL));
	if (!zone->per_cpu_zonestats || !zone->per_cpu_pageset)
		panic("Failed to allocate per-CPU page lists of zone %s\n", zone->name);

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		per_cpu_pages_init(per_cpu_ptr(zone->per_cpu_pageset, cpu), per_cpu_ptr(zone->per_cpu_zonestats, cpu));
	zone_set_pageset_high_and_batch(zone, 0);
}

void __init setup_per_cpu_pageset(void)
{
	struct zone *zone;

	for_each_populated_zone(zone)
		setup_zone_pageset(zone);

	struct pglist_data *pgdat = &contig_page_data;
	pgdat->per_cpu_nodestats = static_cast<struct per_cpu_nodestat *>(
		__alloc_percpu_gfp(sizeof(struct per_cpu_nodestat), alignof(struct per_cpu_nodestat), GFP_KERNEL));
	if (!pgdat->per_cpu_nodestats)
		panic("Failed to allocate per-CPU node statistics\n");
}

/* An inner section's size is counted once, in the inner section. */
static void adj_init_size(const char *start, const char *end, unsigned long &size, const char *pos,
			  unsigned long adj)
{
	if (start <= pos && pos < end && size > adj)
		size -= adj;
}

void __init mem_init_print_info(void)
{
	unsigned long physpages = contig_page_data.node_present_pages;
	unsigned long codesize = _etext - _stext;
	unsigned long datasize = _edata - _sdata;
	unsigned long rosize = __end_rodata - __start_rodata;
	unsigned long bss_size = __bss_stop - __bss_start;
	unsigned long init_data_size = __init_end - __init_begin;
	unsigned long init_code_size = _einittext - _sinittext;

	adj_init_size(__init_begin, __init_end, init_data_size, _sinittext, init_code_size);
	adj_init_size(_stext, _etext, codesize, _sinittext, init_code_size);
	adj_init_size(_sdata, _edata, datasize, __init_begin, init_data_size);
	adj_init_size(_stext, _etext, codesize, __start_rodata, rosize);
	adj_init_size(_sdata, _edata, datasize, __start_rodata, rosize);

	long free = (long)global_zone_page_state(NR_FREE_PAGES);
	unsigned long cma = 0;

	pr_info("Memory: %luK/%luK available (%luK kernel code, %luK rwdata, %luK rodata, %luK init, %luK bss, "
		"%luK reserved, %luK cma-reserved)\n",
		(free < 0 ? 0UL : (unsigned long)free) << (PAGE_SHIFT - 10), physpages << (PAGE_SHIFT - 10),
		codesize >> 10, datasize >> 10, rosize >> 10, (init_data_size + init_code_size) >> 10, bss_size >> 10,
		(physpages - totalram_pages() - cma) << (PAGE_SHIFT - 10), cma << (PAGE_SHIFT - 10));
}

void __init page_alloc_init_late(void)
{
	struct zone *zone;

	hugetlb_bootmem_struct_page_init();
	mem_init_print_info();
	buffer_init();
	memblock_discard();
	for_each_populated_zone(zone)
		set_zone_contiguous(zone);
	page_alloc_sysctl_init();
}
