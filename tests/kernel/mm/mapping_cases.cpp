// The kernel's mappings and the memory map as start-up left them: the
// direct map against the firmware map, descriptors of holes, fixmap and
// early remapping windows, and the boot allocator after the hand-over.
#include <asm/e820.h>
#include <asm/early_ioremap.h>
#include <asm/fixmap.h>
#include <asm/pgtable.h>
#include <vorex/errno.h>
#include <vorex/memblock.h>
#include <vorex/slab.h>
#include <vorex/sprintf.h>
#include <vorex/string.h>
#include <vorex/uaccess.h>

// The boot allocator's own question: is kmalloc up?
bool slab_is_available(void);
#include "../ktest.h"
#include "mm_common.h"

namespace {

constexpr u64 ONE_MIB = 0x100000;

// What the kernel's table maps at a virtual address, and the span of the
// entry that decides it (present or not), so that a walk can skip a whole
// empty or large entry.
struct translation {
	bool present;
	bool writable;
	u64 phys;
	unsigned long span;
	unsigned long entry_start;
};

void decided_by(struct translation *t, unsigned long va, unsigned long span)
{
	t->span = span;
	t->entry_start = va & ~(span - 1);
}

void leaf(struct translation *t, unsigned long va, u64 entry)
{
	t->present = true;
	t->writable = entry & _PAGE_RW;
	t->phys = (entry & PTE_PFN_MASK & ~static_cast<u64>(t->span - 1)) + (va - t->entry_start);
}

struct translation translate(unsigned long va)
{
	struct translation t = {};
	pgd_t *pgd = pgd_offset_pgd(init_mm.pgd, va);
	decided_by(&t, va, pgtable_l5_enabled() ? (1UL << 48) : (1UL << 39));
	if (!pgd_present(*pgd))
		return t;
	p4d_t *p4d = p4d_offset(pgd, va);
	decided_by(&t, va, 1UL << 39);
	if (!p4d_present(*p4d))
		return t;
	pud_t *pud = pud_offset(p4d, va);
	decided_by(&t, va, 1UL << 30);
	if (!pud_present(*pud))
		return t;
	if (pud_leaf(*pud)) {
		leaf(&t, va, pud_val(*pud));
		return t;
	}
	pmd_t *pmd = pmd_offset(pud, va);
	decided_by(&t, va, 1UL << 21);
	if (!pmd_present(*pmd))
		return t;
	if (pmd_leaf(*pmd)) {
		leaf(&t, va, pmd_val(*pmd));
		return t;
	}
	pte_t *pte = pte_offset_kernel(pmd, va);
	decided_by(&t, va, PAGE_SIZE);
	if (pte_present(*pte))
		leaf(&t, va, pte_val(*pte));
	return t;
}

unsigned long direct(u64 pa)
{
	return page_offset_base + pa;
}

u64 e820_end(const struct e820_entry *e)
{
	return e->addr + e->size;
}

// Calls fn(start, end) for every span of [from, to) that the firmware map
// does not cover with RAM (or ACPI data, when acpi_counts), cut to whole
// pages. The sanitised table is sorted and free of overlaps.
template <typename F>
void for_each_span_without(u64 from, u64 to, bool acpi_counts, F fn)
{
	u64 pos = from;
	for (u32 i = 0; i < e820_table->nr_entries && pos < to; i++) {
		const struct e820_entry *e = &e820_table->entries[i];
		if (e->type != E820_TYPE_RAM && !(acpi_counts && e->type == E820_TYPE_ACPI))
			continue;
		if (e->addr > pos) {
			u64 s = ALIGN(pos, PAGE_SIZE), end = ALIGN_DOWN(e->addr < to ? e->addr : to, PAGE_SIZE);
			if (s < end)
				fn(s, end);
		}
		if (e820_end(e) > pos)
			pos = e820_end(e);
	}
	if (pos < to && ALIGN(pos, PAGE_SIZE) < ALIGN_DOWN(to, PAGE_SIZE))
		fn(ALIGN(pos, PAGE_SIZE), ALIGN_DOWN(to, PAGE_SIZE));
}

u64 e820_top(void)
{
	u64 top = 0;
	for (u32 i = 0; i < e820_table->nr_entries; i++)
		if (e820_end(&e820_table->entries[i]) > top)
			top = e820_end(&e820_table->entries[i]);
	return top;
}

void fail_at(const char *file, int line, const char *what, u64 pa)
{
	static char text[96];
	snprintf(text, sizeof(text), "%s at %#llx", what, static_cast<unsigned long long>(pa));
	ktest_fail(file, line, text);
}

bool readable(unsigned long va)
{
	unsigned long v;
	return copy_from_kernel_nofault(&v, reinterpret_cast<void *>(va), sizeof(v)) == 0;
}

} // namespace

