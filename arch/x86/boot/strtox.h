/*
 * Number parsing shared by the real-mode setup and the decompressor: base 0
 * takes "0x" followed by a hexadecimal digit as 16, a leading "0" as 8, else
 * 10; base 16 skips an optional "0x"; parsing stops at the first character
 * that is not a digit of the base.
 */
#pragma once

namespace boot_strtox {

inline unsigned long long parse_number(const char *s, const char **endp, unsigned base)
{
	unsigned long long v = 0;

	if (base == 0) {
		bool hx = s[0] == '0' && (s[1] | 0x20) == 'x' &&
			  ((s[2] >= '0' && s[2] <= '9') || ((s[2] | 0x20) >= 'a' && (s[2] | 0x20) <= 'f'));
		base = hx ? 16 : (s[0] == '0' ? 8 : 10);
	}
	if (base == 16 && s[0] == '0' && (s[1] | 0x20) == 'x')
		s += 2;
	for (;; s++) {
		unsigned d;
		char c = *s;
		if (c >= '0' && c <= '9')
			d = c - '0';
		else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
			d = (c | 0x20) - 'a' + 10;
		else
			break;
		if (d >= base)
			break;
		v = v * base + d;
	}
	*endp = s;
	return v;
}

} // namespace boot_strtox
