/* Formatted output into buffers, binary printf and formatted input. */
#pragma once

#include <cstdarg>
#include <cstddef>
#include <vorex/compiler.h>
#include <vorex/types.h>

#ifdef VOREX_HOST_TEST
#define vsnprintf vx_vsnprintf
#define snprintf vx_snprintf
#define vsprintf vx_vsprintf
#define sprintf vx_sprintf
#define vsscanf vx_vsscanf
#define sscanf vx_sscanf
#endif

/* A nested format for "%pV": printed in place by vsnprintf. */
struct va_format {
	const char *fmt;
	va_list *va;
};

extern "C" {
/* Would-be length of the full text; at most size bytes stored, NUL included. */
__printf(3, 0) int vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
__printf(3, 4) int snprintf(char *buf, size_t size, const char *fmt, ...);
/* Characters actually stored (without the NUL). */
__printf(3, 0) int vscnprintf(char *buf, size_t size, const char *fmt, va_list args);
__printf(3, 4) int scnprintf(char *buf, size_t size, const char *fmt, ...);
__printf(2, 0) int vsprintf(char *buf, const char *fmt, va_list args);
__printf(2, 3) int sprintf(char *buf, const char *fmt, ...);

__scanf(2, 0) int vsscanf(const char *buf, const char *fmt, va_list args);
__scanf(2, 3) int sscanf(const char *buf, const char *fmt, ...);

/* Deferred formatting: pack the arguments now, render them later. */
__printf(3, 0) int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args);
int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf);
__printf(3, 4) int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...);
}

/* Decimal digits of num right-aligned in width; no NUL; 0 if it does not fit. */
int num_to_str(char *buf, int size, unsigned long long num, unsigned int width);

/* Pointer hashing state shared with the rest of the kernel. */
extern bool no_hash_pointers;
extern int kptr_restrict;
/* The hashed form of a pointer as plain "%p" prints it; -EBUSY before the key. */
int ptr_to_hashval(const void *ptr, unsigned long *hashval_out);

/* Boot options: "hash_pointers=", "no_hash_pointers", "debug_boot_weak_hash". */
int hash_pointers_mode_parse(char *str);
int no_hash_pointers_enable(char *str);
int debug_boot_weak_hash_enable(char *str);
/* Settles the "%p" mode once the allocator knows whether it debugs slabs. */
void hash_pointers_finalize(bool slub_debug);
/* Arranges for the pointer-hash key to be filled once random bytes are ready. */
int vsprintf_init_hashval(void);
