// A host memory map for the page allocator: one node, DMA [0, 4096),
// DMA32 [4096, 32768) and Normal [32768, 98304) frames, descriptors in a
// host array, page contents in reserved (untouched until written) memory.
#pragma once

#include <string>
#include <vector>

#include "../../../mm/page_alloc.h"

constexpr unsigned long TEST_NPAGES = 98304;
constexpr unsigned long TEST_DMA_END = 4096;
constexpr unsigned long TEST_DMA32_END = 32768;

// Fresh node: descriptors initialised, every pageblock movable, all memory
// handed to the buddy lists (unless handover is false), watermarks and
// per-CPU sizes computed.
void test_mem_init(bool handover = true);
// The kernel log since the last call.
std::string test_log_take();
int test_taints();

// Checks every free list against a model of the free set: aligned, typed,
// non-overlapping blocks inside their zone, no buddy pair left unmerged,
// and the counters. Returns "" or the first fault found.
std::string check_free_lists();
// Free pages on the buddy lists of all zones (a walk).
unsigned long walk_free_pages();
// Per-CPU pages of all zones and CPUs.
unsigned long pcp_pages();

// Only the descriptor array and page memory, zeroed, with an empty node:
// for cases that build the memory map themselves.
void test_mem_map_only();

/* Statistics: zone counts with every CPU's differential added; all counts cleared. */
long test_zone_stat_precise(struct zone *zone, enum zone_stat_item item);
long test_total_stat_precise(enum zone_stat_item item);
void test_clear_vmstat();
DECLARE_PER_CPU(struct per_cpu_zonestat, test_zonestats[MAX_NR_ZONES]);
DECLARE_PER_CPU(struct per_cpu_nodestat, test_nodestats);
