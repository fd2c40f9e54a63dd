/* Clocks for time stamps. No clock source exists yet: all read 0. */
#pragma once

#include <vorex/types.h>

u64 sched_clock(void);
u64 local_clock(void);
u64 running_clock(void);
