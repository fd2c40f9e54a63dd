// Shared by the XArray, radix-tree and ID allocator tests: start-up of the
// node cache and a structural checker that walks a tree and verifies every
// invariant the code keeps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "host_shim.h"

#include <vorex/idr.h>
#include <vorex/radix-tree.h>
#include <vorex/xarray.h>

// What the checker found: first index -> entry, and how many indices the
// entry covers (more than one for multi-index entries).
struct xa_contents {
	std::map<unsigned long, void *> entries;
	std::map<unsigned long, unsigned long> span;
	unsigned long nodes = 0;
};

enum class free_rule {
	none,    // mark 0 is an ordinary mark
	strict,  // allocation tracking: free exactly where a slot is NULL
	loose,   // allocation tracking, free bits managed by the user (IDA)
};

// Walks xa and checks shape, counts, marks and shrinking. Returns a
// description of the first fault, or an empty string.
std::string xa_check(struct xarray *xa, xa_contents *out, free_rule fr);

// The same for a radix tree / IDR root (tags instead of marks).
std::string radix_check(struct radix_tree_root *root, unsigned long *nodes);

// Waits until every node freed so far is back in the cache.
void xa_quiesce();

// Nodes of the radix-tree node cache currently allocated (after xa_quiesce:
// exactly the nodes reachable from live trees plus preloaded ones).
long xa_live_nodes();

// A pointer entry for tests: 4-byte aligned, distinct per n.
void *xa_ptr(unsigned long n);

// The radix tree's dead-CPU clean-up as registered with CPU hot-plug.
extern const char *host_cpuhp_radix_dead_name;
extern int (*host_cpuhp_radix_dead_teardown)(unsigned int cpu);
