// The early pass over the command line: every early boot key that names a
// word is called with the word's value.
#include <vorex/cmdline.h>
#include <vorex/ctype.h>
#include <vorex/init.h>
#include <vorex/printk.h>
#include <vorex/start_kernel.h>
#include <vorex/string.h>

#include "main_seams.h"

static char early_cmdline[COMMAND_LINE_SIZE] __initdata;
static bool early_param_done __initdata;

// Parameter names compare equal when "-" and "_" are taken as the same.
static bool __init parameq(const char *a, const char *b)
{
	size_t n = strlen(a);
	if (strlen(b) != n)
		return false;
	for (size_t i = 0; i < n; i++) {
		char ca = a[i] == '-' ? '_' : a[i];
		char cb = b[i] == '-' ? '_' : b[i];
		if (ca != cb)
			return false;
	}
	return true;
}

static int __init do_early_param(char *param, char *val)
{
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++) {
		if (p->early && parameq(param, p->str)) {
			if (p->setup_func(val) != 0)
				printk(KERN_WARNING "Malformed early option '%s'\n", param);
		}
	}
	return 0;
}

// Seam: the general argument parser (with its module-parameter handling) is
// not built; the words are split with next_arg, and the scan stops at "--".
void __init parse_early_options(char *cmdline)
{
	char *args = cmdline;
	while (isspace(*args))
		args++;
	while (*args) {
		char *param, *val;
		args = next_arg(args, &param, &val);
		if (!val && strcmp(param, "--") == 0)
			break;
		do_early_param(param, val);
	}
}

void __init parse_early_param(void)
{
	if (early_param_done)
		return;
	strscpy(early_cmdline, boot_cmdline);
	parse_early_options(early_cmdline);
	early_param_done = true;
}
