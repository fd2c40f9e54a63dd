/*
 * The compressed payload the decompressor reads, as the build would place it:
 * here a writable buffer that the unpacking tests fill. No boot-image header
 * is included so the definitions may differ from its const declarations.
 */
#include "payload_host.h"

extern "C" {
unsigned char input_data[PAYLOAD_MAX];
unsigned int input_len;
/* On the host there are no run-time relocations to apply. */
void boot_relocate(void) {}
}
