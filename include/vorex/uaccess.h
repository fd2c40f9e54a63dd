/* Access to user memory. */
#pragma once

#include <vorex/compiler.h>

#ifndef __user
#define __user
#endif

/*
 * Copies n bytes from user memory; returns the number of bytes not copied
 * (0 on success). Declared here for the parsers that take user buffers;
 * the fault-handling copy itself comes with the user-access primitives.
 */
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n) __must_check;

/* Copies n bytes to user memory; returns the number of bytes not copied (0 on success). */
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n) __must_check;

#include <vorex/sched.h>

/*
 * Page faults disabled for the current task: the fault path resolves
 * nothing and goes straight to the exception table. Nests.
 */
static __always_inline void pagefault_disabled_inc(void) { current->pagefault_disabled++; }
static __always_inline void pagefault_disabled_dec(void) { current->pagefault_disabled--; }

static __always_inline void pagefault_disable(void)
{
	pagefault_disabled_inc();
	barrier();
}

static __always_inline void pagefault_enable(void)
{
	barrier();
	pagefault_disabled_dec();
}

static __always_inline bool pagefault_disabled(void) { return current->pagefault_disabled != 0; }

extern "C" {
/* Non-faulting kernel copies: 0, -EFAULT, or -ERANGE for an address that must not be probed. */
long copy_from_kernel_nofault(void *dst, const void *src, size_t size);
long copy_to_kernel_nofault(void *dst, const void *src, size_t size);
/* Bytes copied including the NUL (count when cut), or -EFAULT / -ERANGE. */
long strncpy_from_kernel_nofault(char *dst, const void *unsafe_addr, long count);
/* Whether non-faulting reads may touch unsafe_src. */
bool copy_from_kernel_nofault_allowed(const void *unsafe_src, size_t size);
/* Warning for a copy longer than its kernel buffer. */
void __copy_overflow(int size, unsigned long count);
}

/* Copies from user memory without resolving page faults; returns the number
 * of bytes not copied. */
unsigned long copy_from_user_nmi(void *to, const void __user *from, unsigned long n);
