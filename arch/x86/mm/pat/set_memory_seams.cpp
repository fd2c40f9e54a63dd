// Seam: the direct-map page counts shown as DirectMap4k/2M/1G are not kept
// until the page-attribute code exists.
#include <vorex/compiler.h>

#include "../mm_internal.h"

__weak void update_page_count(int level, unsigned long pages) {}
