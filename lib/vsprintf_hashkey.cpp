/*
 * The key behind hashed "%p": filled with random bytes once the random
 * generator is ready, then published by the ready flag.
 */
#include <vorex/sprintf.h>
#include <vorex/siphash.h>
#include <vorex/random.h>
#include <vorex/notifier.h>
#include "vsprintf_internal.h"

static int fill_ptr_key(struct notifier_block *nb, unsigned long action, void *data)
{
	get_random_bytes(&pointer_hash_key, sizeof(pointer_hash_key));
	barrier(); /* the key before the flag (stores are ordered on x86) */
	WRITE_ONCE(pointer_hash_key_ready, true);
	return NOTIFY_DONE;
}

static struct notifier_block fill_ptr_key_nb = {fill_ptr_key, nullptr, 0};

int vsprintf_init_hashval(void)
{
	execute_with_initialized_rng(&fill_ptr_key_nb);
	return 0;
}
