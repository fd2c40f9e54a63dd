/* An inclusive range of 64-bit values. */
#pragma once

#include <vorex/types.h>

struct range {
	u64 start;
	u64 end;
};
