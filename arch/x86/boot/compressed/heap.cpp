/* The decompression heap: sized by the build for the XZ dictionary it compresses with. */
#include "misc.h"

#ifndef BOOT_HEAP_BYTES
#define BOOT_HEAP_BYTES BOOT_HEAP_SIZE
#endif

extern "C" {
__attribute__((section(".bss.heap"), aligned(16))) u8 boot_heap[BOOT_HEAP_BYTES];
extern const unsigned long boot_heap_size = BOOT_HEAP_BYTES;
}
