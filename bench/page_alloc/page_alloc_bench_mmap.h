// Host-only measurements, kept apart from the kernel headers.
#pragma once

#include <cstdint>

typedef void (*mmap_report_fn)(const char *name, unsigned long ops, unsigned long long cycles);

// TSC ticks per second, against the monotonic clock over a short interval.
double host_tsc_hz();
// mmap with MAP_POPULATE and munmap of 4 KiB and 2 MiB.
void mmap_bench(mmap_report_fn report);
