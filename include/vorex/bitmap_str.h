/* Bitmaps as text: hex masks ("ff,00000001") and range lists ("0-3,8,10-15:2/4"). */
#pragma once

#include <vorex/types.h>

#ifndef __user
#define __user
#endif

/* 0, -EINVAL (malformed) or -EOVERFLOW (too many digits, groups or bits). */
int bitmap_parse(const char *buf, unsigned int buflen, unsigned long *maskp, int nmaskbits);
int bitmap_parse_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits);
/* 0, -EINVAL, -ERANGE (beyond the bitmap) or -EOVERFLOW; earlier regions stay set on failure. */
int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits);
int bitmap_parselist_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp, int nmaskbits);

/* "%*pbl\n" or "%*pb\n" into the rest of the page holding buf; characters written. */
int bitmap_print_to_pagebuf(bool list, char *buf, const unsigned long *maskp, int nmaskbits);
/* The window [off, off + count) of the whole text (newline and NUL included); bytes copied or -ENOMEM. */
int bitmap_print_bitmask_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, loff_t off, size_t count);
int bitmap_print_list_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, loff_t off, size_t count);
