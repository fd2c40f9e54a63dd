// The kernel virtual-area allocator on the host: the real free tree, vmap
// nodes, pools and lazy purge, with the neighbours they call recorded
// (TLB flushes, queued work, trace events, notifier calls).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <vorex/err.h>
#include <vorex/mutex.h>
#include <vorex/shrinker.h>
#include <vorex/slab.h>
#include <vorex/vmalloc.h>
#include <vorex/workqueue.h>

#include "../../../mm/vmalloc_internal.h"

struct flush_rec {
	unsigned long start, end;
};
struct purge_rec {
	unsigned long start, end;
	unsigned int npurged;
};
struct queued_rec {
	int cpu;
	struct work_struct *work;
};

// What the allocator asked of its neighbours since the last reset.
struct vmap_events {
	std::vector<flush_rec> flushes;
	std::vector<purge_rec> purges;
	std::vector<queued_rec> queued;
	std::string order; // 'P' per purge, 'N' per notifier call
};
extern vmap_events ev;

// Runs the queued work items (as the work queue does at a flush).
void run_queued_work();

class VmapTest : public ::testing::Test {
protected:
	void SetUp() override { reset(1); }
	void TearDown() override { teardown(); }

	// Fresh allocator with ncpus possible CPUs (so as many vmap nodes, up to
	// 128), seeded around the given early areas.
	void reset(unsigned int ncpus, struct vm_struct *early = nullptr);
	void teardown();

	struct vmap_area *alloc(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend,
				gfp_t gfp = GFP_KERNEL | __GFP_NOWARN)
	{
		return alloc_vmap_area(size, align, vstart, vend, -1, gfp, 0, nullptr);
	}
	// Unlinks a busy area and frees it lazily, as vfree does.
	void free_lazy(struct vmap_area *va)
	{
		struct vmap_area *u = find_unlink_vmap_area(va->va_start);
		ASSERT_EQ(u, va);
		free_vmap_area_noflush(va);
	}
	bool purge(bool full = false)
	{
		mutex_lock(&vmap_purge_mutex);
		bool r = __purge_vmap_area_lazy(~0UL, 0, full);
		mutex_unlock(&vmap_purge_mutex);
		return r;
	}

	// The free tree's ranges in list order, after checking the tree: list
	// order is the in-order sequence, every node's subtree maximum is
	// exact, ranges are disjoint and no two touch (they would be merged).
	std::vector<std::pair<unsigned long, unsigned long>> check_free_tree();
	// Every record of every busy, lazy and pool list, by kind.
	std::map<unsigned long, unsigned long> busy_ranges();
	std::map<unsigned long, unsigned long> lazy_ranges();
	std::map<unsigned long, unsigned long> pool_ranges();
	unsigned long pool_len(unsigned int node, unsigned int idx) { return vmap_node_array[node].pool[idx].len; }
	// Free, busy, lazy and pooled ranges together cover [1, 2^64 - 1) exactly once.
	void check_partition();
};
