// XArray: directed cases for the encodings, walks, marks, stores, index
// allocation, range stores and splits.
#include "xa_check.h"

#include <vector>

namespace {

class XArray : public testing::Test {
protected:
	struct xarray xa;
	long base_nodes = 0;

	void SetUp() override
	{
		host_fail_alloc_after(-1);
		base_nodes = xa_live_nodes();
		xa_init(&xa);
	}

	void TearDown() override
	{
		host_fail_alloc_after(-1);
		xa_destroy(&xa);
		EXPECT_EQ(xa_live_nodes(), base_nodes) << "nodes leaked";
	}

	void check(free_rule fr = free_rule::none, xa_contents *c = nullptr)
	{
		xa_contents local;
		std::string err = xa_check(&xa, c ? c : &local, fr);
		ASSERT_EQ(err, "");
	}

	void store_order(unsigned long index, unsigned order, void *entry)
	{
		XA_STATE_ORDER(xas, &xa, index, order);
		do {
			xas_lock(&xas);
			xas_store(&xas, entry);
			xas_unlock(&xas);
		} while (xas_nomem(&xas, GFP_KERNEL));
		ASSERT_EQ(xas_error(&xas), 0);
	}
};

TEST_F(XArray, EncodingsAndCursorGeometry)
{
	EXPECT_EQ((unsigned long)XA_RETRY_ENTRY, 0x402UL);
	EXPECT_EQ((unsigned long)XA_ZERO_ENTRY, 0x406UL);
	EXPECT_EQ((long)xa_mk_internal(-ENOMEM), -46L);
	EXPECT_TRUE(xa_is_sibling(xa_mk_sibling(62)));
	EXPECT_FALSE(xa_is_sibling(XA_RETRY_ENTRY));
	EXPECT_TRUE(xa_is_advanced(XA_RETRY_ENTRY));
	EXPECT_FALSE(xa_is_advanced(XA_ZERO_ENTRY));
	EXPECT_TRUE(xa_is_err(xa_mk_internal(-4095)));
	EXPECT_FALSE(xa_is_err(XA_ZERO_ENTRY));
	EXPECT_FALSE(xa_is_err(xa_mk_sibling(5)));
	EXPECT_EQ(xa_err(xa_mk_internal(-EBUSY)), -EBUSY);
	EXPECT_EQ(xa_to_value(xa_mk_value(12345)), 12345UL);

	static const struct {
		unsigned long index;
		unsigned order;
		unsigned long base;
		unsigned shift, sibs;
	} cases[] = {
		{13, 0, 13, 0, 0}, {13, 3, 8, 0, 7}, {200, 6, 192, 6, 0}, {5000, 13, 0, 12, 1}, {~0UL, 64, 0, 60, 15},
	};
	for (auto &c : cases) {
		XA_STATE_ORDER(xas, &xa, c.index, c.order);
		EXPECT_EQ(xas.xa_index, c.base) << c.index << "/" << c.order;
		EXPECT_EQ(xas.xa_shift, c.shift);
		EXPECT_EQ(xas.xa_sibs, c.sibs);
		EXPECT_EQ(xas.xa_node, XAS_RESTART);
	}
}

TEST_F(XArray, IndexZeroLivesInTheHead)
{
	ASSERT_EQ(xa_store(&xa, 0, xa_ptr(1), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa.xa_head, xa_ptr(1));
	EXPECT_EQ(xa_load(&xa, 0), xa_ptr(1));
	EXPECT_EQ(xa_load(&xa, 1), nullptr);

	XA_STATE(xas, &xa, 1);
	rcu_read_lock();
	EXPECT_EQ(xas_load(&xas), nullptr);
	EXPECT_EQ(xas.xa_node, XAS_BOUNDS);
	rcu_read_unlock();

	// Growing and erasing back shrinks to the head again.
	ASSERT_EQ(xa_store(&xa, 1000, xa_mk_value(7), GFP_KERNEL), nullptr);
	check();
	EXPECT_TRUE(xa_is_node(xa.xa_head));
	EXPECT_EQ(xa_erase(&xa, 1000), xa_mk_value(7));
	check();
	EXPECT_EQ(xa.xa_head, xa_ptr(1));
	EXPECT_EQ(xa_erase(&xa, 0), xa_ptr(1));
	EXPECT_TRUE(xa_empty(&xa));
}

TEST_F(XArray, EraseOfTheOnlyEntryEmptiesADeepArray)
{
	ASSERT_EQ(xa_store(&xa, 1UL << 40, xa_ptr(3), GFP_KERNEL), nullptr);
	xa_set_mark(&xa, 1UL << 40, XA_MARK_2);
	check();
	EXPECT_TRUE(xa_marked(&xa, XA_MARK_2));
	EXPECT_EQ(xa_erase(&xa, 1UL << 40), xa_ptr(3));
	EXPECT_EQ(xa.xa_head, nullptr);
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_2));
	EXPECT_EQ(xa_live_nodes(), base_nodes);
}