// Every page of RAM in the firmware map reads through the direct map, at the
// right physical address, writable; the mapped-range record agrees.
KTEST(mm, direct_map_covers_ram)
{
	unsigned long pages = 0;
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *e = &e820_table->entries[i];
		if (e->type != E820_TYPE_RAM)
			continue;
		u64 start = ALIGN(e->addr, PAGE_SIZE), end = ALIGN_DOWN(e820_end(e), PAGE_SIZE);
		if (start < end)
			KT_EXPECT(pfn_range_is_mapped(PFN_DOWN(start), PFN_DOWN(end)));
		for (u64 pa = start; pa < end;) {
			struct translation t = translate(direct(pa));
			if (!t.present || t.phys != pa || !t.writable) {
				fail_at(__FILE__, __LINE__, t.present ? "wrong direct-map entry" : "RAM not mapped", pa);
				return;
			}
			// Every page the entry maps within this range.
			u64 stop = pa + (t.entry_start + t.span - direct(pa));
			if (stop > end)
				stop = end;
			for (; pa < stop; pa += PAGE_SIZE, pages++) {
				if (!readable(direct(pa)) || !readable(direct(pa + PAGE_SIZE - 8))) {
					fail_at(__FILE__, __LINE__, "RAM unreadable", pa);
					return;
				}
			}
		}
	}
	KT_EXPECT(pages > 0);
}

// Above the first megabyte, a page with neither RAM nor ACPI data in the
// firmware map has no direct-map entry, and reading it faults.
KTEST(mm, direct_map_skips_holes)
{
	u64 top = ALIGN(e820_top(), 1UL << 30);
	unsigned long probed = 0;
	bool ok = true;
	for_each_span_without(ONE_MIB, top, true, [&](u64 start, u64 end) {
		for (u64 pa = start; ok && pa < end;) {
			struct translation t = translate(direct(pa));
			if (t.present) {
				fail_at(__FILE__, __LINE__, "hole mapped", pa);
				ok = false;
				return;
			}
			if (probed++ < 8)
				KT_EXPECT(!readable(direct(pa)));
			pa = pa - (direct(pa) - t.entry_start) + t.span;
		}
	});
	KT_EXPECT(probed > 0);
	KT_EXPECT(!pfn_range_is_mapped(PFN_DOWN(top), PFN_DOWN(top) + 1));
}

// Frames that are not RAM but have descriptors (holes inside a zone, the
// tail up to the section end) are reserved, so nothing ever frees them.
KTEST(mm, holes_are_reserved)
{
	const pg_data_t *pgdat = &contig_page_data;
	u64 start = PFN_PHYS(pgdat->node_start_pfn);
	u64 end = PFN_PHYS(ALIGN(pgdat->node_start_pfn + pgdat->node_spanned_pages, PAGES_PER_SECTION));
	unsigned long checked = 0;
	bool ok = true;
	for_each_span_without(start, end, false, [&](u64 s, u64 e) {
		for (unsigned long pfn = PFN_DOWN(s); ok && pfn < PFN_DOWN(e); pfn++) {
			if (!pfn_valid(pfn))
				continue;
			checked++;
			if (!PageReserved(pfn_to_page(pfn)) || PageBuddy(pfn_to_page(pfn))) {
				fail_at(__FILE__, __LINE__, "hole frame not reserved", PFN_PHYS(pfn));
				ok = false;
			}
		}
	});
	// Every machine has the legacy hole below 1 MiB.
	KT_EXPECT(checked > 0);
}

namespace {
// A fixmap slot outside the early remapping windows.
constexpr unsigned int TEST_FIXMAP_SLOT = 1;
} // namespace

