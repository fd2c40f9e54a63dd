/* Allocating formatted strings: measure, allocate, format again. */
#include <vorex/bug.h>
#include <vorex/kasprintf.h>
#include <vorex/slab.h>
#include <vorex/sprintf.h>
#include <vorex/string.h>

char *kvasprintf(gfp_t gfp, const char *fmt, va_list ap)
{
	unsigned int first, second;
	char *p;
	va_list aq;

	va_copy(aq, ap);
	first = vsnprintf(nullptr, 0, fmt, aq);
	va_end(aq);

	p = static_cast<char *>(kmalloc(first + 1, gfp));
	if (!p)
		return nullptr;

	second = vsnprintf(p, first + 1, fmt, ap);
	WARN(first != second, "different return values (%u and %u) from vsnprintf(\"%s\", ...)", first, second, fmt);

	return p;
}

/*
 * A format without conversions is the string itself, and "%s" is its
 * argument: both go through the constant-aware duplicate, which shares
 * strings in the kernel's read-only data instead of copying them.
 */
const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list ap)
{
	if (!strchr(fmt, '%'))
		return kstrdup_const(fmt, gfp);
	if (!strcmp(fmt, "%s"))
		return kstrdup_const(va_arg(ap, const char *), gfp);
	return kvasprintf(gfp, fmt, ap);
}

char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list ap;
	char *p;

	va_start(ap, fmt);
	p = kvasprintf(gfp, fmt, ap);
	va_end(ap);

	return p;
}

/*
 * Seam until the allocator's utilities provide the read-only-data test:
 * without it every string is copied and every pointer freed, which keeps
 * the pairing of kstrdup_const and kfree_const correct.
 */
__weak const char *kstrdup_const(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strlen(s) + 1;
	char *p = static_cast<char *>(kmalloc(len, gfp));
	if (p)
		memcpy(p, s, len);
	return p;
}

__weak void kfree_const(const void *x)
{
	kfree(x);
}
