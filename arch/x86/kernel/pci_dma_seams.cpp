// Seam: no IOMMU code exists yet, so none reserves boot memory before the
// page allocator takes over.
#include <vorex/compiler.h>

#include "../mm/mm_internal.h"

__weak void pci_iommu_alloc(void) {}
