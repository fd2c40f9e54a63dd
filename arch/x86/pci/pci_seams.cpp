// Stand-in for the PCI setting the firmware-map trimming reads, until the
// x86 PCI code exists: E820 reservations clip host-bridge windows (the
// setting's default). Weak: the real definition replaces it.
#include <vorex/compiler.h>

__weak bool pci_use_e820 = true;
