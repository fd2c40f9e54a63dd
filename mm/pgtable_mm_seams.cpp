// Seam: the RAM frame limits the boot-time set-up records, until it exists:
// none is set.
#include <vorex/compiler.h>

#include "../arch/x86/mm/mm_internal.h"

__weak unsigned long max_pfn;
__weak unsigned long max_low_pfn;
