// Protections of user mappings by their access flags, and the validity of
// kernel virtual addresses.
#include <asm/processor.h>
#include <vorex/types.h>

#include "mm_internal.h"

#define P_NONE	(_PAGE_PROTNONE | _PAGE_ACCESSED)
#define P_RO	(_PAGE_PRESENT | _PAGE_USER | _PAGE_ACCESSED | _PAGE_NX)
#define P_ROX	(_PAGE_PRESENT | _PAGE_USER | _PAGE_ACCESSED)
#define P_RW	(_PAGE_PRESENT | _PAGE_RW | _PAGE_USER | _PAGE_ACCESSED | _PAGE_NX)
#define P_RWX	(_PAGE_PRESENT | _PAGE_RW | _PAGE_USER | _PAGE_ACCESSED)

/* Indexed by the flags read 1, write 2, execute 4, shared 8. Private
 * writable mappings are read-only until a write copies the page. */
static const pgprot_t protection_map[16] = {
	[0] = __pgprot(P_NONE),	 [1] = __pgprot(P_RO),	 [2] = __pgprot(P_RO),	 [3] = __pgprot(P_RO),
	[4] = __pgprot(P_ROX),	 [5] = __pgprot(P_ROX),	 [6] = __pgprot(P_ROX),	 [7] = __pgprot(P_ROX),
	[8] = __pgprot(P_NONE),	 [9] = __pgprot(P_RO),	 [10] = __pgprot(P_RW),	 [11] = __pgprot(P_RW),
	[12] = __pgprot(P_ROX),	 [13] = __pgprot(P_ROX), [14] = __pgprot(P_RWX), [15] = __pgprot(P_RWX),
};
static_assert(P_NONE == 0x120 && P_RO == 0x8000000000000025UL && P_ROX == 0x25 &&
	      P_RW == 0x8000000000000027UL && P_RWX == 0x27);

pgprot_t vm_get_page_prot(unsigned long vm_flags)
{
	return __pgprot(massage_pgprot(protection_map[vm_flags & 0xf]));
}

bool __virt_addr_valid(unsigned long x)
{
	unsigned long phys;

	if (x >= __START_KERNEL_map) {
		unsigned long off = x - __START_KERNEL_map;

		if (off >= KERNEL_IMAGE_SIZE)
			return false;
		phys = off + phys_base;
	} else {
		unsigned int bits = boot_cpu_data.x86_phys_bits;

		if (x < PAGE_OFFSET)
			return false;
		phys = x - PAGE_OFFSET;
		/* Before the width is known, the entry format's 52 bits bound it. */
		if (!bits)
			bits = __PHYSICAL_MASK_SHIFT;
		if (phys >> bits)
			return false;
	}
	return pfn_valid(phys >> PAGE_SHIFT);
}
