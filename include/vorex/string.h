/* String and byte-array routines. */
#pragma once

#include <cstddef>
#include <vorex/compiler.h>
#include <vorex/types.h>
#include <vorex/ctype.h>
#include <asm/string_64.h>

#ifdef VOREX_HOST_TEST
/* Host tests link a C library: our routines go by vx_ names there. */
#define strcpy vx_strcpy
#define stpcpy vx_stpcpy
#define strncpy vx_strncpy
#define strcat vx_strcat
#define strncat vx_strncat
#define strlcat vx_strlcat
#define strcmp vx_strcmp
#define strncmp vx_strncmp
#define strcasecmp vx_strcasecmp
#define strncasecmp vx_strncasecmp
#define strchr vx_strchr
#define strchrnul vx_strchrnul
#define strrchr vx_strrchr
#define strnchr vx_strnchr
#define strnchrnul vx_strnchrnul
#define strlen vx_strlen
#define strnlen vx_strnlen
#define strspn vx_strspn
#define strcspn vx_strcspn
#define strpbrk vx_strpbrk
#define strsep vx_strsep
#define strstr vx_strstr
#define strnstr vx_strnstr
#define memcmp vx_memcmp
#define bcmp vx_bcmp
#define memchr vx_memchr
#define memscan vx_memscan
#define memchr_inv vx_memchr_inv
#define sized_strscpy vx_sized_strscpy
#endif

extern "C" {
char *strcpy(char *dest, const char *src);
/* Copies src with its NUL; returns the position of the NUL in dest. */
char *stpcpy(char *__restrict__ dest, const char *__restrict__ src);
char *strncpy(char *dest, const char *src, size_t count);
/* Bounded copy, always NUL-terminated when count > 0; returns the copied
 * length or -E2BIG when src did not fit. */
ssize_t sized_strscpy(char *dest, const char *src, size_t count);
char *strcat(char *dest, const char *src);
char *strncat(char *dest, const char *src, size_t count);
size_t strlcat(char *dest, const char *src, size_t count);
int strcmp(const char *s1, const char *s2);
int strncmp(const char *s1, const char *s2, size_t count);
int strcasecmp(const char *s1, const char *s2);
int strncasecmp(const char *s1, const char *s2, size_t len);
char *strchr(const char *s, int c);
char *strchrnul(const char *s, int c);
char *strrchr(const char *s, int c);
char *strnchr(const char *s, size_t count, int c);
char *strnchrnul(const char *s, size_t count, int c);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t count);
size_t strspn(const char *s, const char *accept);
size_t strcspn(const char *s, const char *reject);
char *strpbrk(const char *cs, const char *ct);
char *strsep(char **s, const char *ct);
char *strstr(const char *s1, const char *s2);
char *strnstr(const char *s1, const char *s2, size_t len);
int memcmp(const void *a, const void *b, size_t count);
int bcmp(const void *a, const void *b, size_t count);
void *memchr(const void *s, int c, size_t n);
/* First c within size bytes, or addr + size; never NULL. */
void *memscan(void *addr, int c, size_t size);
/* First byte that differs from c, or NULL when all equal c. */
void *memchr_inv(const void *start, int c, size_t bytes);
}

/* strscpy(dest, src) for arrays, strscpy(dest, src, size) otherwise. */
template <size_t N>
static inline ssize_t strscpy(char (&dest)[N], const char *src)
{
	return sized_strscpy(dest, src, N);
}

static inline ssize_t strscpy(char *dest, const char *src, size_t count)
{
	return sized_strscpy(dest, src, count);
}
