// Seam: user memory cannot be reached yet (no user space); nothing is
// copied.
#include <vorex/compiler.h>
#include <vorex/uaccess.h>

__weak unsigned long copy_from_user_nmi(void *to, const void __user *from, unsigned long n)
{
	return n;
}
