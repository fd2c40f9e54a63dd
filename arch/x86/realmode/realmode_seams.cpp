// Seam: the real-mode trampoline and its restart entry do not exist yet;
// the firmware restart stops this CPU instead.
#include <asm/special_insns.h>
#include <vorex/compiler.h>
#include <vorex/reboot_fw.h>

__weak void realmode_restart_entry(unsigned int type)
{
	for (;;) {
		asm volatile("cli" : : : "memory");
		native_halt();
	}
}