TEST_F(XArray, MultiIndexEntry)
{
	store_order(8, 3, xa_ptr(5));
	store_order(16, 0, xa_ptr(6));
	xa_set_mark(&xa, 11, XA_MARK_1);
	xa_set_mark(&xa, 16, XA_MARK_1);
	xa_contents c;
	check(free_rule::none, &c);
	EXPECT_EQ(c.span[8], 8UL);

	for (unsigned long i = 8; i < 16; i++) {
		EXPECT_EQ(xa_load(&xa, i), xa_ptr(5)) << i;
		EXPECT_EQ(xa_get_order(&xa, i), 3) << i;
		EXPECT_TRUE(xa_get_mark(&xa, i, XA_MARK_1)) << i;
	}
	EXPECT_EQ(xa_load(&xa, 7), nullptr);
	EXPECT_EQ(xa_get_order(&xa, 16), 0);
	EXPECT_EQ(xa_get_order(&xa, 17), 0);

	for (xa_mark_t filter : {XA_PRESENT, XA_MARK_1}) {
		unsigned long index = 8;
		EXPECT_EQ(xa_find_after(&xa, &index, ULONG_MAX, filter), xa_ptr(6)) << filter;
		EXPECT_EQ(index, 16UL);
		index = 12;
		EXPECT_EQ(xa_find(&xa, &index, ULONG_MAX, filter), xa_ptr(5)) << filter;
	}

	// A conflict search over a block that holds part of the entry finds it.
	{
		XA_STATE_ORDER(xas, &xa, 0, 4);
		xa_lock(&xa);
		EXPECT_EQ(xas_find_conflict(&xas), xa_ptr(5));
		xa_unlock(&xa);
	}
	{
		XA_STATE_ORDER(xas, &xa, 32, 4);
		xa_lock(&xa);
		EXPECT_EQ(xas_find_conflict(&xas), nullptr);
		xa_unlock(&xa);
	}

	// Erasing any index of it erases all of it, with its marks.
	EXPECT_EQ(xa_erase(&xa, 13), xa_ptr(5));
	for (unsigned long i = 8; i < 16; i++)
		EXPECT_EQ(xa_load(&xa, i), nullptr);
	check();
}

TEST_F(XArray, FindSkipsZeroEntriesAndStopsAtTheEnd)
{
	ASSERT_EQ(xa_reserve(&xa, 3, GFP_KERNEL), 0);
	ASSERT_EQ(xa_store(&xa, 5, xa_ptr(1), GFP_KERNEL), nullptr);
	unsigned long index = 0;
	EXPECT_EQ(xa_find(&xa, &index, ULONG_MAX, XA_PRESENT), xa_ptr(1));
	EXPECT_EQ(index, 5UL);
	EXPECT_EQ(xa_load(&xa, 3), nullptr);

	index = ULONG_MAX;
	EXPECT_EQ(xa_find_after(&xa, &index, ULONG_MAX, XA_PRESENT), nullptr);
	EXPECT_EQ(index, ULONG_MAX);

	ASSERT_EQ(xa_store(&xa, ULONG_MAX, xa_ptr(2), GFP_KERNEL), nullptr);
	index = 6;
	EXPECT_EQ(xa_find(&xa, &index, ULONG_MAX, XA_PRESENT), xa_ptr(2));
	EXPECT_EQ(index, ULONG_MAX);
	index = 6;
	EXPECT_EQ(xa_find(&xa, &index, ULONG_MAX - 1, XA_PRESENT), nullptr);

	void *dst[4];
	EXPECT_EQ(xa_extract(&xa, dst, 0, ULONG_MAX, 0, XA_PRESENT), 0U);
	ASSERT_EQ(xa_extract(&xa, dst, 0, ULONG_MAX, 4, XA_PRESENT), 2U);
	EXPECT_EQ(dst[0], xa_ptr(1));
	EXPECT_EQ(dst[1], xa_ptr(2));
	xa_set_mark(&xa, ULONG_MAX, XA_MARK_0);
	ASSERT_EQ(xa_extract(&xa, dst, 0, ULONG_MAX, 4, XA_MARK_0), 1U);
	EXPECT_EQ(dst[0], xa_ptr(2));
	check();
}

