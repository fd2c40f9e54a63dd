/* Binary-coded decimal bytes, as clock chips use them. */
#pragma once

#include <vorex/types.h>

u8 _bcd2bin(u8 val) __attribute__((const));
u8 _bin2bcd(u8 val) __attribute__((const));

#define bcd2bin(x) _bcd2bin(x)
#define bin2bcd(x) _bin2bcd(x)
