/* Message-signalled interrupts: the message a device (or an I/O APIC entry
 * composed from it) writes to raise an interrupt. */
#pragma once

#include <vorex/types.h>

struct msi_msg {
	u32 address_lo;
	u32 address_hi;
	u32 data;
};
