// The preferred-console table: "console=" words and platform defaults,
// and matching registering consoles against it.
#define pr_fmt(fmt) "printk: " fmt

#include <vorex/console.h>
#include <vorex/ctype.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/kstrtox.h>
#include <vorex/printk.h>
#include <vorex/sprintf.h>
#include <vorex/string.h>

#include "console_cmdline.h"
#include "internal.h"

struct console_cmdline console_cmdline[MAX_CMDLINECONSOLES];
static_assert(sizeof(console_cmdline) / sizeof(console_cmdline[0]) == 8, "8 preferred entries");
int preferred_entry = -1;
int console_set_on_cmdline;

static void set_user_specified(struct console_cmdline *c, bool user_specified)
{
	if (!user_specified)
		return;

	// The console was named on the command line.
	c->user_specified = true;
	console_set_on_cmdline = 1;
}

int __add_preferred_console(const char *name, int idx, const char *devname, char *options, bool user_specified)
{
	char cut_name[sizeof(console_cmdline[0].name)];
	char cut_devname[sizeof(console_cmdline[0].devname)];
	struct console_cmdline *c;
	int i;

	if (!name && !devname)
		return -EINVAL;
	if (name && idx < 0)
		return -EINVAL;

	// Compare what the entry can hold: a long name is stored cut.
	if (name)
		strscpy(cut_name, name);
	if (devname)
		strscpy(cut_devname, devname);

	// The same console again: it becomes the preferred one again.
	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && (c->name[0] || c->devname[0]); i++, c++) {
		if ((name && strcmp(c->name, cut_name) == 0 && c->index == idx) ||
		    (devname && strcmp(c->devname, cut_devname) == 0)) {
			preferred_entry = i;
			set_user_specified(c, user_specified);
			return 0;
		}
	}
	if (i == MAX_CMDLINECONSOLES)
		return -E2BIG;

	preferred_entry = i;
	if (name)
		strscpy(c->name, cut_name);
	if (devname)
		strscpy(c->devname, cut_devname);
	c->options = options;
	set_user_specified(c, user_specified);
	c->index = idx;
	return 0;
}

int add_preferred_console(const char *name, short idx, char *options)
{
	return __add_preferred_console(name, idx, nullptr, options, false);
}

// "console=": "null" or empty: the null console; "DEV:..." a device name
// resolved later; otherwise a driver name with its unit (a bare number
// names ttyS), then ",options".
int console_setup(char *str)
{
	char buf[sizeof(console_cmdline[0].devname)];
	bool is_devname;
	char *options;
	char *s;
	int idx;

	if (str[0] == 0 || strcmp(str, "null") == 0) {
		__add_preferred_console("ttynull", 0, nullptr, nullptr, true);
		return 1;
	}

	is_devname = strchr(str, ':') != nullptr;

	// The name part, cut to the buffer.
	if (!is_devname && isdigit(str[0]))
		scnprintf(buf, sizeof(buf), "ttyS%s", str);
	else
		strscpy(buf, str);

	options = strchr(str, ',');
	if (options)
		*(options++) = 0;

	s = strchr(buf, ',');
	if (s)
		*s = 0;

	if (is_devname) {
		__add_preferred_console(nullptr, -1, buf, options, true);
		return 1;
	}

	// The unit starts at the first digit of the name.
	for (s = buf; *s; s++)
		if (isdigit(*s))
			break;
	idx = simple_strtoul(s, nullptr, 10);
	*s = 0;

	__add_preferred_console(buf, idx, nullptr, options, true);
	return 1;
}

static int __init console_setup_param(char *str)
{
	return console_setup(str);
}
__setup("console=", console_setup_param);

int match_devname_and_update_preferred_console(const char *devname, const char *name, const short idx)
{
	struct console_cmdline *c;
	int i;

	if (!devname || !strlen(devname) || !name || !strlen(name) || idx < 0)
		return -EINVAL;

	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && (c->name[0] || c->devname[0]); i++, c++) {
		if (!strcmp(devname, c->devname)) {
			pr_info("associate the preferred console \"%s\" with \"%s%d\"\n", devname, name, idx);
			strscpy(c->name, name);
			c->index = idx;
			return 0;
		}
	}

	return -ENOENT;
}

// Calls the console's set-up under the console lock (after any panic on
// another CPU has had its way).
int console_call_setup(struct console *newcon, char *options)
{
	int err;

	if (!newcon->setup)
		return 0;

	console_lock();
	err = newcon->setup(newcon, options);
	console_unlock();

	return err;
}

int try_enable_preferred_console(struct console *newcon, bool user_specified)
{
	struct console_cmdline *c = nullptr;
	int i, err;

	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && (c->name[0] || c->devname[0]); i++, c++) {
		// Device names are not resolved yet.
		if (!c->name[0])
			continue;
		if (c->user_specified != user_specified)
			continue;
		if (!newcon->match || newcon->match(newcon, c->name, c->index, c->options) != 0) {
			// The driver does not recognise it: compare literally.
			if (strcmp(c->name, newcon->name) != 0)
				continue;
			if (newcon->index >= 0 && newcon->index != c->index)
				continue;
			if (newcon->index < 0)
				newcon->index = c->index;

			err = console_call_setup(newcon, c->options);
			if (err)
				return err;
		}
		newcon->flags |= CON_ENABLED;
		if (i == preferred_entry)
			newcon->flags |= CON_CONSDEV;
		return 0;
	}

	// A console that enabled itself is kept unless the command line
	// named consoles (the walk ended at a free entry or the table's
	// end, neither of which is user specified).
	if (newcon->flags & CON_ENABLED && !user_specified)
		return 0;

	return -ENOENT;
}
