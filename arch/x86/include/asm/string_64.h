/* x86-64 block copy and fill primitives (assembly, arch/x86/lib/). */
#pragma once

#include <cstddef>

#ifdef VOREX_HOST_TEST
/* Host tests assemble the same routines under a vx_ prefix. */
#define memcpy vx_memcpy
#define __memcpy vx___memcpy
#define memmove vx_memmove
#define __memmove vx___memmove
#define memset vx_memset
#define __memset vx___memset
#define clear_page_orig vx_clear_page_orig
#define clear_page_rep vx_clear_page_rep
#define clear_page_erms vx_clear_page_erms
#define copy_page vx_copy_page
#define copy_mc_fragile vx_copy_mc_fragile
#define copy_mc_enhanced_fast_string vx_copy_mc_enhanced_fast_string
#define copy_mc_fragile_handle_tail vx_copy_mc_fragile_handle_tail
#endif

#ifndef __user
#define __user
#endif

extern "C" {
/* Copy n bytes between non-overlapping regions; returns dst. */
void *memcpy(void *dst, const void *src, size_t n);
void *__memcpy(void *dst, const void *src, size_t n);
/* Copy n bytes; the regions may overlap; returns dst. */
void *memmove(void *dst, const void *src, size_t n);
void *__memmove(void *dst, const void *src, size_t n);
/* Fill n bytes with the low byte of c; returns s. */
void *memset(void *s, int c, size_t n);
void *__memset(void *s, int c, size_t n);

/* Zero one 4096-byte page: plain stores, REP STOSQ, REP STOSB. */
void clear_page_orig(void *page);
void clear_page_rep(void *page);
void clear_page_erms(void *page);
/* Copy one 4096-byte page. */
void copy_page(void *to, void *from);

/*
 * Machine-check-safe copy engines: the number of bytes not copied (0 on
 * success) when a load hits poisoned memory or either side faults.
 */
unsigned long copy_mc_fragile(void *dst, const void *src, unsigned int len);
unsigned long copy_mc_enhanced_fast_string(void *dst, const void *src, unsigned int len);
unsigned long copy_mc_fragile_handle_tail(char *to, char *from, unsigned int len);
}

/* Copy from possibly poisoned memory; returns the bytes not copied. */
unsigned long copy_mc_to_kernel(void *dst, const void *src, unsigned int len);
unsigned long copy_mc_to_user(void __user *dst, const void *src, unsigned int len);
/* Make every machine-check-safe copy use the fragile engine. */
void enable_copy_mc_fragile(void);
