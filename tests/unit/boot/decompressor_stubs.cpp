/* Console of the decompressor for the unpacking tests: halting reports go to stderr. */
#include <cstdio>
#include <cstdlib>

extern "C" {
void boot_putstr(const char *) {}
void boot_warn(const char *m) { fprintf(stderr, "%s\n", m); }
[[noreturn]] void boot_error(const char *m)
{
	fprintf(stderr, "\n\n%s\n\n -- System halted\n", m);
	abort();
}
}
