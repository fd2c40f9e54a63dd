/*
 * Splitting a string into a white-space separated argument vector. The
 * vector is (count + 2) pointers: element -1 holds the single copy of the
 * string, then the words, then a null terminator.
 */
#include <vorex/cmdline.h>
#include <vorex/ctype.h>
#include <vorex/slab.h>
#include <vorex/string.h>

/* Longest string accepted: 4 MiB less one character. */
#define ARGV_MAX_LEN (4u * 1024 * 1024 - 1)

static int count_argc(const char *str)
{
	int count = 0;
	bool was_space;

	for (was_space = true; *str; str++) {
		if (isspace(*str)) {
			was_space = true;
		} else if (was_space) {
			was_space = false;
			count++;
		}
	}
	return count;
}

void argv_free(char **argv)
{
	argv--;
	kfree(argv[0]);
	kfree(argv);
}

char **argv_split(gfp_t gfp, const char *str, int *argcp)
{
	char *argv_str;
	bool was_space;
	char **argv, **argv_ret;
	int argc;
	size_t len = strnlen(str, ARGV_MAX_LEN);

	argv_str = static_cast<char *>(kmalloc(len + 1, gfp));
	if (!argv_str)
		return nullptr;
	memcpy(argv_str, str, len);
	argv_str[len] = '\0';

	argc = count_argc(argv_str);
	argv = static_cast<char **>(kmalloc_array(argc + 2, sizeof(*argv), gfp));
	if (!argv) {
		kfree(argv_str);
		return nullptr;
	}

	*argv = argv_str;
	argv_ret = ++argv;
	for (was_space = true; *argv_str; argv_str++) {
		if (isspace(*argv_str)) {
			was_space = true;
			*argv_str = 0;
		} else if (was_space) {
			was_space = false;
			*argv++ = argv_str;
		}
	}
	*argv = nullptr;

	if (argcp)
		*argcp = argc;
	return argv_ret;
}
