/* Serial console of the decompressor, configured from the command line. */
#include "misc.h"
#include "../serial_setup.h"

namespace {
struct decomp_env {
	int option(const char *name, char *buf, int size) { return boot_cmdline_option(name, buf, size); }
	u8 inb(u16 port) { return pio_ops.in_byte(port); }
	void outb(u8 v, u16 port) { pio_ops.out_byte(v, port); }
};
}

extern "C" void init_serial_console(void)
{
	decomp_env env;
	int port = boot_serial::init(env);

	if (port)
		serial_console_port = port;
}
