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
