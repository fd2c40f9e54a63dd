// Host fakes for the text tests. User memory is ordinary memory here; a
// copy that touches host_user_fault_at fails there, reporting the bytes left.
#include <cstring>

#include "text_fakes.h"

#include <vorex/uaccess.h>

const char *host_user_fault_at;

static unsigned long fake_copy(void *to, const void *from, unsigned long n, const char *user)
{
	unsigned long ok = n;
	if (host_user_fault_at && host_user_fault_at >= user && host_user_fault_at < user + n)
		ok = host_user_fault_at - user;
	memmove(to, from, ok);
	return n - ok;
}

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	return fake_copy(to, from, n, static_cast<const char *>(from));
}

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	return fake_copy(to, from, n, static_cast<const char *>(to));
}

// The random generator never becomes ready here: hashed pointers print
// their placeholder, which these tests do not look at.
#include <vorex/random.h>

int execute_with_initialized_rng(struct notifier_block *nb)
{
	return 0;
}
