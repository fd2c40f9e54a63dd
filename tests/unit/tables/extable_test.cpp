// Sorting and searching self-relative exception tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "fixture.h"

#include <vorex/extable.h>

extern std::string boot_sort_log;

namespace {

using absolute = std::tuple<unsigned long, unsigned long, int>;

absolute abs_of(const exception_table_entry &e)
{
	return {ex_insn_addr(&e), ex_fixup_addr(&e), e.data};
}

// An entry at e pointing at the absolute addresses insn and fixup.
void point(exception_table_entry &e, unsigned long insn, unsigned long fixup, int data)
{
	e.insn = (int)(insn - (unsigned long)&e.insn);
	e.fixup = (int)(fixup - (unsigned long)&e.fixup);
	e.data = data;
}

TEST(Extable, SwapKeepsAbsoluteAddresses)
{
	// Tables and text lie within 2 GiB of each other, as in the image.
	static char text[4096];
	static exception_table_entry t[3];
	unsigned long base = (unsigned long)text;
	point(t[0], base + 100, base + 900, 0x11);
	point(t[1], base + 50, base + 800, 0x22);
	point(t[2], base + 10, base + 700, 0x33);
	absolute a0 = abs_of(t[0]), a2 = abs_of(t[2]);

	swap_ex(&t[0], &t[2], sizeof(t[0])); // 24 bytes apart
	EXPECT_EQ(abs_of(t[0]), a2);
	EXPECT_EQ(abs_of(t[2]), a0);
	swap_ex(&t[2], &t[0], sizeof(t[0])); // and back, the other way round
	EXPECT_EQ(abs_of(t[0]), a0);
	EXPECT_EQ(abs_of(t[2]), a2);
}

TEST(Extable, SortOrdersByInstructionAndKeepsEveryEntry)
{
	static char text[1 << 16];
	std::mt19937 rng(8);
	for (size_t n : {0, 1, 2, 3, 17, 200}) {
		static exception_table_entry t[200];
		std::vector<absolute> before;
		for (size_t i = 0; i < n; i++) {
			// Duplicated instruction addresses too.
			unsigned long insn = (unsigned long)text + rng() % (sizeof(text) / 4);
			point(t[i], insn, (unsigned long)text + rng() % sizeof(text), (int)i);
			before.push_back(abs_of(t[i]));
		}
		sort_extable(t, t + n);

		std::vector<absolute> after;
		for (size_t i = 0; i < n; i++) {
			after.push_back(abs_of(t[i]));
			if (i)
				EXPECT_LE(ex_insn_addr(&t[i - 1]), ex_insn_addr(&t[i])) << "n=" << n << " i=" << i;
		}
		std::sort(before.begin(), before.end());
		std::sort(after.begin(), after.end());
		EXPECT_EQ(before, after) << "n=" << n;
	}
}

TEST(Extable, SearchFindsEachEntryAndNothingBetween)
{
	static char text[256];
	static exception_table_entry t[5];
	for (int i = 0; i < 5; i++)
		point(t[i], (unsigned long)text + 10 * (i + 1), (unsigned long)text, i);

	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(search_extable(t, 5, (unsigned long)text + 10 * (i + 1)), &t[i]);
		EXPECT_EQ(search_extable(t, 5, (unsigned long)text + 10 * (i + 1) + 1), nullptr);
	}
	EXPECT_EQ(search_extable(t, 5, (unsigned long)text), nullptr);
	EXPECT_EQ(search_extable(t, 0, (unsigned long)text + 10), nullptr);
}

TEST(Extable, UnsortedMainTableIsSortedAtBoot)
{
	EXPECT_EQ(boot_sort_log, "Sorting __ex_table...\n");
	size_t n = __stop___ex_table - __start___ex_table;
	ASSERT_EQ(n, (size_t)FX_ENTRIES);
	for (size_t i = 0; i < n; i++)
		EXPECT_EQ(ex_insn_addr(&__start___ex_table[i]), (unsigned long)fx_insn[i]);

	// Once sorted by the build, boot leaves the table alone and says nothing.
	main_extable_sort_needed = 0;
	EXPECT_EQ(log_of([] { sort_main_extable(); }), "");
	main_extable_sort_needed = 1;
}

TEST(Extable, LookupByAddress)
{
	EXPECT_EQ(search_exception_tables((unsigned long)fx_insn[7]), &__start___ex_table[7]);
	EXPECT_EQ(search_exception_tables((unsigned long)fx_fix[7]), nullptr);
	EXPECT_EQ(ex_get_fixup_type((unsigned long)fx_insn[11]), EX_TYPE_IMM_REG);
	EXPECT_EQ(ex_get_fixup_type((unsigned long)fx_insn[4]), EX_TYPE_WRMSR);
	EXPECT_EQ(ex_get_fixup_type((unsigned long)fx_fix[0]), 0);
}

} // namespace