TEST_F(XArray, PauseOnTheLastSlotGoesToBounds)
{
	ASSERT_EQ(xa_store(&xa, ULONG_MAX, xa_ptr(1), GFP_KERNEL), nullptr);
	ASSERT_EQ(xa_store(&xa, 70, xa_ptr(2), GFP_KERNEL), nullptr);

	XA_STATE(xas, &xa, ULONG_MAX);
	rcu_read_lock();
	EXPECT_EQ(xas_load(&xas), xa_ptr(1));
	xas_pause(&xas);
	EXPECT_EQ(xas.xa_node, XAS_BOUNDS);
	EXPECT_EQ(xas_find(&xas, ULONG_MAX), nullptr);

	// A paused walk resumes after the entry it was on.
	xas_set(&xas, 0);
	EXPECT_EQ(xas_find(&xas, ULONG_MAX), xa_ptr(2));
	xas_pause(&xas);
	EXPECT_EQ(xas.xa_index, 71UL);
	EXPECT_EQ(xas_find(&xas, ULONG_MAX), xa_ptr(1));
	EXPECT_EQ(xas.xa_index, ULONG_MAX);
	rcu_read_unlock();
}

TEST_F(XArray, FindAfterTheCallerMovesTheIndex)
{
	ASSERT_EQ(xa_store(&xa, 10, xa_ptr(1), GFP_KERNEL), nullptr);
	ASSERT_EQ(xa_store(&xa, 12, xa_ptr(2), GFP_KERNEL), nullptr);
	ASSERT_EQ(xa_store(&xa, 64, xa_ptr(3), GFP_KERNEL), nullptr);
	ASSERT_EQ(xa_store(&xa, 70, xa_ptr(4), GFP_KERNEL), nullptr);

	XA_STATE(xas, &xa, 0);
	rcu_read_lock();
	EXPECT_EQ(xas_find(&xas, ULONG_MAX), xa_ptr(1));
	// Within the leaf: the entry at the new index counts as seen.
	xas.xa_index = 12;
	EXPECT_EQ(xas_find(&xas, ULONG_MAX), xa_ptr(3));
	EXPECT_EQ(xas.xa_index, 64UL);
	// To the first index of the next leaf: nothing there has been seen yet.
	xas_set(&xas, 10);
	EXPECT_EQ(xas_find(&xas, ULONG_MAX), xa_ptr(1));
	xas.xa_index = 64;
	EXPECT_EQ(xas_find(&xas, ULONG_MAX), xa_ptr(3));
	EXPECT_EQ(xas.xa_index, 64UL);
	EXPECT_EQ(xas_find(&xas, ULONG_MAX), xa_ptr(4));
	// Back to the first index of the same leaf: that entry counts as seen too.
	xas.xa_index = 64;
	EXPECT_EQ(xas_find(&xas, ULONG_MAX), xa_ptr(4));
	EXPECT_EQ(xas.xa_index, 70UL);

	// A reload reads the slot of the index, wherever the offset was left.
	xas_set(&xas, 10);
	EXPECT_EQ(xas_load(&xas), xa_ptr(1));
	xas.xa_index = 12;
	EXPECT_EQ(xas_reload(&xas), xa_ptr(2));
	EXPECT_EQ(xas_load(&xas), xa_ptr(2));
	rcu_read_unlock();
}

static int updates;
static void count_update(struct xa_node *) { updates++; }

TEST_F(XArray, DeleteNodeRemovesASubtreeAndReports)
{
	for (unsigned long i = 64; i < 70; i++)
		ASSERT_EQ(xa_store(&xa, i, xa_mk_value(i), GFP_KERNEL), nullptr);
	ASSERT_EQ(xa_store(&xa, 3, xa_ptr(3), GFP_KERNEL), nullptr);

	XA_STATE(xas, &xa, 66);
	xa_lock(&xa);
	ASSERT_EQ(xas_load(&xas), xa_mk_value(66));
	struct xa_node *leaf = xas.xa_node;
	ASSERT_EQ(leaf->nr_values, 6);
	updates = 0;
	xa_delete_node(leaf, count_update);
	xa_unlock(&xa);
	EXPECT_GT(updates, 0);
	for (unsigned long i = 64; i < 70; i++)
		EXPECT_EQ(xa_load(&xa, i), nullptr);
	EXPECT_EQ(xa_load(&xa, 3), xa_ptr(3));
	check();
}

