/* Legacy BIOS-area ROM images. */
#pragma once

#include <vorex/types.h>

struct resource;

/* Claim the video, adapter, extension and system ROMs in the I/O-memory tree. */
void probe_roms(void);
/* The adapter ROM whose PCI data structure names vendor:device, or none. */
struct resource *find_oprom(u16 vendor, u16 device);
