// What the resource-tree and memory-type host tests share: a captured kernel
// log and an empty firmware map for the allocation trimming.
#pragma once

#include <string>

#include <vorex/ioport.h>

// Everything printed since the last clear, level prefixes removed.
extern std::string host_log;
int host_log_count(const std::string &needle);
extern int host_dump_stack_calls;

// Detach every child of both roots (the tests own those records).
void reset_resource_trees();
