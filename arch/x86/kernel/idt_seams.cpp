// Seam: the interrupt descriptor table code is not built yet; only the
// empty table the triple-fault reset loads.
#include <asm/desc_defs.h>
#include <asm/special_insns.h>
#include <vorex/compiler.h>
#include <vorex/reboot_fw.h>

__weak void idt_invalidate(void)
{
	static const struct desc_ptr idt = { 0, 0 };
	native_load_idt(&idt);
}
