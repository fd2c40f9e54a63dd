// The firmware map and the boot memory allocator as the boot left them:
// what they described now lives in the page allocator, and the allocator
// itself refuses work after the hand-over.
#include <asm/e820.h>
#include <asm/page_types.h>
#include <asm/setup.h>
#include <vorex/memblock.h>
#include <vorex/mm.h>
#include <vorex/mmzone.h>
#include <vorex/slab.h>
#include <vorex/start_kernel.h>
#include <vorex/string.h>

#include "../ktest.h"

static phys_addr_t image_pa(const void *p)
{
	return reinterpret_cast<unsigned long>(p) - __START_KERNEL_map + phys_base;
}

// Memory is exactly the map's RAM in whole pages, and the node presents
// every one of those pages.
KTEST(memblock, memory_is_e820_ram)
{
	phys_addr_t ram = 0;
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *e = &e820_table->entries[i];
		if (i)
			KT_EXPECT(e820_table->entries[i - 1].addr + e820_table->entries[i - 1].size <= e->addr);
		if (e->type != E820_TYPE_RAM)
			continue;
		phys_addr_t start = ALIGN(e->addr, PAGE_SIZE), end = ALIGN_DOWN(e->addr + e->size, PAGE_SIZE);
		if (end > start)
			ram += end - start;
	}
	KT_EXPECT_EQ(memblock_phys_mem_size(), ram);
	KT_EXPECT_EQ(contig_page_data.node_present_pages, ram >> PAGE_SHIFT);
	KT_EXPECT(e820__end_of_ram_pfn() > (HIGH_MEMORY >> PAGE_SHIFT));
	KT_EXPECT_EQ(e820_table_firmware->nr_entries > 0, 1);
}

static bool frame_reserved(phys_addr_t pa)
{
	return pfn_valid(pa >> PAGE_SHIFT) && PageReserved(pfn_to_page(pa >> PAGE_SHIFT));
}

// What boot memory reserved stayed out of the page allocator: the image
// with its whole break area and the command-line copies start-up made.
KTEST(memblock, boot_reservations)
{
	KT_EXPECT(frame_reserved(image_pa(_text)));
	KT_EXPECT(frame_reserved(image_pa(__brk_limit) - 1));
	KT_EXPECT(frame_reserved(image_pa(_end) - 1));
	phys_addr_t cmdline = reinterpret_cast<unsigned long>(saved_cmdline) - page_offset_base;
	KT_EXPECT(frame_reserved(cmdline));
	KT_EXPECT_EQ(page_ref_count(pfn_to_page(cmdline >> PAGE_SHIFT)), 1);
}

// After the hand-over the page allocator owns free memory: a boot
// allocation warns (once) and never takes boot memory again. Before the
// slab allocator runs it fails; after, the slab allocator serves it.
KTEST(memblock, late_calls_refused)
{
	KT_EXPECT(memblock_handed_over);
	phys_addr_t before = memblock_reserved_size();
	void *a = memblock_alloc(3 * PAGE_SIZE, PAGE_SIZE);
	void *b = memblock_alloc(PAGE_SIZE, PAGE_SIZE);
	if (slab_is_available()) {
		KT_EXPECT(a != nullptr && b != nullptr);
		kfree(a);
		kfree(b);
	} else {
		KT_EXPECT(a == nullptr && b == nullptr);
	}
	KT_EXPECT_EQ(memblock_reserved_size(), before);
}
