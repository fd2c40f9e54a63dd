// Seam: the memory type range registers are not read yet; they count as
// not in use, which makes every range uniformly uncachable as far as they go
// (the page attribute table alone decides).
#include <asm/mtrr.h>
#include <vorex/compiler.h>

__weak u8 mtrr_type_lookup(u64 start, u64 end, u8 *uniform)
{
	*uniform = 1;
	return MTRR_TYPE_UNCACHABLE;
}
