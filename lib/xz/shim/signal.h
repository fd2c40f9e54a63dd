/* Freestanding stand-in: no signals in the kernel, so masking them is a no-op. */
#pragma once

typedef unsigned long sigset_t;

#define SIG_BLOCK 0
#define SIG_UNBLOCK 1
#define SIG_SETMASK 2

static inline int sigprocmask(int how, const sigset_t *set, sigset_t *oset)
{
	(void)how;
	(void)set;
	if (oset)
		*oset = 0;
	return 0;
}
static inline int sigfillset(sigset_t *set)
{
	*set = ~0UL;
	return 0;
}
