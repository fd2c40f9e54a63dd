/* Text helpers above the string routines: sizes, escaping, trimming, keyword matching, name arrays. */
#pragma once

#include <vorex/gfp.h>
#include <vorex/types.h>

struct device;
struct file;
struct task_struct;

enum string_size_units : unsigned int {
	STRING_UNITS_10 = 0,		      /* powers of 1000: k, M, G ... */
	STRING_UNITS_2 = 1,		      /* powers of 1024: Ki, Mi, Gi ... */
	STRING_UNITS_MASK = 1,
	STRING_UNITS_NO_SPACE = 0x40000000u,  /* no blank between number and unit */
	STRING_UNITS_NO_BYTES = 0x80000000u,  /* no trailing "B" */
};

static inline constexpr string_size_units operator|(string_size_units a, string_size_units b)
{
	return static_cast<string_size_units>(static_cast<unsigned int>(a) | static_cast<unsigned int>(b));
}

int string_get_size(u64 size, u64 blk_size, enum string_size_units units, char *buf, int len);

/* Escape classes of string_escape_mem. */
#define ESCF_SPACE 0x01
#define ESCF_SPECIAL 0x02
#define ESCF_NUL 0x04
#define ESCF_OCTAL 0x08
#define ESCF_ANY (ESCF_SPACE | ESCF_OCTAL | ESCF_SPECIAL | ESCF_NUL)
#define ESCF_NONPRINT 0x10
#define ESCF_ANY_NP (ESCF_ANY | ESCF_NONPRINT)
#define ESCF_HEX 0x20
#define ESCF_NONASCII 0x40
#define ESCF_NONASCII_NONPRINT 0x80
#define ESCF_APPEND 0x100

/* Unescape classes of string_unescape. */
#define UNESCF_SPACE 0x1
#define UNESCF_OCTAL 0x2
#define UNESCF_HEX 0x4
#define UNESCF_SPECIAL 0x8
#define UNESCF_ANY (UNESCF_SPACE | UNESCF_OCTAL | UNESCF_HEX | UNESCF_SPECIAL)

/* The length the whole escaped text needs; at most osz bytes stored, no NUL. */
int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags, const char *only);
/* Characters written, not counting the NUL that is always appended; size 0 = unlimited. */
int string_unescape(char *src, char *dst, size_t size, unsigned int flags);

char *kstrdup_quotable(const char *src, gfp_t gfp);
char *kstrdup_quotable_cmdline(struct task_struct *task, gfp_t gfp);
char *kstrdup_quotable_file(struct file *file, gfp_t gfp);
char *kstrdup_and_replace(const char *src, char old, char new_, gfp_t gfp);

char *strreplace(char *str, char old, char new_);
char *skip_spaces(const char *str) __must_check;
char *strim(char *s);

bool sysfs_streq(const char *s1, const char *s2);
int __sysfs_match_string(const char *const *array, size_t n, const char *str);
int match_string(const char *const *array, size_t n, const char *string);

void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad);

char **kasprintf_strarray(gfp_t gfp, const char *prefix, size_t n);
char **devm_kasprintf_strarray(struct device *dev, const char *prefix, size_t n);
void kfree_strarray(char **array, size_t n);
/* Release routine of the device-managed array. */
void devm_kfree_strarray(struct device *dev, void *res);

/* Run-time reports of the string-bounds hardening. */
#define FORTIFY_REASON(func, write) ((u8)(((func) << 1) | ((write) ? 1 : 0)))
enum fortify_func : u8 {
	FORTIFY_FUNC_strncpy,
	FORTIFY_FUNC_strnlen,
	FORTIFY_FUNC_strlen,
	FORTIFY_FUNC_strscpy,
	FORTIFY_FUNC_strlcat,
	FORTIFY_FUNC_strcat,
	FORTIFY_FUNC_strncat,
	FORTIFY_FUNC_memset,
	FORTIFY_FUNC_memcpy,
	FORTIFY_FUNC_memmove,
	FORTIFY_FUNC_memscan,
	FORTIFY_FUNC_memcmp,
	FORTIFY_FUNC_memchr,
	FORTIFY_FUNC_memchr_inv,
	FORTIFY_FUNC_kmemdup,
	FORTIFY_FUNC_strcpy,
};
void __fortify_report(u8 reason, size_t avail, size_t size);
__noreturn void __fortify_panic(u8 reason, size_t avail, size_t size);
void __read_overflow2_field(size_t avail, size_t wanted);
void __write_overflow_field(size_t avail, size_t wanted);
