/* Width of a decimal number. */
#include <asm/misc.h>

int num_digits(int val)
{
	long long m = 10;
	int d = 1;
	long long v = val;

	if (v < 0) {
		d++;
		v = -v;
	}
	while (v >= m) {
		m *= 10;
		d++;
	}
	return d;
}
