/* Memory type range registers: the memory type firmware set for a range. */
#pragma once

#include <vorex/types.h>

#define MTRR_TYPE_UNCACHABLE	0
#define MTRR_TYPE_WRCOMB	1
#define MTRR_TYPE_WRTHROUGH	4
#define MTRR_TYPE_WRPROT	5
#define MTRR_TYPE_WRBACK	6
#define MTRR_TYPE_INVALID	0xff

/* Effective type of [start, end); *uniform is 1 when one type covers it all. */
u8 mtrr_type_lookup(u64 start, u64 end, u8 *uniform);
