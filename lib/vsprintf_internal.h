/* Shared between the formatted-output engine and its pointer printers. */
#pragma once

#include <cstdarg>
#include <vorex/types.h>
#include <vorex/compiler.h>

/* Conversion flags; the values are used arithmetically (see number()). */
enum : u8 {
	NUM_SIGNED = 0x01,
	NUM_LEFT = 0x02,
	NUM_PLUS = 0x04,
	NUM_SPACE = 0x08,
	NUM_ZEROFILL = 0x10,
	NUM_LOWERCASE = 0x20,
	NUM_PREFIX = 0x40,
};

/* One decoded conversion; travels by value as a single 64-bit word. */
struct printf_spec {
	u8 flags;
	u8 base;
	s16 precision;
	s32 field_width;
} __packed;
static_assert(sizeof(printf_spec) == 8, "printf_spec is one 64-bit word");

#define FIELD_WIDTH_MAX ((1 << 23) - 1)
#define PRECISION_MAX ((1 << 15) - 1)

enum format_state : u8 {
	FORMAT_STATE_NONE = 0,
	FORMAT_STATE_NUM = 1,
	FORMAT_STATE_WIDTH = 2,
	FORMAT_STATE_PRECISION = 3,
	FORMAT_STATE_CHAR = 4,
	FORMAT_STATE_STR = 5,
	FORMAT_STATE_PTR = 6,
	FORMAT_STATE_PERCENT_CHAR = 7,
	FORMAT_STATE_INVALID = 8,
};

/* The decoder's cursor record. */
struct fmt {
	const char *str;
	u8 state;
	u8 size;
};

struct fmt format_decode(struct fmt fmt, struct printf_spec *spec);
char *number(char *buf, char *end, unsigned long long num, struct printf_spec spec);
char *string(char *buf, char *end, const char *s, struct printf_spec spec);
char *string_nocheck(char *buf, char *end, const char *s, struct printf_spec spec);
char *error_string(char *buf, char *end, const char *s, struct printf_spec spec);
char *widen_string(char *buf, int n, char *end, struct printf_spec spec);
char *special_hex_number(char *buf, char *end, unsigned long long num, int size);
char *put_dec(char *buf, unsigned long long n);
/* NULL when ptr may be dereferenced, else "(null)" or "(efault)". */
const char *check_pointer_msg(const void *ptr);
/* Prints the error text and returns true when ptr may not be dereferenced. */
bool check_pointer(char **buf, char *end, const void *ptr, struct printf_spec spec);
void set_field_width(struct printf_spec *spec, int width);
void set_precision(struct printf_spec *spec, int prec);

/* The "%p" family: fmt points just past the "p". */
char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct printf_spec spec);

/* Stores one byte if it lies inside the buffer; the cursor always advances. */
static inline char *put_char(char *buf, char *end, char c)
{
	if (buf < end)
		*buf = c;
	return buf + 1;
}

/* Key of the pointer hash; published once, after it is filled, by the flag. */
struct siphash_key_t;
extern struct siphash_key_t pointer_hash_key;
extern bool pointer_hash_key_ready;

/*
 * Caller context for "%pK" under kptr_restrict 1: whether the caller runs
 * in hard-interrupt, serving-soft-interrupt or NMI context, and whether
 * the current task may see raw addresses (syslog capability with its
 * effective ids equal to its real ones).
 */
bool kptr_in_irq_context(void);
bool kptr_may_see_raw(void);
