/*
 * Real-mode setup code: shared declarations. Built for 16-bit real mode
 * (g++ -m16) with regparm(3) calls; data lives in the setup segment (DS = SS =
 * CS), far memory is reached through FS and GS.
 */
#pragma once

#include <stddef.h>
#include <stdarg.h>
#include <uapi/asm/bootparam.h>
#include <asm/boot.h>

#ifdef VOREX_HOST_TEST
/* Host tests call the setup's routines, not the C library's. */
#define memcpy setup_memcpy
#define memset setup_memset
#define memcmp setup_memcmp
#define strlen setup_strlen
#define strnlen setup_strnlen
#define strncmp setup_strncmp
#define puts setup_puts
#define putchar setup_putchar
#define getchar setup_getchar
#endif

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef signed char s8;
typedef short s16;
typedef int s32;
typedef u16 addr_t;

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

extern struct setup_header hdr;
extern struct boot_params boot_params;

/* I/O ports */
static inline u8 inb(u16 port)
{
	u8 v;
	asm volatile("inb %1,%0" : "=a"(v) : "dN"(port));
	return v;
}
static inline void outb(u8 v, u16 port)
{
	asm volatile("outb %0,%1" : : "a"(v), "dN"(port));
}
static inline void outw(u16 v, u16 port)
{
	asm volatile("outw %0,%1" : : "a"(v), "dN"(port));
}
static inline void io_delay(void)
{
	const u16 DELAY_PORT = 0x80;
	outb(0, DELAY_PORT);
}

struct port_io_ops {
	u8 (*f_inb)(u16 port);
	void (*f_outb)(u8 v, u16 port);
	void (*f_outw)(u16 v, u16 port);
};
extern struct port_io_ops pio_ops;
void init_default_io_ops(void);

/* Segment access */
static inline u16 ds(void)
{
	u16 seg;
	asm("movw %%ds,%0" : "=rm"(seg));
	return seg;
}
static inline void set_fs(u16 seg)
{
	asm volatile("movw %0,%%fs" : : "rm"(seg));
}
static inline u16 fs(void)
{
	u16 seg;
	asm volatile("movw %%fs,%0" : "=rm"(seg));
	return seg;
}
static inline void set_gs(u16 seg)
{
	asm volatile("movw %0,%%gs" : : "rm"(seg));
}
static inline u8 rdfs8(addr_t addr)
{
	u8 v;
	asm volatile("movb %%fs:%1,%0" : "=q"(v) : "m"(*(u8 *)(size_t)addr));
	return v;
}
static inline u16 rdfs16(addr_t addr)
{
	u16 v;
	asm volatile("movw %%fs:%1,%0" : "=r"(v) : "m"(*(u16 *)(size_t)addr));
	return v;
}
static inline u32 rdfs32(addr_t addr)
{
	u32 v;
	asm volatile("movl %%fs:%1,%0" : "=r"(v) : "m"(*(u32 *)(size_t)addr));
	return v;
}
static inline void wrfs32(u32 v, addr_t addr)
{
	asm volatile("movl %1,%%fs:%0" : "+m"(*(u32 *)(size_t)addr) : "ri"(v));
}
static inline u8 rdgs8(addr_t addr)
{
	u8 v;
	asm volatile("movb %%gs:%1,%0" : "=q"(v) : "m"(*(u8 *)(size_t)addr));
	return v;
}
static inline u16 rdgs16(addr_t addr)
{
	u16 v;
	asm volatile("movw %%gs:%1,%0" : "=r"(v) : "m"(*(u16 *)(size_t)addr));
	return v;
}
static inline u32 rdgs32(addr_t addr)
{
	u32 v;
	asm volatile("movl %%gs:%1,%0" : "=r"(v) : "m"(*(u32 *)(size_t)addr));
	return v;
}
static inline void wrgs16(u16 v, addr_t addr)
{
	asm volatile("movw %1,%%gs:%0" : "+m"(*(u16 *)(size_t)addr) : "ri"(v));
}
static inline void wrgs32(u32 v, addr_t addr)
{
	asm volatile("movl %1,%%gs:%0" : "+m"(*(u32 *)(size_t)addr) : "ri"(v));
}

/* BIOS call register block, as INT n loads and stores it. */
struct bios_register_block {
	union {
		struct {
			u32 edi, esi, ebp, _esp, ebx, edx, ecx, eax;
			u32 _fsgs, _dses, eflags;
		};
		struct {
			u16 di, hdi, si, hsi, bp, hbp, _sp, _hsp;
			u16 bx, hbx, dx, hdx, cx, hcx, ax, hax;
			u16 gs, fs, es, ds, flags, hflags;
		};
		struct {
			u8 dil, dih, edi2, edi3, sil, sih, esi2, esi3;
			u8 bpl, bph, ebp2, ebp3, _spl, _sph, _esp2, _esp3;
			u8 bl, bh, ebx2, ebx3, dl, dh, edx2, edx3;
			u8 cl, ch, ecx2, ecx3, al, ah, eax2, eax3;
		};
	};
};
static_assert(sizeof(struct bios_register_block) == 44);
#define X86_EFLAGS_CF 0x0001
#define X86_EFLAGS_ZF 0x0040

extern "C" {
void call_bios_interrupt(u8 int_no, const struct bios_register_block *ireg, struct bios_register_block *oreg);
[[noreturn]] void protected_mode_jump(u32 entrypoint, u32 bootparams);
}
void initregs(struct bios_register_block *regs);

/* string.cpp */
extern "C" {
void *memcpy(void *d, const void *s, size_t n);
void *memset(void *d, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t max);
int strncmp(const char *a, const char *b, size_t n);
}
unsigned long long simple_strtoull(const char *s, const char **endp, unsigned base);

/* printf.cpp */
int setup_sprintf(char *buf, const char *fmt, ...);
int setup_vsprintf(char *buf, const char *fmt, va_list args);
int setup_printf(const char *fmt, ...);

/* tty.cpp */
extern int early_serial_base;
extern "C" void puts(const char *s);
void putchar(int ch);
int getchar(void);
void kbd_flush(void);
int getchar_timeout(void);
void init_serial_console(void);

/* cmdline.cpp */
int cmdline_find_option(const char *option, char *buf, int bufsize);
int cmdline_find_option_bool(const char *option);

/* heap */
extern char _end[];
extern char *HEAP;
extern char *setup_heap_end;
#define RESET_HEAP() ((void *)(HEAP = _end))
static inline char *__get_heap(size_t s, size_t a, size_t n)
{
	char *tmp;

	HEAP = (char *)(((size_t)HEAP + (a - 1)) & ~(a - 1));
	tmp = HEAP;
	HEAP += s * n;
	return tmp;
}
#define GET_HEAP(type, n) ((type *)__get_heap(sizeof(type), alignof(type), (n)))
static inline bool heap_free(size_t n)
{
	return (int)(setup_heap_end - HEAP) >= (int)n;
}

/* cpucheck.cpp */
int check_cpu(int *cpu_level_ptr, int *req_level_ptr, u32 **err_flags_ptr);
int validate_cpu(void);
int setup_cpu_level(void);

/* memory.cpp, a20.cpp, pm.cpp, video*.cpp */
void detect_memory(void);
int enable_a20(void);
[[noreturn]] void go_to_protected_mode(void);
void set_video(void);
[[noreturn]] void die(void);
