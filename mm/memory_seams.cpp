// Seam: no task has user mappings yet, so an ip has no mapping to name.
#include <vorex/compiler.h>
#include <vorex/mm.h>

__weak void print_vma_addr(const char *prefix, unsigned long ip)
{
}
