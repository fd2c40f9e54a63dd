// System-information names: the bits that select the reports a panic (or
// another caller of sys_info) prints.
#include <vorex/string.h>
#include <vorex/sys_info.h>

static const struct {
	const char *name;
	unsigned long bit;
} si_names[] = {
	{ "tasks", 0x1 }, { "mem", 0x2 },    { "timers", 0x4 },	       { "locks", 0x8 },
	{ "ftrace", 0x10 }, { "all_bt", 0x40 }, { "blocked_tasks", 0x80 },
};

// Items are split at ","; the first empty item ends the list; unknown
// names are ignored.
unsigned long sys_info_parse_param(char *str)
{
	unsigned long si_bits = 0;
	char *s;

	while ((s = strsep(&str, ",")) && *s) {
		for (const auto &n : si_names)
			if (!strcmp(s, n.name))
				si_bits |= n.bit;
	}
	return si_bits;
}
