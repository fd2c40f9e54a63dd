/*
 * Command-line lookup of the decompressor. The scan ends at a NUL or at the
 * end of the 64 KiB window that starts at the command line rounded down to
 * 16 bytes.
 */
#include "misc.h"
#include "../cmdline_scan.h"

namespace {
struct ptr_reader {
	const unsigned char *p;
	unsigned char operator()() { return *p++; }
};

unsigned long window_length(const char *cmdline)
{
	return 0x10000 - (reinterpret_cast<unsigned long>(cmdline) & 15);
}
}

extern "C" {

unsigned long boot_cmdline_address(const struct boot_params *bp)
{
	return bp->hdr.cmd_line_ptr | (static_cast<u64>(bp->ext_cmd_line_ptr) << 32);
}

int boot_cmdline_option_at(const char *cmdline, const char *option, char *buf, int bufsize)
{
	if (!cmdline)
		return -1;
	ptr_reader r{ reinterpret_cast<const unsigned char *>(cmdline) };
	return cmdline_scan::find_option(r, window_length(cmdline), option, buf, bufsize);
}

int boot_cmdline_flag_at(const char *cmdline, const char *option)
{
	if (!cmdline)
		return -1;
	ptr_reader r{ reinterpret_cast<const unsigned char *>(cmdline) };
	return cmdline_scan::find_flag(r, window_length(cmdline), option);
}

int boot_cmdline_option(const char *option, char *buf, int bufsize)
{
	return boot_cmdline_option_at(reinterpret_cast<const char *>(boot_cmdline_address(boot_params_ptr)),
				      option, buf, bufsize);
}

int boot_cmdline_flag(const char *option)
{
	return boot_cmdline_flag_at(reinterpret_cast<const char *>(boot_cmdline_address(boot_params_ptr)),
				    option);
}

}
