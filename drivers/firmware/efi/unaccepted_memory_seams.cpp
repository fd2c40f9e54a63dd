// Stand-in for unaccepted-memory handling until the EFI code provides it:
// all memory counts as accepted. Weak: the real definition replaces it.
#include <vorex/compiler.h>
#include <vorex/types.h>

__weak void accept_memory(phys_addr_t start, unsigned long size)
{
}
