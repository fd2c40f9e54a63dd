/*
 * Command-line lookup in real mode: the line is read through FS. A command
 * line at or above 1 MiB is out of reach: boolean lookups then report the
 * option present and value lookups report nothing.
 */
#include "boot.h"
#include "cmdline_scan.h"

namespace {
struct fs_reader {
	addr_t off;
	unsigned char operator()() { return rdfs8(off++); }
};
}

static unsigned long cmdline_ptr(void)
{
	return boot_params.hdr.cmd_line_ptr | ((u64)boot_params.ext_cmd_line_ptr << 32);
}

int cmdline_find_option(const char *option, char *buf, int bufsize)
{
	unsigned long p = cmdline_ptr();

	if (!p || p >= 0x100000)
		return -1;
	set_fs(p >> 4);
	fs_reader r{ (addr_t)(p & 0xf) };
	return cmdline_scan::find_option(r, 0x10000 - (p & 0xf), option, buf, bufsize);
}

int cmdline_find_option_bool(const char *option)
{
	unsigned long p = cmdline_ptr();

	if (!p)
		return -1;
	if (p >= 0x100000)
		return 1;
	set_fs(p >> 4);
	fs_reader r{ (addr_t)(p & 0xf) };
	return cmdline_scan::find_flag(r, 0x10000 - (p & 0xf), option);
}
