/* Which kernel addresses the non-faulting kernel reads may touch. */
#include <asm/page_types.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <vorex/uaccess.h>

/* The legacy vsyscall page: one page at the top of the address space. */
#define VSYSCALL_ADDR 0xffffffffff600000UL

static bool is_vsyscall_vaddr(unsigned long vaddr)
{
	return (vaddr & PAGE_MASK) == VSYSCALL_ADDR;
}

/* The top of the user half plus its guard page: 2^47 with 4-level paging. */
static unsigned long user_half_end(void)
{
	return pgtable_l5_enabled() ? 1UL << 56 : 1UL << 47;
}

static bool __is_canonical_address(unsigned long vaddr, u8 vaddr_bits)
{
	return (unsigned long)(((long)vaddr << (64 - vaddr_bits)) >> (64 - vaddr_bits)) == vaddr;
}

extern "C" bool copy_from_kernel_nofault_allowed(const void *unsafe_src, size_t size)
{
	unsigned long vaddr = (unsigned long)unsafe_src;

	/* User space, and the guard page above it. */
	if (vaddr < user_half_end())
		return false;

	if (is_vsyscall_vaddr(vaddr))
		return false;

	/* Early boot: the width is not known yet. */
	if (!boot_cpu_data.x86_virt_bits)
		return true;

	return __is_canonical_address(vaddr, boot_cpu_data.x86_virt_bits);
}
