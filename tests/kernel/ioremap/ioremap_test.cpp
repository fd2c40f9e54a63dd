// The page attribute table on the real processor and the firmware map in
// the I/O memory tree.
#include <asm/cpufeature.h>
#include <asm/e820.h>
#include <asm/memtype.h>
#include <asm/msr.h>
#include <asm/io.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <vorex/gfp.h>
#include <vorex/ioport.h>
#include <vorex/mm.h>
#include <vorex/mm_types.h>
#include <vorex/pgtable.h>
#include <vorex/printk.h>
#include <vorex/string.h>

#include "../../../arch/x86/mm/pat/memtype.h"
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

// The 4 KiB entry mapping a kernel address, or NULL.
static pte_t *kernel_pte(unsigned long addr)
{
	pgd_t *pgd = pgd_offset_pgd(init_mm.pgd, addr);
	p4d_t *p4d = p4d_offset(pgd, addr);
	if (p4d_none(*p4d))
		return nullptr;
	pud_t *pud = pud_offset(p4d, addr);
	if (pud_none(*pud) || pud_leaf(*pud))
		return nullptr;
	pmd_t *pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd) || pmd_leaf(*pmd))
		return nullptr;
	pte_t *pte = pte_offset_kernel(pmd, addr);
	return pte_present(*pte) ? pte : nullptr;
}

static enum page_cache_mode mapped_mode(const volatile void __iomem *p)
{
	pte_t *pte = kernel_pte(reinterpret_cast<unsigned long>(p));
	return pte ? pgprot2cachemode(__pgprot(pte_val(*pte) & _PAGE_CACHE_MASK)) : _PAGE_CACHE_MODE_NUM;
}

static unsigned int memtype_count(void)
{
	struct memtype m;
	unsigned int n = 0;
	while (!memtype_copy_nth_element(&m, n + 1))
		n++;
	return n;
}

// QEMU's PC and Q35 machines both put the HPET block and the local APIC here.
static constexpr phys_addr_t hpet_page = 0xfed00000;
static constexpr phys_addr_t lapic_page = 0xfee00000;

// The HPET's capability register read through an uncached mapping: Intel's
// vendor id and a tick period within what the hardware may give (at most
// 100 ns). A second, write-combining mapping of the same page gets the
// mode the first one reserved; iounmap of both leaves the tree as before.
KTEST(ioremap, hpet_page_and_second_wc_mapping)
{
	unsigned int before = memtype_count();

	void __iomem *hpet = ioremap(hpet_page, PAGE_SIZE);
	KT_ASSERT(hpet != nullptr);
	KT_EXPECT_EQ(mapped_mode(hpet), _PAGE_CACHE_MODE_UC_MINUS);
	u64 cap = readq(hpet);
	KT_EXPECT_EQ((cap >> 16) & 0xffff, 0x8086ULL);
	u32 period = cap >> 32;
	KT_EXPECT(period >= 1 && period <= 100000000);
	KT_EXPECT_EQ(memtype_count(), before + 1);

	void __iomem *wc = ioremap_wc(hpet_page, PAGE_SIZE);
	KT_ASSERT(wc != nullptr);
	KT_EXPECT(wc != hpet);
	KT_EXPECT_EQ(mapped_mode(wc), _PAGE_CACHE_MODE_UC_MINUS);
	KT_EXPECT_EQ(readq(wc), cap);
	KT_EXPECT_EQ(lookup_memtype(hpet_page), _PAGE_CACHE_MODE_UC_MINUS);

	iounmap(wc);
	KT_EXPECT_EQ(memtype_count(), before + 1);
	iounmap(hpet);
	KT_EXPECT_EQ(memtype_count(), before);
	KT_EXPECT(kernel_pte(reinterpret_cast<unsigned long>(hpet)) == nullptr);
}

// In xAPIC mode the local APIC's ID register holds the initial APIC id
// CPUID reports.
KTEST(ioremap, local_apic_page_reads_cpuid_id)
{
	// In x2APIC mode the page is not decoded; there is nothing to read.
	if (native_read_msr(MSR_IA32_APICBASE) & (1ULL << 10))
		return;
	unsigned int eax = 1, ebx, ecx = 0, edx;
	native_cpuid(&eax, &ebx, &ecx, &edx);
	unsigned int before = memtype_count();
	void __iomem *apic = ioremap(lapic_page, PAGE_SIZE);
	KT_ASSERT(apic != nullptr);
	u32 id = readl(static_cast<u8 __iomem *>(apic) + 0x20) >> 24;
	KT_EXPECT_EQ(id, ebx >> 24);
	iounmap(apic);
	KT_EXPECT_EQ(memtype_count(), before);
}

// RAM the page allocator handed out is never remapped: the request fails
// (with one warning), reserves nothing and maps nothing, whether it covers
// the page or only a byte of it.
KTEST(ioremap, ram_in_use_refused)
{
	unsigned int before = memtype_count();
	struct page *pg = alloc_pages(GFP_KERNEL, 1);
	KT_ASSERT(pg != nullptr);
	phys_addr_t pa = (phys_addr_t)page_to_pfn(pg) << PAGE_SHIFT;
	KT_EXPECT(ioremap(pa, PAGE_SIZE) == nullptr);
	KT_EXPECT(ioremap_wc(pa + PAGE_SIZE + 17, 1) == nullptr);
	KT_EXPECT_EQ(memtype_count(), before);
	__free_pages(pg, 1);
}

// The legacy BIOS area as the firmware left it: the system ROM is always
// claimed; a video ROM (QEMU's VGA BIOS) is claimed with its header's
// length; every adapter ROM claimed holds a valid image.
KTEST(ioremap, bios_area_roms_claimed)
{
	// A ROM nests in a firmware range the map already reserved.
	struct resource *sys = lookup_resource(&iomem_resource, 0xf0000);
	KT_ASSERT(sys != nullptr);
	if (strcmp(sys->name, "System ROM") && sys->child && sys->child->start == 0xf0000)
		sys = sys->child;
	KT_EXPECT(strcmp(sys->name, "System ROM") == 0);
	KT_EXPECT_EQ(sys->end, 0xfffff);

	const u8 *video = static_cast<const u8 *>(__va(0xc0000));
	bool have_video = video[0] == 0x55 && video[1] == 0xaa;
	struct resource *v = lookup_resource(&iomem_resource, 0xc0000);
	KT_EXPECT_EQ(v != nullptr, have_video);
	if (v) {
		KT_EXPECT(strcmp(v->name, "Video ROM") == 0);
		KT_EXPECT_EQ(resource_size(v), video[2] * 512UL);
	}

	unsigned int adapters = 0;
	for (struct resource *r = iomem_resource.child; r && r->start < 0x100000; r = r->sibling) {
		if (strcmp(r->name, "Adapter ROM"))
			continue;
		const u8 *img = static_cast<const u8 *>(__va(r->start));
		u8 sum = 0;
		for (resource_size_t i = 0; i < resource_size(r); i++)
			sum += img[i];
		KT_EXPECT(img[0] == 0x55 && img[1] == 0xaa);
		KT_EXPECT_EQ(sum, 0);
		KT_EXPECT(r->start >= 0xc8000 && r->end < 0xf0000);
		adapters++;
	}
	pr_info("ioremap: %u adapter ROMs\n", adapters);
}
