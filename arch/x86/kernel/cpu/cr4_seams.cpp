// Seam: the CR4 value that CPUs started later begin with, until SMP
// start-up reads it; the memory code records its bits here.
#include <asm/tlbflush.h>
#include <vorex/compiler.h>

__weak unsigned long mmu_cr4_features;

__weak void cr4_set_bits_and_update_boot(unsigned long mask)
{
	mmu_cr4_features |= mask;
	cr4_set_bits(mask);
}
