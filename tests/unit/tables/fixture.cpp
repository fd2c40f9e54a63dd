// The fixture: stand-ins for what the code under test calls, a small
// exception table (emitted out of order, as a compiler would leave it) and
// fake kernel-text bounds.
#include <cstring>

#include "fixture.h"

#include <asm/asm.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <vorex/bug.h>
#include <vorex/extable.h>
#include <vorex/start_kernel.h>

int warn_calls;
warn_call last_warn;
int stack_dumps;

extern "C" {
void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs, struct warn_args *args)
{
	warn_calls++;
	last_warn = {file, line, caller, taint, regs};
}

void show_stack_regs(struct pt_regs *) { stack_dumps++; }
}
void disable_trace_on_warning(void) {}
extern "C" {

// The architecture's address test is for kernel addresses; the host checks
// the instruction bytes only.
bool is_valid_bugaddr(unsigned long addr)
{
	return !memcmp(reinterpret_cast<const void *>(addr), "\x0f\x0b", 2);
}

struct cpuinfo_x86 boot_cpu_data;
unsigned int __pgtable_l5_enabled;
}
enum system_states system_state;

#define ENTRY(i, data)                                        \
	" .long fx_insn + " #i " - .\n"                      \
	" .long fx_fix + " #i " - .\n"                       \
	" .long " __ASM_STR(data) "\n"

// Sixteen one-byte instructions and their continuations; the table lists
// them backwards.
asm(".pushsection .text\n"
    ".globl fx_insn, fx_fix\n"
    "fx_insn: .fill 16, 1, 0x90\n"
    "fx_fix: .fill 16, 1, 0x90\n"
    ".popsection\n"
    ".pushsection __ex_table, \"aw\"\n"
    ".balign 4\n"
    ENTRY(15, EX_TYPE_IMM_REG | EX_DATA_REG(EX_REG_R15) | EX_DATA_IMM(-1))
    ENTRY(14, EX_TYPE_CLEAR_FS)
    ENTRY(13, EX_TYPE_UCOPY_LEN | EX_DATA_REG(EX_REG_R8) | EX_DATA_IMM(8))
    ENTRY(12, EX_TYPE_FAULT_SGX)
    ENTRY(11, EX_TYPE_EFAULT_REG | EX_DATA_REG(EX_REG_DX) | EX_FLAG_CLEAR_AX)
    ENTRY(10, EX_TYPE_POP_REG | EX_DATA_REG(EX_REG_BX) | EX_DATA_IMM(0))
    ENTRY(9, EX_TYPE_FAULT_MCE_SAFE)
    ENTRY(8, EX_TYPE_DEFAULT_MCE_SAFE | EX_FLAG_CLEAR_DX)
    ENTRY(7, EX_TYPE_RDMSR_SAFE | EX_DATA_REG(EX_REG_SI))
    ENTRY(6, EX_TYPE_WRMSR_SAFE | EX_DATA_REG(EX_REG_R12))
    ENTRY(5, EX_TYPE_RDMSR)
    ENTRY(4, EX_TYPE_WRMSR)
    ENTRY(3, EX_TYPE_UACCESS)
    ENTRY(2, EX_TYPE_FAULT)
    ENTRY(1, EX_TYPE_DEFAULT | EX_FLAG_CLEAR_AX)
    ENTRY(0, EX_TYPE_DEFAULT | EX_FLAG_CLEAR_AX_DX)
    ".popsection\n");

// Kernel text: 16 bytes of core text, 16 bytes of init text apart from it.
asm(".pushsection .data\n"
    ".globl _stext, _etext, _sinittext, _einittext\n"
    "_stext: .skip 16\n"
    "_etext: .skip 16\n"
    "_sinittext: .skip 16\n"
    "_einittext: .skip 16\n"
    ".popsection\n");

// Every test process starts as the kernel does when the build did not sort
// its table: the first boot step sorts it.
std::string boot_sort_log;
namespace {
struct sort_at_boot : testing::Environment {
	void SetUp() override { boot_sort_log = log_of([] { sort_main_extable(); }); }
};
const auto *env = testing::AddGlobalTestEnvironment(new sort_at_boot);
} // namespace
