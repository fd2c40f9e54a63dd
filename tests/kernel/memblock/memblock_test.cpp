// The firmware map and the boot memory allocator as the boot left them.
#include <asm/e820.h>
#include <asm/page_types.h>
#include <asm/setup.h>
#include <vorex/memblock.h>
#include <vorex/start_kernel.h>
#include <vorex/string.h>

#include "../ktest.h"

static phys_addr_t image_pa(const void *p)
{
	return reinterpret_cast<unsigned long>(p) - __START_KERNEL_map + phys_base;
}

// Memory is exactly the map's RAM in whole pages.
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
	KT_EXPECT(memblock.memory.cnt > 0);
	KT_EXPECT_EQ(memblock_phys_mem_size(), ram);
	for (unsigned long i = 0; i < memblock.memory.cnt; i++) {
		const struct memblock_region *r = &memblock.memory.regions[i];
		KT_EXPECT(e820__mapped_all(r->base, r->base + r->size, E820_TYPE_RAM));
	}
	KT_EXPECT(e820__end_of_ram_pfn() > (HIGH_MEMORY >> PAGE_SHIFT));
	KT_EXPECT_EQ(e820_table_firmware->nr_entries > 0, 1);
}

// The image with its whole break area is reserved, and so are the
// command-line copies start-up allocated.
KTEST(memblock, boot_reservations)
{
	KT_EXPECT(memblock_is_reserved(image_pa(_text)));
	KT_EXPECT(memblock_is_reserved(image_pa(__brk_limit) - 1));
	KT_EXPECT(memblock_is_reserved(image_pa(_end) - 1));
	phys_addr_t cmdline = reinterpret_cast<unsigned long>(saved_cmdline) - page_offset_base;
	KT_EXPECT(memblock_is_memory(cmdline));
	KT_EXPECT(memblock_is_reserved(cmdline));
}

// An allocation is zeroed RAM that was free, reserved until freed.
KTEST(memblock, alloc_and_free)
{
	phys_addr_t before = memblock_reserved_size();
	auto *p = static_cast<unsigned char *>(memblock_alloc(3 * PAGE_SIZE, PAGE_SIZE));
	KT_ASSERT(p != nullptr);
	phys_addr_t pa = reinterpret_cast<unsigned long>(p) - page_offset_base;
	KT_EXPECT_EQ(pa % PAGE_SIZE, 0);
	KT_EXPECT(memblock_is_region_memory(pa, 3 * PAGE_SIZE));
	KT_EXPECT(memblock_is_region_reserved(pa, 3 * PAGE_SIZE));
	KT_EXPECT(pa + 3 * PAGE_SIZE <= image_pa(_text) || pa >= image_pa(__brk_limit));
	bool zero = true;
	for (unsigned long i = 0; i < 3 * PAGE_SIZE; i++)
		zero &= p[i] == 0;
	KT_EXPECT(zero);
	memset(p, 0x5a, 3 * PAGE_SIZE);
	KT_EXPECT_EQ(memblock_reserved_size(), before + 3 * PAGE_SIZE);
	memblock_free(p, 3 * PAGE_SIZE);
	KT_EXPECT_EQ(memblock_reserved_size(), before);
	KT_EXPECT(!memblock_is_region_reserved(pa, 3 * PAGE_SIZE));
}
