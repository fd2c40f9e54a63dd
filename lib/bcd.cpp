/* BCD <-> binary for one byte (two decimal digits). */
#include <vorex/bcd.h>

u8 _bcd2bin(u8 val)
{
	return (u8)((val & 0x0f) + (val >> 4) * 10);
}

u8 _bin2bcd(u8 val)
{
	return (u8)(((val / 10) << 4) | (val % 10));
}
