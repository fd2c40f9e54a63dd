/* Directory entries: the fields the name printers read. */
#pragma once

#include <vorex/types.h>

struct qstr {
	u32 hash;
	u32 len;
	const unsigned char *name;
};

struct dentry {
	struct dentry *d_parent; /* the root is its own parent */
	struct qstr d_name;
};

static inline bool IS_ROOT(const struct dentry *d)
{
	return d == d->d_parent;
}
