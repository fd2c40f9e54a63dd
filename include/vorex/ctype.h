/* Character classes of the kernel's table and the shared hex digit strings. */
#pragma once

#include <vorex/compiler.h>

#define _U 0x01  /* upper */
#define _L 0x02  /* lower */
#define _D 0x04  /* digit */
#define _C 0x08  /* control */
#define _P 0x10  /* punctuation */
#define _S 0x20  /* white space (space/lf/tab) */
#define _X 0x40  /* hex letter */
#define _SP 0x80 /* hard space (0x20, 0xa0) */

#ifdef VOREX_HOST_TEST
#define isalnum vx_isalnum
#define isalpha vx_isalpha
#define iscntrl vx_iscntrl
#define isdigit vx_isdigit
#define isgraph vx_isgraph
#define islower vx_islower
#define isprint vx_isprint
#define ispunct vx_ispunct
#define isspace vx_isspace
#define isupper vx_isupper
#define isxdigit vx_isxdigit
#define isascii vx_isascii
#define toascii vx_toascii
#define tolower vx_tolower
#define toupper vx_toupper
#endif

extern "C" {
/* The class table, one copy shared by every image that includes this header. */
inline constexpr unsigned char _ctype[256] = {
	_C, _C, _C, _C, _C, _C, _C, _C,                         /* 0-7 */
	_C, _C | _S, _C | _S, _C | _S, _C | _S, _C | _S, _C, _C, /* 8-15 */
	_C, _C, _C, _C, _C, _C, _C, _C,                         /* 16-23 */
	_C, _C, _C, _C, _C, _C, _C, _C,                         /* 24-31 */
	_S | _SP, _P, _P, _P, _P, _P, _P, _P,                   /* 32-39 */
	_P, _P, _P, _P, _P, _P, _P, _P,                         /* 40-47 */
	_D, _D, _D, _D, _D, _D, _D, _D,                         /* 48-55 */
	_D, _D, _P, _P, _P, _P, _P, _P,                         /* 56-63 */
	_P, _U | _X, _U | _X, _U | _X, _U | _X, _U | _X, _U | _X, _U, /* 64-71 */
	_U, _U, _U, _U, _U, _U, _U, _U,                         /* 72-79 */
	_U, _U, _U, _U, _U, _U, _U, _U,                         /* 80-87 */
	_U, _U, _U, _P, _P, _P, _P, _P,                         /* 88-95 */
	_P, _L | _X, _L | _X, _L | _X, _L | _X, _L | _X, _L | _X, _L, /* 96-103 */
	_L, _L, _L, _L, _L, _L, _L, _L,                         /* 104-111 */
	_L, _L, _L, _L, _L, _L, _L, _L,                         /* 112-119 */
	_L, _L, _L, _P, _P, _P, _P, _C,                         /* 120-127 */
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,         /* 128-143 */
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,         /* 144-159 */
	_S | _SP, _P, _P, _P, _P, _P, _P, _P, _P, _P, _P, _P, _P, _P, _P, _P, /* 160-175 */
	_P, _P, _P, _P, _P, _P, _P, _P, _P, _P, _P, _P, _P, _P, _P, _P,       /* 176-191 */
	_U, _U, _U, _U, _U, _U, _U, _U, _U, _U, _U, _U, _U, _U, _U, _U,       /* 192-207 */
	_U, _U, _U, _U, _U, _U, _U, _P, _U, _U, _U, _U, _U, _U, _U, _L,       /* 208-223 */
	_L, _L, _L, _L, _L, _L, _L, _L, _L, _L, _L, _L, _L, _L, _L, _L,       /* 224-239 */
	_L, _L, _L, _L, _L, _L, _L, _P, _L, _L, _L, _L, _L, _L, _L, _L,       /* 240-255 */
};

/* "0123456789abcdef" and "0123456789ABCDEF". */
extern const char hex_asc[];
extern const char hex_asc_upper[];
}

static inline unsigned char __ismask(int c)
{
	return _ctype[static_cast<unsigned char>(c)];
}

static inline int isalnum(int c) { return (__ismask(c) & (_U | _L | _D)) != 0; }
static inline int isalpha(int c) { return (__ismask(c) & (_U | _L)) != 0; }
static inline int iscntrl(int c) { return (__ismask(c) & _C) != 0; }
static inline int isdigit(int c) { return unsigned(c) - '0' < 10; }
static inline int isgraph(int c) { return (__ismask(c) & (_P | _U | _L | _D)) != 0; }
static inline int islower(int c) { return (__ismask(c) & _L) != 0; }
static inline int isprint(int c) { return (__ismask(c) & (_P | _U | _L | _D | _SP)) != 0; }
static inline int ispunct(int c) { return (__ismask(c) & _P) != 0; }
static inline int isspace(int c) { return (__ismask(c) & _S) != 0; }
static inline int isupper(int c) { return (__ismask(c) & _U) != 0; }
static inline int isxdigit(int c) { return (__ismask(c) & (_D | _X)) != 0; }
static inline int isascii(int c) { return static_cast<unsigned char>(c) <= 0x7f; }
static inline int toascii(int c) { return static_cast<unsigned char>(c) & 0x7f; }
static inline int isodigit(int c) { return c >= '0' && c <= '7'; }

static inline unsigned char __tolower(unsigned char c)
{
	return isupper(c) ? c + 0x20 : c;
}

static inline unsigned char __toupper(unsigned char c)
{
	return islower(c) ? c - 0x20 : c;
}

static inline int tolower(int c) { return __tolower(static_cast<unsigned char>(c)); }
static inline int toupper(int c) { return __toupper(static_cast<unsigned char>(c)); }

/* Fast lowercase for letters and digits only (sets bit 5). */
static inline char _tolower(const char c) { return c | 0x20; }

static inline char hex_asc_lo(unsigned char x) { return hex_asc[x & 0x0f]; }
static inline char hex_asc_hi(unsigned char x) { return hex_asc[(x & 0xf0) >> 4]; }
static inline char hex_asc_upper_lo(unsigned char x) { return hex_asc_upper[x & 0x0f]; }
static inline char hex_asc_upper_hi(unsigned char x) { return hex_asc_upper[(x & 0xf0) >> 4]; }
