/*
 * Internal interface of the decompressor: console, heap, string library,
 * command-line lookup, identity maps, paging-depth switch, firmware tables.
 * The EFI stub links against the same objects and uses unpack_kernel_image,
 * the console and the string library.
 */
#pragma once

#include <stddef.h>
#include <uapi/asm/bootparam.h>
#include <asm/boot.h>

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef long long s64;

#ifdef VOREX_HOST_TEST
/* Host tests call our routines, not the C library's. */
#define memcpy boot_memcpy
#define memmove boot_memmove
#define memset boot_memset
#define memcmp boot_memcmp
#define strcmp boot_strcmp
#define strncmp boot_strncmp
#define strlen boot_strlen
#define strnlen boot_strnlen
#define strstr boot_strstr
#endif

extern "C" {

/* string.cpp */
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t max);
char *strstr(const char *hay, const char *needle);

/* Port access; replaced by hypercalls in a TDX guest. */
struct port_access_ops {
	u8 (*in_byte)(u16 port);
	void (*out_byte)(u8 v, u16 port);
	void (*out_word)(u16 v, u16 port);
};
extern struct port_access_ops pio_ops;
void init_default_io_ops(void);

/* misc.cpp: console */
extern struct boot_params *boot_params_ptr;
extern int serial_console_port;
void boot_putstr(const char *s);
void boot_putnum(unsigned long long v, int base, int min_digits);
void boot_puthex(unsigned long long v);
void boot_putdec(unsigned long long v);
void boot_warn(const char *m);
[[noreturn]] void boot_error(const char *m);
void serial_putchar(int ch);

/* serial.cpp */
void init_serial_console(void);

/* unpack.cpp: heap */
void *boot_malloc(long size);
void boot_free(void *p);
void boot_heap_init(unsigned long start, unsigned long size);

/* reloc.cpp: writes the absolute pointers of initialised data for the running address. */
void boot_relocate(void);

/* unpack.cpp: unpacking; misc.cpp: extract_kernel */
typedef void (*boot_error_cb)(const char *msg);
unsigned long unpack_kernel_image(u8 *output, unsigned long virt_addr, boot_error_cb error);
unsigned long extract_kernel(struct boot_params *bp, u8 *output);
extern const u8 input_data[];
extern const u32 input_len;
extern const u32 output_len;
extern const u32 kernel_total_size;

/* unpack.cpp: heap state; heap.cpp: the heap area. */
unsigned long boot_heap_current(void);
extern u8 boot_heap[];
extern const unsigned long boot_heap_size;

/* bootparam.cpp */
void sanitize_boot_params(struct boot_params *bp);

/* cmdline.cpp */
unsigned long boot_cmdline_address(const struct boot_params *bp);
int boot_cmdline_option_at(const char *cmdline, const char *option, char *buf, int bufsize);
int boot_cmdline_flag_at(const char *cmdline, const char *option);
int boot_cmdline_option(const char *option, char *buf, int bufsize);
int boot_cmdline_flag(const char *option);

/* ident_map.cpp */
struct x86_mapping_info {
	void *(*alloc_pgt_page)(void *context);
	void (*free_pgt_page)(void *page, void *context);
	void *context;
	unsigned long page_flag;
	unsigned long offset;
	bool direct_gbpages;
	unsigned long kernpg_flag;
};
struct alloc_pgt_data {
	u8 *pgt_buf;
	unsigned long pgt_buf_size;
	unsigned long pgt_buf_offset;
};
extern bool pgtable_l5_enabled;
extern unsigned int pgdir_shift;
extern unsigned int ptrs_per_p4d;
void *pgt_buf_alloc_page(void *context);
void kernel_ident_mapping_free(struct x86_mapping_info *info, u64 *top);
int kernel_ident_mapping_init(struct x86_mapping_info *info, u64 *top, unsigned long start,
			      unsigned long end);
void load_early_idt(void);
void install_fault_handlers(void);
void drop_early_idt(void);
void setup_identity_maps(struct boot_params *bp);
void add_identity_range(unsigned long start, unsigned long end);
extern unsigned long early_nmi_count;

/* pgtable.cpp */
extern unsigned long trampoline_32bit;
void switch_paging_levels(struct boot_params *bp, void *spare_page);
unsigned long pick_trampoline_address(void);
bool five_level_wanted(u32 max_leaf, u32 leaf7_ecx);
unsigned long find_trampoline_end(const struct boot_params *bp, unsigned long ebda_start,
				  unsigned long bios_start);

/* acpi.cpp */
enum efi_type { EFI_TYPE_NONE, EFI_TYPE_32, EFI_TYPE_64 };
enum efi_type efi_environment_kind(const struct boot_params *bp);
unsigned long efi_system_table_address(const struct boot_params *bp);
int efi_config_table_location(const struct boot_params *bp, unsigned long *addr, unsigned int *count);
unsigned long lookup_vendor_table(const struct boot_params *bp, unsigned long addr,
				  unsigned int count, const u8 guid[16]);
unsigned long find_rsdp_address(void);
unsigned long scan_rsdp(const u8 *start, unsigned long length);
bool find_unaccepted_table(void);
void accept_marked_memory(u64 start, u64 size);

/* tdx.cpp */
void detect_tdx_guest(void);
void accept_memory_range(u64 start, u64 end);
}

/* string.cpp: the kernel library's parsers, compiled with them, call these. */
unsigned long long simple_strtoull(const char *s, char **endp, unsigned int base);
long simple_strtol(const char *s, char **endp, unsigned int base);
