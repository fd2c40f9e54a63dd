// The page attribute table on the real processor and the firmware map in
// the I/O memory tree.
#include <asm/cpufeature.h>
#include <asm/e820.h>
#include <asm/memtype.h>
#include <asm/msr.h>
#include <asm/page_types.h>
#include <asm/setup.h>
#include <vorex/ioport.h>
#include <vorex/string.h>

#include "../ktest.h"

static phys_addr_t image_pa(const void *p)
{
	return reinterpret_cast<unsigned long>(p) - __START_KERNEL_map + phys_base;
}

// The table programmed into the MSR is the one decoded into the
// cache-mode tables: WC in slot 1 (PWT), WP in slot 5, WT in slot 7.
KTEST(ioremap, pat_programmed)
{
	KT_ASSERT(boot_cpu_has(X86_FEATURE_PAT));
	KT_EXPECT(pat_enabled());
	KT_EXPECT_EQ(native_read_msr(MSR_IA32_CR_PAT), 0x0407050600070106ULL);
	KT_EXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_WC), (unsigned long)_PAGE_PWT);
	KT_EXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_WP), (unsigned long)(_PAGE_PAT | _PAGE_PWT));
	KT_EXPECT_EQ(cachemode2protval(_PAGE_CACHE_MODE_WT), (unsigned long)(_PAGE_PAT | _PAGE_PCD | _PAGE_PWT));
	KT_EXPECT(x86_has_pat_wp());
	KT_EXPECT_EQ(pgprot2cachemode(__pgprot(_PAGE_PAT | _PAGE_PCD)), _PAGE_CACHE_MODE_UC_MINUS);
}

// Every RAM entry of the map is system RAM in the tree; the image is RAM,
// the local APIC page is not.
KTEST(ioremap, e820_ranges_in_tree)
{
	unsigned int ram = 0;
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *e = &e820_table->entries[i];
		int want = e->type == E820_TYPE_RAM ? REGION_INTERSECTS : REGION_DISJOINT;
		KT_EXPECT_EQ(region_intersects(e->addr, e->size, IORESOURCE_SYSTEM_RAM, IORES_DESC_NONE), want);
		ram += e->type == E820_TYPE_RAM;
	}
	KT_EXPECT(ram >= 2);
	KT_EXPECT_EQ(page_is_ram(image_pa(_text) >> PAGE_SHIFT), 1);
	KT_EXPECT_EQ(page_is_ram(0xfee00), 0);

	struct resource *low = lookup_resource(&iomem_resource, 0);
	KT_ASSERT(low != nullptr);
	KT_EXPECT(strcmp(low->name, "System RAM") == 0);
	KT_EXPECT_EQ(low->flags, (unsigned long)(IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY));
	// Below 1 MiB, firmware ranges are claimed at once.
	for (struct resource *p = iomem_resource.child; p && p->start < 0x100000; p = p->sibling)
		KT_EXPECT(p->flags & IORESOURCE_BUSY);
}
