// Seam: until CPU identification exists, capabilities are read straight
// from CPUID on each test (the words the memory code asks about), minus the
// ones start-up has switched off. Page-table isolation stays off. The CR4
// value for CPUs started later is kept here too.
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <vorex/compiler.h>

static unsigned int cleared_caps[32];
__weak unsigned long mmu_cr4_features;

static unsigned int cpuid_word(unsigned int word)
{
	unsigned int eax, ebx, ecx, edx;

	switch (word) {
	case 0:
		return cpuid_edx(1);
	case 1:
		eax = 0x80000000;
		ecx = 0;
		native_cpuid(&eax, &ebx, &ecx, &edx);
		return eax >= 0x80000001 ? cpuid_edx(0x80000001) : 0;
	case 4:
		return cpuid_ecx(1);
	case 9:
	case 16:
		eax = 0;
		ecx = 0;
		native_cpuid(&eax, &ebx, &ecx, &edx);
		if (eax < 7)
			return 0;
		eax = 7;
		ecx = 0;
		native_cpuid(&eax, &ebx, &ecx, &edx);
		return word == 9 ? ebx : ecx;
	default:
		return 0;	// bits the kernel sets itself: none yet
	}
}

__weak bool boot_cpu_has(unsigned int bit)
{
	if (bit >= 32 * 32 || (cleared_caps[bit / 32] & (1u << (bit % 32))))
		return false;
	// User shadow stacks need kernel support that does not exist yet.
	if (bit == X86_FEATURE_USER_SHSTK)
		return false;
	return cpuid_word(bit / 32) & (1u << (bit % 32));
}

__weak void setup_clear_cpu_cap(unsigned int bit)
{
	if (bit < 32 * 32)
		cleared_caps[bit / 32] |= 1u << (bit % 32);
}

__weak void cr4_set_bits(unsigned long mask)
{
	native_write_cr4(native_read_cr4() | mask);
}

__weak void cr4_set_bits_and_update_boot(unsigned long mask)
{
	mmu_cr4_features |= mask;
	cr4_set_bits(mask);
}
