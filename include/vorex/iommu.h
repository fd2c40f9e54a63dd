/* IOMMUs: what the memory code asks of them. */
#pragma once

/* Drop cached translations of kernel addresses [start, end] in every IOMMU
 * that walks the CPU's page tables. */
void iommu_sva_invalidate_kva_range(unsigned long start, unsigned long end);
