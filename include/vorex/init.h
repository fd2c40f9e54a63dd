/* Boot-only code and data: placed in sections released after start-up. */
#pragma once

#include <vorex/compiler.h>

#define __init __section(".init.text") __cold
#define __initdata __section(".init.data")
#define __initconst __section(".init.rodata")
#define __exit __section(".exit.text") __cold
/* Code that runs from the load address before the kernel's own mappings exist. */
#define __head __section(".head.text")
#define __ro_after_init __section(".data..ro_after_init")
#define __page_aligned_bss __section(".bss..page_aligned") __aligned(4096)
#define __page_aligned_data __section(".data..page_aligned") __aligned(4096)
