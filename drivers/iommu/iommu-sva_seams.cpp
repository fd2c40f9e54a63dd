// Seam: no IOMMU driver exists, so no device walks the CPU's page tables and
// there is nothing to invalidate.
#include <vorex/compiler.h>
#include <vorex/iommu.h>

__weak void iommu_sva_invalidate_kva_range(unsigned long start, unsigned long end)
{
}
