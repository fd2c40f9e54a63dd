// Stand-in until user-copy hardening exists: a copy that would leave an
// object's user window stops the system with what was attempted.
#include <vorex/bug.h>
#include <vorex/compiler.h>
#include <vorex/printk.h>

#include "slab.h"

__weak void usercopy_abort(const char *name, const char *detail, bool to_user, unsigned long offset,
			   unsigned long len)
{
	pr_emerg("usercopy: Kernel memory %s attempt detected %s %s%s%s (offset %lu, size %lu)!\n",
		 to_user ? "exposure" : "overwrite", to_user ? "from" : "to", name ? name : "unknown?!",
		 detail ? " '" : "", detail ? detail : "", offset, len);
	BUG();
}
