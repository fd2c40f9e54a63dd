// Seams: memory encryption is not supported, and the direct map's first page
// keeps its mapping (the split to 4 KiB pages comes with the page-attribute
// code).
#include <vorex/compiler.h>

__weak void mem_encrypt_init(void) {}
__weak void init_direct_map_first_page(void) {}
