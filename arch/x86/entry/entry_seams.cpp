// Seam: tasks cannot exit yet (no scheduler): a task that dies in an oops
// stops this CPU instead of being reaped.
#include <asm/special_insns.h>
#include <vorex/compiler.h>
#include <vorex/kdebug.h>

__weak void rewind_stack_and_make_dead(int signr)
{
	for (;;) {
		asm volatile("cli" : : : "memory");
		native_halt();
	}
}

// Seam: the 64-bit system-call entry does not exist yet (no user space can
// run). LSTAR points here; reaching it stops the CPU.
asm(".pushsection .entry.text, \"ax\"\n"
    ".weak entry_SYSCALL_64\n"
    ".type entry_SYSCALL_64, @function\n"
    "entry_SYSCALL_64:\n"
    "1:	ud2\n"
    "	jmp 1b\n"
    ".size entry_SYSCALL_64, . - entry_SYSCALL_64\n"
    ".popsection\n");
