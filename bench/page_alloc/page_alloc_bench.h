// The page-allocator benchmark loops, built into the test image and into a
// host program over the same allocator sources.
#pragma once

#include <vorex/types.h>

// One figure: operations (an allocation and its free) and the TSC cycles
// they took.
typedef void (*pa_bench_report_fn)(const char *name, unsigned long ops, u64 cycles);

// Order-0 and order-9 allocation/free rates, one block at a time and in
// batches; every figure goes to report.
void pa_bench_run(pa_bench_report_fn report);
