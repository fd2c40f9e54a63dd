#include <gtest/gtest.h>

#include <vorex/maple_tree.h>

TEST(Maple, Smoke)
{
	maple_tree_init();
	DEFINE_MTREE(mt);
	EXPECT_EQ(mtree_load(&mt, 0), nullptr);
}