TEST_F(XArray, StaticInitialisers)
{
	DEFINE_XARRAY(plain);
	DEFINE_XARRAY_ALLOC(alloc);
	DEFINE_XARRAY_ALLOC1(alloc1);
	DEFINE_IDR(idr);
	DEFINE_IDA(ida);
	EXPECT_EQ(plain.xa_flags, 0U);
	EXPECT_EQ(alloc.xa_flags, 0x2000004U);
	EXPECT_EQ(alloc1.xa_flags, 0xcU);
	EXPECT_EQ(idr.idr_rt.xa_flags, 0x2000004U);
	EXPECT_EQ(ida.xa.xa_flags, 0x2000005U);
	u32 id;
	ASSERT_EQ(xa_alloc(&alloc, &id, xa_ptr(1), xa_limit_31b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0U);
	EXPECT_EQ(idr_alloc(&idr, xa_ptr(1), 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(ida_alloc(&ida, GFP_KERNEL), 0);
	xa_destroy(&alloc);
	idr_destroy(&idr);
	ida_destroy(&ida);
}

TEST_F(XArray, MarksFollowEntriesUpTheTree)
{
	// Absent index: nothing happens.
	xa_set_mark(&xa, 5, XA_MARK_0);
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_0));

	ASSERT_EQ(xa_store(&xa, 5, xa_ptr(1), GFP_KERNEL), nullptr);
	ASSERT_EQ(xa_store(&xa, 5000, xa_ptr(2), GFP_KERNEL), nullptr);
	ASSERT_EQ(xa_store(&xa, 5001, xa_ptr(3), GFP_KERNEL), nullptr);
	xa_set_mark(&xa, 5000, XA_MARK_0);
	xa_set_mark(&xa, 5001, XA_MARK_0);
	xa_set_mark(&xa, 5001, XA_MARK_2);
	check();
	EXPECT_TRUE(xa_marked(&xa, XA_MARK_0));
	EXPECT_FALSE(xa_get_mark(&xa, 5, XA_MARK_0));
	EXPECT_TRUE(xa_get_mark(&xa, 5000, XA_MARK_0));
	EXPECT_FALSE(xa_get_mark(&xa, 5000, XA_MARK_2));
	EXPECT_FALSE(xa_get_mark(&xa, 1UL << 50, XA_MARK_0));

	xa_clear_mark(&xa, 5000, XA_MARK_0);
	check();
	EXPECT_TRUE(xa_marked(&xa, XA_MARK_0));
	xa_clear_mark(&xa, 5001, XA_MARK_0);
	check();
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_0));
	EXPECT_TRUE(xa_marked(&xa, XA_MARK_2));
	// Storing over an entry keeps its marks; erasing clears them.
	ASSERT_EQ(xa_store(&xa, 5001, xa_ptr(4), GFP_KERNEL), xa_ptr(3));
	EXPECT_TRUE(xa_get_mark(&xa, 5001, XA_MARK_2));
	xa_erase(&xa, 5001);
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_2));
	check();
}

