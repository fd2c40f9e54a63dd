// Memory utilities on the real machine: constant strings are shared, not
// copied; random page addresses stay in range; pointers are described.
#include <vorex/gfp.h>
#include <vorex/printk.h>
#include <vorex/slab.h>
#include <vorex/util.h>

#include "ktest.h"

KTEST(memutil, constant_strings_are_shared_not_copied)
{
	static const char literal[] = "a string in read-only data";
	const char *s = kstrdup_const(literal, GFP_KERNEL);
	KT_EXPECT(s == literal);
	kfree_const(s);	// must not reach the allocator
	KT_EXPECT(kstrdup(nullptr, GFP_KERNEL) == nullptr);
	KT_EXPECT(kstrndup(nullptr, 4, GFP_KERNEL) == nullptr);
	KT_EXPECT(kmemdup_nul(nullptr, 4, GFP_KERNEL) == nullptr);
}

KTEST(memutil, random_pages_stay_in_range)
{
	// 4097 rounds up to 8192 and leaves one page of the 8192 bytes.
	KT_EXPECT_EQ(randomize_page(4097, 8192), 8192);
	KT_EXPECT_EQ(randomize_page(0x100000, 4095), 0x100000);
	for (int i = 0; i < 64; i++) {
		unsigned long p = randomize_page(0x200000, 16 * 4096);
		KT_EXPECT(p >= 0x200000 && p < 0x200000 + 16 * 4096 && !(p & 4095));
	}
	// A range reaching past the top is cut at it.
	unsigned long top = randomize_page(~0UL - 8191, ~0UL);
	KT_EXPECT(top >= ~0UL - 8191 + 1 - 4096 && !(top & 4095));
}

KTEST(memutil, pointers_are_described)
{
	pr_info("memutil: null");
	mem_dump_obj(nullptr);
	pr_info("memutil: zero-size");
	mem_dump_obj(ZERO_SIZE_PTR);
	pr_info("memutil: unmapped");
	mem_dump_obj(reinterpret_cast<void *>(0xdead000000000000UL));
}
