/* Text forms of link-layer addresses. */
#pragma once

#include <vorex/types.h>

/* Parses "xx:xx:xx:xx:xx:xx"; mac is written only on success. */
bool mac_pton(const char *s, u8 *mac);
