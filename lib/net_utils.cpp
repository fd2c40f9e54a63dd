/* MAC address text parsing. */
#include <vorex/ctype.h>
#include <vorex/hex.h>
#include <vorex/net_utils.h>
#include <vorex/string.h>

bool mac_pton(const char *s, u8 *mac)
{
	/* Six pairs and five colons; anything after the 17th character is ignored. */
	if (strnlen(s, 17) < 17)
		return false;

	for (size_t i = 0; i < 6; i++) {
		if (!isxdigit(s[i * 3]) || !isxdigit(s[i * 3 + 1]))
			return false;
		if (i != 5 && s[i * 3 + 2] != ':')
			return false;
	}
	for (size_t i = 0; i < 6; i++)
		mac[i] = (u8)((hex_to_bin(s[i * 3]) << 4) | hex_to_bin(s[i * 3 + 1]));
	return true;
}
