// Seam: kernel/user page-table isolation is not built; it stays off and
// its boot-time decision does nothing.
#include <vorex/compiler.h>

#include "mm_internal.h"

__weak void pti_check_boottime_disable(void) {}
__weak void pti_init(void) {}
