/*
 * Integer parsing from user memory, and integer lists into new arrays.
 * The text is copied into a bounded kernel buffer first and parsed there.
 */
#include <vorex/kstrtox.h>
#include <vorex/errno.h>
#include <vorex/slab.h>
#include <vorex/uaccess.h>
#include <vorex/cmdline.h>

/*
 * User-memory variants: copy at most 1 + bits + 1 bytes (3 for the
 * boolean) into a terminated stack buffer, then parse that.
 */
template <size_t Limit, typename Parse>
static int from_user(const char __user *s, size_t count, Parse parse)
{
	char buf[Limit + 1];

	if (count > Limit)
		count = Limit;
	if (copy_from_user(buf, s, count))
		return -EFAULT;
	buf[count] = '\0';
	return parse(buf);
}

int kstrtobool_from_user(const char __user *s, size_t count, bool *res)
{
	return from_user<3>(s, count, [res](const char *b) { return kstrtobool(b, res); });
}

#define KSTRTO_FROM_USER(name, type, limit)                                            \
	int name##_from_user(const char __user *s, size_t count, unsigned int base,    \
			     type *res)                                                \
	{                                                                              \
		return from_user<limit>(s, count,                                      \
					[base, res](const char *b) { return name(b, base, res); }); \
	}

KSTRTO_FROM_USER(kstrtoull, unsigned long long, 66)
KSTRTO_FROM_USER(kstrtoll, long long, 66)
KSTRTO_FROM_USER(kstrtoul, unsigned long, 66)
KSTRTO_FROM_USER(kstrtol, long, 66)
KSTRTO_FROM_USER(kstrtouint, unsigned int, 34)
KSTRTO_FROM_USER(kstrtoint, int, 34)
KSTRTO_FROM_USER(kstrtou16, u16, 18)
KSTRTO_FROM_USER(kstrtos16, s16, 18)
KSTRTO_FROM_USER(kstrtou8, u8, 10)
KSTRTO_FROM_USER(kstrtos8, s8, 10)

int parse_int_array(const char *buf, size_t count, int **array)
{
	int *ints, nints;

	get_options(buf, 0, &nints);
	if (!nints)
		return -ENOENT;

	ints = static_cast<int *>(kcalloc(size_t(nints) + 1, sizeof(*ints), GFP_KERNEL));
	if (!ints)
		return -ENOMEM;

	get_options(buf, nints + 1, ints);
	*array = ints;
	return 0;
}

int parse_int_array_user(const char __user *from, size_t count, int **array)
{
	int ret;
	char *buf;

	/* count + 1 wraps only for absurd sizes: refuse them as unallocatable. */
	if (count + 1 == 0)
		return -ENOMEM;
	buf = static_cast<char *>(kmalloc(count + 1, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	if (copy_from_user(buf, from, count)) {
		kfree(buf);
		return -EFAULT;
	}
	buf[count] = '\0';

	ret = parse_int_array(buf, count, array);
	kfree(buf);
	return ret;
}