// A fixmap slot maps a page, sees and changes its contents, and is gone
// once cleared.
KTEST(mm, fixmap_round_trip)
{
	struct page *page = alloc_pages(GFP_KERNEL, 0);
	KT_ASSERT(page != nullptr);
	auto *dm = static_cast<unsigned long *>(page_address(page));
	for (unsigned int i = 0; i < PAGE_SIZE / sizeof(long); i++)
		dm[i] = 0x0123456789abcdefUL ^ i;

	unsigned long va = fix_to_virt(TEST_FIXMAP_SLOT);
	set_fixmap(TEST_FIXMAP_SLOT, PFN_PHYS(page_to_pfn(page)));
	struct translation t = translate(va);
	KT_EXPECT(t.present && t.phys == PFN_PHYS(page_to_pfn(page)));
	auto *fm = reinterpret_cast<volatile unsigned long *>(va);
	KT_EXPECT_EQ(fm[0], dm[0]);
	KT_EXPECT_EQ(fm[511], dm[511]);
	fm[7] = 0xfeedface;
	KT_EXPECT_EQ(dm[7], 0xfeedface);

	clear_fixmap(TEST_FIXMAP_SLOT);
	KT_EXPECT(!translate(va).present);
	KT_EXPECT(!readable(va));
	__free_pages(page, 0);
}

// Early remapping windows: an unaligned range across a page boundary maps
// at the same offset, two windows coexist, unmapping takes the window away,
// and the chunked copy reads the same bytes.
KTEST(mm, early_memremap_round_trip)
{
	struct page *page = alloc_pages(GFP_KERNEL, 1);
	KT_ASSERT(page != nullptr);
	u64 pa = PFN_PHYS(page_to_pfn(page));
	auto *dm = static_cast<unsigned char *>(page_address(page));
	for (unsigned int i = 0; i < 2 * PAGE_SIZE; i++)
		dm[i] = static_cast<unsigned char>(i * 7 + 3);

	constexpr unsigned long off = 100, len = PAGE_SIZE;
	auto *a = static_cast<unsigned char *>(early_memremap(pa + off, len));
	auto *b = static_cast<unsigned char *>(early_memremap(pa, 16));
	KT_ASSERT(a != nullptr && b != nullptr);
	KT_EXPECT_EQ(reinterpret_cast<unsigned long>(a) & ~PAGE_MASK, off);
	KT_EXPECT(reinterpret_cast<unsigned long>(a) >> PAGE_SHIFT != reinterpret_cast<unsigned long>(b) >> PAGE_SHIFT);
	KT_EXPECT(memcmp(a, dm + off, len) == 0);
	KT_EXPECT(memcmp(b, dm, 16) == 0);
	a[len - 1] = 0xee; // lies in the second page
	KT_EXPECT_EQ(dm[off + len - 1], 0xee);

	unsigned long va = reinterpret_cast<unsigned long>(a);
	early_memunmap(a, len);
	early_memunmap(b, 16);
	KT_EXPECT(!readable(va));

	static unsigned char copy[2 * PAGE_SIZE];
	KT_EXPECT_EQ(copy_from_early_mem(copy, pa + 1, 2 * PAGE_SIZE - 1), 0);
	KT_EXPECT(memcmp(copy, dm + 1, 2 * PAGE_SIZE - 1) == 0);
	__free_pages(page, 1);
}

// After the hand-over the boot allocator owns no free memory: without the
// slab allocator its allocations fail, never handing out a page the buddy
// allocator owns; with it they come from kmalloc.
KTEST(mm, late_memblock_refused)
{
	phys_addr_t reserved = memblock_reserved_size();
	unsigned long free = mm_settled_free_pages();
	if (!slab_is_available()) {
		KT_EXPECT(memblock_alloc(PAGE_SIZE, PAGE_SIZE) == nullptr);
		KT_EXPECT_EQ(memblock_phys_alloc(PAGE_SIZE, PAGE_SIZE), 0);
		KT_EXPECT(memblock_alloc_try_nid_raw(64, 64, 0, MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE) == nullptr);
		KT_EXPECT_EQ(memblock_reserved_size(), reserved);
		KT_EXPECT_EQ(mm_settled_free_pages(), free);
		return;
	}
	void *p = memblock_alloc(100, 64);
	KT_ASSERT(p != nullptr);
	KT_EXPECT(!PageBuddy(virt_to_page(p)));
	kfree(p);
}
