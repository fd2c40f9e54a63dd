// Kernel-text predicates and the addresses non-faulting reads may touch.
#include <gtest/gtest.h>

#include <asm/processor.h>
#include <vorex/extable.h>
#include <vorex/start_kernel.h>
#include <vorex/uaccess.h>

extern "C" char _stext[], _etext[], _sinittext[], _einittext[];
extern "C" unsigned int __pgtable_l5_enabled;

namespace {

TEST(KernelText, CoreAlwaysInitOnlyUntilFreed)
{
	struct {
		unsigned long addr;
		bool core_booting, core_running, any_running;
	} cases[] = {
		{(unsigned long)_stext, true, true, true},
		{(unsigned long)_etext - 1, true, true, true},
		{(unsigned long)_etext, false, false, false},
		{(unsigned long)_sinittext, true, false, true},
		{(unsigned long)_einittext - 1, true, false, true},
		{(unsigned long)_einittext, false, false, false},
		{(unsigned long)_stext - 1, false, false, false},
	};
	for (auto &c : cases) {
		system_state = SYSTEM_BOOTING;
		EXPECT_EQ(core_kernel_text(c.addr), c.core_booting) << std::hex << c.addr;
		EXPECT_EQ(__kernel_text_address(c.addr), c.core_booting) << std::hex << c.addr;
		system_state = SYSTEM_FREEING_INITMEM;
		EXPECT_EQ(core_kernel_text(c.addr), c.core_running) << std::hex << c.addr;
		EXPECT_EQ(kernel_text_address(c.addr), c.core_running) << std::hex << c.addr;
		EXPECT_EQ(func_ptr_is_kernel_text((void *)c.addr), c.core_running) << std::hex << c.addr;
		EXPECT_EQ(__kernel_text_address(c.addr), c.any_running) << std::hex << c.addr;
	}
	system_state = SYSTEM_BOOTING;
}

TEST(NofaultAllowed, UserHalfVsyscallAndNonCanonicalRefused)
{
	struct {
		unsigned long addr;
		bool l5;
		unsigned char virt_bits;
		bool allowed;
	} cases[] = {
		{0x7fffffffffffUL, false, 48, false},
		{0x7fffffffffffUL, false, 0, false},
		{0x800000000000UL, false, 48, false},      // non-canonical for 48 bits
		{0x800000000000UL, false, 0, true},        // width not known yet
		{0xffff800000000000UL, false, 48, true},
		{0xffff888000000000UL, false, 48, true},
		{0x8000000000000000UL, false, 48, false},
		{0xffffffffff600000UL, false, 48, false},  // vsyscall page
		{0xffffffffff600fffUL, false, 0, false},
		{0xffffffffff601000UL, false, 48, true},
		{0xffffffff81000000UL, false, 48, true},
		{0x00ffffffffffffffUL, true, 57, false},   // user half with 5-level paging
		{0xff00000000000000UL, true, 57, true},
		{0xfeffffffffffffffUL, true, 57, false},
	};
	for (auto &c : cases) {
		__pgtable_l5_enabled = c.l5;
		boot_cpu_data.x86_virt_bits = c.virt_bits;
		EXPECT_EQ(copy_from_kernel_nofault_allowed((const void *)c.addr, 1), c.allowed)
			<< std::hex << c.addr << " bits " << std::dec << (int)c.virt_bits;
	}
	__pgtable_l5_enabled = 0;
	boot_cpu_data.x86_virt_bits = 0;
}

} // namespace