TEST_F(XArray, InsertCmpxchgAndReservedEntries)
{
	EXPECT_EQ(xa_insert(&xa, 10, xa_ptr(1), GFP_KERNEL), 0);
	EXPECT_EQ(xa_insert(&xa, 10, xa_ptr(2), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(xa_load(&xa, 10), xa_ptr(1));

	// A reserved index reads as NULL but is occupied.
	ASSERT_EQ(xa_reserve(&xa, 20, GFP_KERNEL), 0);
	EXPECT_EQ(xa_load(&xa, 20), nullptr);
	EXPECT_EQ(xa_insert(&xa, 20, xa_ptr(3), GFP_KERNEL), -EBUSY);
	// Compare-exchange from NULL does not take a reserved index; a store does.
	EXPECT_EQ(xa_cmpxchg(&xa, 20, nullptr, xa_ptr(3), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_load(&xa, 20), nullptr);
	EXPECT_EQ(xa_store(&xa, 20, xa_ptr(3), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_load(&xa, 20), xa_ptr(3));
	EXPECT_EQ(xa_erase(&xa, 20), xa_ptr(3));
	ASSERT_EQ(xa_reserve(&xa, 20, GFP_KERNEL), 0);
	xa_release(&xa, 20);
	EXPECT_EQ(xa_insert(&xa, 20, nullptr, GFP_KERNEL), 0); // stored as a reservation
	EXPECT_EQ(xa_insert(&xa, 20, xa_ptr(4), GFP_KERNEL), -EBUSY);

	// Compare-exchange only stores on a match and returns what is there.
	EXPECT_EQ(xa_cmpxchg(&xa, 10, xa_ptr(9), xa_ptr(5), GFP_KERNEL), xa_ptr(1));
	EXPECT_EQ(xa_load(&xa, 10), xa_ptr(1));
	EXPECT_EQ(xa_cmpxchg(&xa, 10, xa_ptr(1), xa_ptr(5), GFP_KERNEL), xa_ptr(1));
	EXPECT_EQ(xa_load(&xa, 10), xa_ptr(5));
	EXPECT_EQ(xa_cmpxchg(&xa, 10, xa_ptr(5), nullptr, GFP_KERNEL), xa_ptr(5));
	EXPECT_EQ(xa_load(&xa, 10), nullptr);

	// Entries the array keeps for itself are refused with a warning.
	int warns = host_warn_count();
	EXPECT_EQ(xa_err(xa_store(&xa, 1, XA_RETRY_ENTRY, GFP_KERNEL)), -EINVAL);
	EXPECT_EQ(xa_insert(&xa, 1, xa_mk_sibling(3), GFP_KERNEL), -EINVAL);
	EXPECT_EQ(xa_err(xa_cmpxchg(&xa, 1, nullptr, xa_mk_internal(-5), GFP_KERNEL)), -EINVAL);
	EXPECT_GE(host_warn_count(), warns + 1);
	EXPECT_EQ(xa_load(&xa, 1), nullptr);
	u32 id;
	EXPECT_EQ(xa_alloc(&xa, &id, xa_ptr(1), xa_limit_32b, GFP_KERNEL), -EINVAL);
	check();
}

TEST_F(XArray, StoreRangeBlocks)
{
	ASSERT_EQ(xa_store_range(&xa, 5, 20, xa_ptr(1), GFP_KERNEL), nullptr);
	xa_contents c;
	check(free_rule::none, &c);
	ASSERT_EQ(c.entries.size(), 1U);
	EXPECT_EQ(c.span[5], 16UL);
	for (unsigned long i = 0; i < 30; i++)
		EXPECT_EQ(xa_load(&xa, i), (i >= 5 && i <= 20) ? xa_ptr(1) : nullptr) << i;
	ASSERT_EQ(xa_store_range(&xa, 5, 20, nullptr, GFP_KERNEL), nullptr);
	EXPECT_TRUE(xa_empty(&xa));

	ASSERT_EQ(xa_store_range(&xa, 0, 200, xa_ptr(2), GFP_KERNEL), nullptr);
	check(free_rule::none, &c);
	ASSERT_EQ(c.entries.size(), 2U);
	EXPECT_EQ(c.span[0], 192UL);
	EXPECT_EQ(c.span[192], 9UL);
	EXPECT_EQ(xa_load(&xa, 200), xa_ptr(2));
	EXPECT_EQ(xa_load(&xa, 201), nullptr);

	EXPECT_EQ(xa_err(xa_store_range(&xa, 9, 8, xa_ptr(1), GFP_KERNEL)), -EINVAL);

	// The whole index space is one entry of sixteen slots at the top.
	xa_destroy(&xa);
	ASSERT_EQ(xa_store_range(&xa, 0, ULONG_MAX, xa_ptr(4), GFP_KERNEL), nullptr);
	check(free_rule::none, &c);
	EXPECT_EQ(c.entries.size(), 1U);
	for (unsigned long i : {0UL, 1UL, 12345UL, 1UL << 62, ULONG_MAX})
		EXPECT_EQ(xa_load(&xa, i), xa_ptr(4)) << i;
	EXPECT_EQ(xa_get_order(&xa, 77), 64);
	EXPECT_EQ(xa_erase(&xa, 1UL << 40), xa_ptr(4));
	EXPECT_TRUE(xa_empty(&xa));

	// A range up to the last index ends.
	ASSERT_EQ(xa_store_range(&xa, ULONG_MAX - 100, ULONG_MAX, xa_ptr(3), GFP_KERNEL), nullptr);
	check(free_rule::none, &c);
	EXPECT_EQ(xa_load(&xa, ULONG_MAX), xa_ptr(3));
	EXPECT_EQ(xa_load(&xa, ULONG_MAX - 100), xa_ptr(3));
	EXPECT_EQ(xa_load(&xa, ULONG_MAX - 101), nullptr);
}

TEST_F(XArray, CreateRangeMakesLaterStoresAllocationFree)
{
	XA_STATE_ORDER(xas, &xa, 4096, 12);
	do {
		xas_lock(&xas);
		xas_create_range(&xas);
		xas_unlock(&xas);
	} while (xas_nomem(&xas, GFP_KERNEL));
	ASSERT_EQ(xas_error(&xas), 0);
	EXPECT_EQ(xas.xa_index, 4096UL);

	host_fail_alloc_after(0);
	xa_lock(&xa);
	for (unsigned long i = 4096; i < 8192; i += 37)
		EXPECT_EQ(xa_err(__xa_store(&xa, i, xa_mk_value(i), GFP_NOWAIT)), 0) << i;
	xa_unlock(&xa);
	host_fail_alloc_after(-1);
	for (unsigned long i = 4096; i < 8192; i += 37)
		EXPECT_EQ(xa_load(&xa, i), xa_mk_value(i));
}

TEST_F(XArray, SplitIntoSmallerEntries)
{
	// More than one level down cannot be prepared in one go.
	{
		XA_STATE_ORDER(xas, &xa, 0, 0);
		int warns = host_warn_count();
		xas_split_alloc(&xas, xa_mk_value(9), 12, GFP_KERNEL);
		EXPECT_EQ(xas_error(&xas), -ENOMEM);
		EXPECT_EQ(host_warn_count(), warns + 1);
	}
	// Order 7 (two slots of the level above the leaves) into order-0 entries.
	store_order(128, 7, xa_mk_value(9));
	xa_set_mark(&xa, 128, XA_MARK_1);
	{
		XA_STATE_ORDER(xas, &xa, 128, 0);
		xas_split_alloc(&xas, xa_mk_value(9), 7, GFP_KERNEL);
		ASSERT_EQ(xas_error(&xas), 0);
		xas_lock(&xas);
		xas_split(&xas, xa_mk_value(9), 7);
		xas_unlock(&xas);
		xas_destroy(&xas);
	}
	check();
	for (unsigned long i = 128; i < 256; i++) {
		EXPECT_EQ(xa_load(&xa, i), xa_mk_value(9)) << i;
		EXPECT_EQ(xa_get_order(&xa, i), 0) << i;
		EXPECT_TRUE(xa_get_mark(&xa, i, XA_MARK_1)) << i;
	}
	xa_erase(&xa, 130);
	EXPECT_EQ(xa_load(&xa, 130), nullptr);
	EXPECT_EQ(xa_load(&xa, 131), xa_mk_value(9));
	check();
}

TEST_F(XArray, TrySplitOneLevelAtATime)
{
	static const struct {
		unsigned order;
		unsigned min;
	} table[] = {{0, 0}, {5, 0}, {6, 5}, {9, 6}, {12, 11}, {13, 12}};
	for (auto &t : table)
		EXPECT_EQ(xas_try_split_min_order(t.order), t.min) << t.order;

	store_order(64, 6, xa_ptr(1));
	xa_set_mark(&xa, 64, XA_MARK_2);

	// Too far down for one node.
	{
		XA_STATE_ORDER(xas, &xa, 64, 0);
		xas_lock(&xas);
		xas_try_split(&xas, xa_ptr(1), 6);
		xas_unlock(&xas);
		EXPECT_EQ(xas_error(&xas), -EINVAL);
	}
	// Out of memory: nothing changes.
	{
		XA_STATE_ORDER(xas, &xa, 64, 5);
		host_fail_alloc_after(0);
		xas_lock(&xas);
		xas_try_split(&xas, xa_ptr(1), 6);
		xas_unlock(&xas);
		host_fail_alloc_after(-1);
		EXPECT_EQ(xas_error(&xas), -ENOMEM);
		EXPECT_EQ(xa_get_order(&xa, 100), 6);
		check();
	}
	{
		XA_STATE_ORDER(xas, &xa, 64, 5);
		xas_lock(&xas);
		xas_try_split(&xas, xa_ptr(1), 6);
		xas_unlock(&xas);
		ASSERT_EQ(xas_error(&xas), 0);
	}
	check();
	EXPECT_EQ(xa_get_order(&xa, 64), 5);
	EXPECT_EQ(xa_get_order(&xa, 127), 5);
	EXPECT_EQ(xa_load(&xa, 127), xa_ptr(1));
	EXPECT_TRUE(xa_get_mark(&xa, 96, XA_MARK_2));

	// The same level: order 5 into order 3.
	{
		XA_STATE_ORDER(xas, &xa, 96, 3);
		xas_lock(&xas);
		xas_try_split(&xas, xa_ptr(1), 5);
		xas_unlock(&xas);
		ASSERT_EQ(xas_error(&xas), 0);
	}
	check();
	EXPECT_EQ(xa_get_order(&xa, 100), 3);
	EXPECT_EQ(xa_get_order(&xa, 64), 5);
	xa_erase(&xa, 104);
	EXPECT_EQ(xa_load(&xa, 103), xa_ptr(1));
	EXPECT_EQ(xa_load(&xa, 104), nullptr);
	EXPECT_EQ(xa_load(&xa, 112), xa_ptr(1));
	check();
}

class XArrayAlloc : public XArray {
protected:
	void SetUp() override
	{
		XArray::SetUp();
		xa_init_flags(&xa, XA_FLAGS_ALLOC);
	}
};

TEST_F(XArrayAlloc, StoredNullIsAllocated)
{
	EXPECT_EQ(xa.xa_flags, 0x2000004U);
	ASSERT_EQ(xa_store(&xa, 0, nullptr, GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_load(&xa, 0), nullptr);
	u32 id = 99;
	ASSERT_EQ(xa_alloc(&xa, &id, xa_ptr(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1U);
	check(free_rule::strict);
	xa_erase(&xa, 0);
	ASSERT_EQ(xa_alloc(&xa, &id, xa_ptr(2), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0U);
	check(free_rule::strict);
}

TEST_F(XArrayAlloc, LimitsAndBusy)
{
	u32 id;
	for (u32 want = 10; want <= 12; want++) {
		ASSERT_EQ(xa_alloc(&xa, &id, xa_ptr(want), XA_LIMIT(10, 12), GFP_KERNEL), 0);
		EXPECT_EQ(id, want);
	}
	xa_contents before, after;
	check(free_rule::strict, &before);
	id = 77;
	EXPECT_EQ(xa_alloc(&xa, &id, xa_ptr(1), XA_LIMIT(10, 12), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(xa_alloc(&xa, &id, xa_ptr(1), XA_LIMIT(11, 11), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(id, 77U);
	check(free_rule::strict, &after);
	EXPECT_EQ(before.entries, after.entries);

	// The top of the 32-bit range and a limit beyond what the tree covers.
	ASSERT_EQ(xa_alloc(&xa, &id, xa_ptr(2), XA_LIMIT(0xFFFFFFFF, 0xFFFFFFFF), GFP_KERNEL), 0);
	EXPECT_EQ(id, 0xFFFFFFFFU);
	EXPECT_EQ(xa_alloc(&xa, &id, xa_ptr(2), XA_LIMIT(0xFFFFFFFF, 0xFFFFFFFF), GFP_KERNEL), -EBUSY);
	ASSERT_EQ(xa_alloc(&xa, &id, xa_ptr(3), XA_LIMIT(5000, 6000), GFP_KERNEL), 0);
	EXPECT_EQ(id, 5000U);
	ASSERT_EQ(xa_alloc(&xa, &id, xa_ptr(3), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0U);
	check(free_rule::strict);
}

TEST_F(XArrayAlloc, CyclicWrapsAndSaysSo)
{
	u32 id, next = 0;
	ASSERT_EQ(xa_alloc_cyclic(&xa, &id, xa_ptr(1), XA_LIMIT(1, 3), &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1U);
	ASSERT_EQ(xa_alloc_cyclic(&xa, &id, xa_ptr(1), XA_LIMIT(1, 3), &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 2U);
	xa_erase(&xa, 1);
	ASSERT_EQ(xa_alloc_cyclic(&xa, &id, xa_ptr(1), XA_LIMIT(1, 3), &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 3U);
	// next (4) is above the limit: start again from min.
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, xa_ptr(1), XA_LIMIT(1, 3), &next, GFP_KERNEL), 1);
	EXPECT_EQ(id, 1U);
	EXPECT_EQ(next, 2U);
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, xa_ptr(1), XA_LIMIT(1, 3), &next, GFP_KERNEL), -EBUSY);
	EXPECT_EQ(next, 2U);

	// Handing out the last 32-bit index wraps next and remembers it.
	next = 0xFFFFFFFF;
	ASSERT_EQ(xa_alloc_cyclic(&xa, &id, xa_ptr(2), xa_limit_32b, &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0xFFFFFFFFU);
	EXPECT_EQ(next, 0U);
	EXPECT_TRUE(xa.xa_flags & XA_FLAGS_ALLOC_WRAPPED);
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, xa_ptr(3), xa_limit_32b, &next, GFP_KERNEL), 1);
	EXPECT_EQ(id, 0U);
	EXPECT_FALSE(xa.xa_flags & XA_FLAGS_ALLOC_WRAPPED);
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, xa_ptr(3), xa_limit_32b, &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 4U);
	check(free_rule::strict);
}

TEST_F(XArrayAlloc, IndexZeroBusyAndDestroy)
{
	xa_init_flags(&xa, XA_FLAGS_ALLOC1);
	u32 id;
	ASSERT_EQ(xa_alloc(&xa, &id, xa_ptr(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1U);
	EXPECT_EQ(xa_load(&xa, 0), nullptr);
	check(free_rule::strict);
	// Erasing the last entry drops the placeholder at 0 again.
	xa_erase(&xa, 1);
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_EQ(xa.xa_flags, (gfp_t)XA_FLAGS_ALLOC1);

	for (int i = 0; i < 100; i++)
		ASSERT_EQ(xa_alloc(&xa, &id, xa_ptr(i), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 100U);
	xa_destroy(&xa);
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_EQ(xa.xa_flags, (gfp_t)XA_FLAGS_ALLOC1);
	EXPECT_EQ(xa_live_nodes(), base_nodes);
}

// Running out of node memory leaves the array as it was; the retry loops
// get one node per round and finish once memory is there.
TEST_F(XArray, OutOfMemoryChangesNothing)
{
	static const unsigned long far[] = {1, 63, 64, 4096, 1UL << 30, ULONG_MAX};
	for (int start = 0; start < 3; start++) {
		xa_destroy(&xa);
		if (start == 1)
			xa_store(&xa, 0, xa_ptr(1), GFP_KERNEL);
		if (start == 2)
			for (unsigned long i = 0; i < 300; i += 7)
				xa_store(&xa, i, xa_mk_value(i), GFP_KERNEL);
		for (unsigned long index : far) {
			xa_contents before, after;
			check(free_rule::none, &before);
			if (before.entries.count(index))
				continue;
			for (long budget = 0;; budget++) {
				host_fail_alloc_after(budget);
				void *r = xa_store(&xa, index, xa_ptr(index), GFP_KERNEL);
				host_fail_alloc_after(-1);
				check(free_rule::none, &after);
				if (xa_err(r)) {
					ASSERT_EQ(xa_err(r), -ENOMEM);
					ASSERT_EQ(after.entries, before.entries) << index << " budget " << budget;
					ASSERT_EQ(after.nodes, before.nodes) << index << " budget " << budget;
					continue;
				}
				ASSERT_EQ(xa_load(&xa, index), xa_ptr(index));
				xa_erase(&xa, index);
				check(free_rule::none, &after);
				ASSERT_EQ(after.entries, before.entries);
				ASSERT_EQ(after.nodes, before.nodes);
				break;
			}
		}
	}
	// The same for an allocation-tracking array with index 0 busy.
	xa_destroy(&xa);
	xa_init_flags(&xa, XA_FLAGS_ALLOC1);
	for (long budget = 0;; budget++) {
		u32 id;
		host_fail_alloc_after(budget);
		int err = xa_alloc(&xa, &id, xa_ptr(1), XA_LIMIT(5000, 6000), GFP_KERNEL);
		host_fail_alloc_after(-1);
		check(free_rule::strict);
		if (err) {
			ASSERT_EQ(err, -ENOMEM);
			ASSERT_TRUE(xa_empty(&xa));
			ASSERT_EQ(xa.xa_flags, (gfp_t)XA_FLAGS_ALLOC1);
			continue;
		}
		EXPECT_EQ(id, 5000U);
		break;
	}
}

} // namespace
