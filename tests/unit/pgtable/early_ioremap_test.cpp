// Early remapping windows: the static table linked into the fixmap PMD, the
// page entries a mapping writes and clears, the size rules and the refusals.
#include "fixture.h"

#include <asm/early_ioremap.h>
#include <vorex/errno.h>

class EarlyIoremapTest : public PgtableTest {
protected:
	pmd_t *fixmap_pmd;

	void SetUp() override
	{
		PgtableTest::SetUp();
		// The boot tables: the top slot of the image and fixmap, its PUD
		// and PMD tables, as the start-up code leaves them.
		pud_t *pud = (pud_t *)host_page();
		fixmap_pmd = (pmd_t *)host_page();
		init_top_pgt[511] = __pa(pud) | _PAGE_TABLE_NOENC;
		pud[511] = __pud(__pa(fixmap_pmd) | _PAGE_TABLE_NOENC);
		host_cr3 = __pa(init_top_pgt);
		early_ioremap_init();
	}

	pte_t *bm_pte() { return (pte_t *)pmd_page_vaddr(fixmap_pmd[506]); }
};

static const unsigned long SLOT0 = 0xffffffffff400000UL, SLOT_SIZE = 0x40000;

TEST_F(EarlyIoremapTest, TheStaticTableServesTheWholeWindowBlock)
{
	EXPECT_EQ(pmd_val(fixmap_pmd[506]) & 0xfff, 0x67u);
	EXPECT_TRUE(is_early_ioremap_ptep(bm_pte()));
	EXPECT_TRUE(is_early_ioremap_ptep(bm_pte() + 511));
	EXPECT_FALSE(is_early_ioremap_ptep(bm_pte() + 512));
	EXPECT_EQ(early_ioremap_pmd(SLOT0), &fixmap_pmd[506]);
	EXPECT_EQ(early_ioremap_pmd(0xffffffffff5ff000UL), &fixmap_pmd[506]);
	EXPECT_EQ(log.find("pmd"), std::string::npos);
}

TEST_F(EarlyIoremapTest, UnalignedMappingCoversEveryPageItTouches)
{
	void *p = early_memremap(0xfff, 0x1000);
	ASSERT_EQ((unsigned long)p, SLOT0 + 0xfff);
	EXPECT_EQ(pte_val(bm_pte()[0]), 0x8000000000000163u);
	EXPECT_EQ(pte_val(bm_pte()[1]), 0x8000000000001163u);
	EXPECT_EQ(pte_val(bm_pte()[2]), 0u);
	EXPECT_EQ(flushed, (std::vector<unsigned long>{ SLOT0, SLOT0 + 0x1000 }));

	// Unmapping needs the size given when mapping.
	early_memunmap(p, 0x800);
	EXPECT_NE(log.find("size not consistent 00001000"), std::string::npos) << log;
	EXPECT_NE(pte_val(bm_pte()[0]), 0u);
	early_memunmap(p, 0x1000);
	EXPECT_EQ(pte_val(bm_pte()[0]), 0u);
	EXPECT_EQ(pte_val(bm_pte()[1]), 0u);
	EXPECT_EQ(check_early_ioremap_leak(), 0);
}

TEST_F(EarlyIoremapTest, WindowSizeLimitAndProtections)
{
	// 256 KiB page-aligned fits one slot exactly; read-only protection.
	void *p = early_memremap_ro(0x100000, SLOT_SIZE);
	ASSERT_EQ((unsigned long)p, SLOT0);
	EXPECT_EQ(pte_val(bm_pte()[63]), (0x100000u + 63 * 4096) | 0x8000000000000121u);
	EXPECT_EQ(pte_val(bm_pte()[64]), 0u);

	// The same size one byte into a page needs 65 pages: refused.
	EXPECT_EQ(early_memremap(0x200001, SLOT_SIZE), nullptr);
	// That refusal left slot 1 free.
	void *q = early_memremap_prot(0x300000, 1, 0x8000000000000173UL);
	EXPECT_EQ((unsigned long)q, SLOT0 + SLOT_SIZE);
	EXPECT_EQ(pte_val(bm_pte()[64]), 0x8000000000300173u);
	// Protections are limited to what the processor supports.
	early_memunmap(q, 1);
	__supported_pte_mask &= ~_PAGE_NX;
	q = early_ioremap(0x300000, 1);
	EXPECT_EQ(pte_val(bm_pte()[64]), 0x300163u);
	early_iounmap(q, 1);
	early_memunmap(p, SLOT_SIZE);
	EXPECT_EQ(check_early_ioremap_leak(), 0);
}

TEST_F(EarlyIoremapTest, NinthMappingFindsNoSlotAndLeaksAreCounted)
{
	void *m[8];
	for (int i = 0; i < 8; i++) {
		m[i] = early_memremap(0x1000 * i, 8);
		ASSERT_EQ((unsigned long)m[i], SLOT0 + i * SLOT_SIZE);
	}
	EXPECT_EQ(early_memremap(0x9000, 8), nullptr);
	EXPECT_NE(log.find("__early_ioremap("), std::string::npos);
	EXPECT_NE(log.find("not found slot"), std::string::npos);
	// Copying needs a slot too.
	char buf[16];
	EXPECT_EQ(copy_from_early_mem(buf, 0x1000, sizeof(buf)), -ENOMEM);

	// An address no slot handed out.
	log.clear();
	early_iounmap((void *)(SLOT0 + 5), 8);
	EXPECT_NE(log.find("early_iounmap("), std::string::npos);

	for (int i = 1; i < 8; i++)
		early_memunmap(m[i], 8);
	log.clear();
	EXPECT_EQ(check_early_ioremap_leak(), 1);
	EXPECT_EQ(log, "Debug warning: early ioremap leak of 1 areas detected.\n"
		       "please boot with early_ioremap_debug and report the dmesg.\n");
	early_memunmap(m[0], 8);
	EXPECT_EQ(check_early_ioremap_leak(), 0);
}
