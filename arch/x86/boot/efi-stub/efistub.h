// The EFI stub's internal interface: stub-wide state, options, console
// output, memory services and the firmware data it collects.
#pragma once

#ifndef VOREX_HOST_TEST
// Everything stays local to the boot image: references are PC-relative.
#pragma GCC visibility push(hidden)
#endif

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include <uapi/asm/bootparam.h>

#include "efi.h"

// Writable stub state. The firmware's PE loader zero-fills it; the hand-over
// entry clears it itself.
struct efistub_state {
	efi_system_table_t *stub_system_table;	// received at entry
	efi_loaded_image_t *loaded_image_record;
	efi_dxe_services_table_t *efi_dxe_services;
	efi_memory_attribute_protocol_t *efi_memory_attribute;
	void *trampoline;		// two pages below 4 GiB for the paging-depth switch
	struct boot_params *boot_params;
	struct setup_data *e820ext;	// extension block for E820 entries beyond 128
	uint32_t e820ext_size;
	bool warned_load_option_quirk;
	// Set once ExitBootServices has been called: from then on no boot
	// service (console output, Exit) may be used.
	bool exit_boot_called;
};
extern efistub_state efistub;

enum efifb_request_kind : int { EFIFB_NONE, EFIFB_MODE, EFIFB_RES, EFIFB_AUTO, EFIFB_LIST };

struct efifb_request {
	efifb_request_kind kind;
	uint32_t mode;
	uint32_t width, height;
	int format;			// 0 RGB, 1 BGR, -1 any
	uint32_t depth;			// 0 any
};

struct stub_options {
	int log_level;
	bool skip_initrd;
	bool no_5lvl;
	int mem_encrypt;
	bool no_chunk;
	bool disable_pci_dma;
	efifb_request gfx;
};
extern stub_options stub_opts;
// Defaults for a fresh boot (log level 5, everything else off).
void stub_options_reset();

inline efi_boot_services_t *efi_bs() { return efistub.stub_system_table->boottime; }
inline efi_runtime_services_t *efi_rt() { return efistub.stub_system_table->runtime; }

// Console output.
#define STUB_SOH "\001"
#define STUB_ERR STUB_SOH "3"
#define STUB_WARNING STUB_SOH "4"
#define STUB_INFO STUB_SOH "6"
// printf-like; "%ls" takes a UTF-16 string.
int stub_printk(const char *fmt, ...);
#define efi_err(fmt, ...) stub_printk(STUB_ERR "ERROR: " fmt, ##__VA_ARGS__)
#define efi_warn(fmt, ...) stub_printk(STUB_WARNING "WARNING: " fmt, ##__VA_ARGS__)
#define efi_info(fmt, ...) stub_printk(STUB_INFO fmt, ##__VA_ARGS__)
void stub_puts(const char *text);
int stub_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
int stub_snprintf(char *buf, size_t size, const char *fmt, ...);

// Memory map and allocation.
struct firmware_memmap {
	uint64_t size_bytes;
	uint64_t descriptor_size;
	uint64_t descriptor_version;
	uint64_t key;
	uint64_t capacity;
	efi_memory_desc_t map[];
};
static_assert(sizeof(firmware_memmap) == 40);

inline efi_memory_desc_t *memmap_desc(firmware_memmap *m, uint64_t i)
{
	return reinterpret_cast<efi_memory_desc_t *>(reinterpret_cast<uint8_t *>(m->map) + i * m->descriptor_size);
}

constexpr uint64_t EFI_ALLOC_NO_LIMIT = ~0ull;

efi_status_t get_firmware_memory_map(firmware_memmap **map, bool install_table);
efi_status_t efi_alloc_below(uint64_t size, uint64_t *address, uint64_t max);
void efi_free_pages_range(uint64_t size, uint64_t address);
efi_status_t efi_slot_alloc(uint64_t size, uint64_t align, uint64_t *address, uint64_t seed,
			    uint32_t memory_type, uint64_t minimum, uint64_t maximum);
void *lookup_config_table(const efi_guid_t &guid);
void *efi_locate_protocol(const efi_guid_t &guid);

typedef efi_status_t (*exit_boot_callback)(firmware_memmap *map, void *context);
efi_status_t leave_boot_services(efi_handle_t image_handle, void *context, exit_boot_callback callback);
efi_status_t exit_boot(struct boot_params *bp, efi_handle_t image_handle);
efi_status_t build_e820_table(struct boot_params *bp, struct setup_data *ext, uint32_t ext_size);
uint32_t efi_to_e820_type(uint32_t efi_type); // 0: not described

// Command line, options and RAM disk.
void efi_apply_loadoptions_quirk(const void **options, uint32_t *size);
char *convert_load_options(efi_loaded_image_t *image);
efi_status_t parse_stub_options(const char *cmdline);
efi_status_t load_ram_disk(efi_loaded_image_t *image, uint64_t preferred_limit, uint64_t hard_limit,
			   vorex_efi_initrd **record);
efi_status_t load_files_from_option(efi_loaded_image_t *image, uint64_t preferred_limit, uint64_t hard_limit,
				    uint64_t *load_addr, uint64_t *load_size);
efi_status_t wait_for_key_or_timeout(uint64_t usec, efi_input_key_t *key);

// Firmware data.
enum efi_secureboot_mode : uint8_t {
	efi_secureboot_mode_unset = 0,
	efi_secureboot_mode_unknown = 1,
	efi_secureboot_mode_disabled = 2,
	efi_secureboot_mode_enabled = 3,
};

enum efistub_event : int { EFISTUB_EVT_INITRD = 0, EFISTUB_EVT_LOAD_OPTIONS = 1 };

void parse_efifb_option(const char *text);
efi_status_t setup_graphics_output(struct screen_info *si);
void collect_random_seed();
void copy_tpm_event_log();
efi_status_t measure_into_tpm(uint64_t address, uint64_t size, efistub_event event);
efi_secureboot_mode query_secure_boot();
void request_memory_overwrite();
void save_pci_option_roms(struct boot_params *bp);
void disable_bridge_bus_mastering();
void save_apple_properties(struct boot_params *bp);
void apple_set_os();
const efi_smbios_record_t *find_smbios_record(uint8_t type);
const char *smbios_string(const efi_smbios_record_t *record, uint8_t offset);
efi_status_t make_range_executable(uint64_t start, uint64_t size);
efi_status_t install_unaccepted_bitmap(uint64_t count, firmware_memmap *map);
void record_unaccepted_range(uint64_t start, uint64_t end);
void setup_data_append(struct boot_params *bp, struct setup_data *sd);

// Stub library helpers (freestanding: no C library underneath).
size_t stub_strlen(const char *s);
bool stub_streq(const char *a, const char *b);
bool stub_strstarts(const char *s, const char *prefix);
void stub_memzero(void *p, size_t n);
void stub_memcpy(void *d, const void *s, size_t n);
bool stub_memeq(const void *a, const void *b, size_t n);

// Start of the unpacked kernel image (ELF and program headers): checks what
// unpacking would otherwise stop on without a word on the firmware console.
efi_status_t check_kernel_head(const uint8_t *head, size_t len);
// Ends the boot: with boot services still there, the error line and Exit;
// after ExitBootServices, a message on the boot image's own early console.
[[noreturn]] void stub_fail(efi_handle_t handle, efi_status_t status);
[[noreturn]] void efi_exit(efi_handle_t handle, efi_status_t status);

// Services of the decompressor the stub calls; provided by the boot image.
extern "C" {
// The unaccepted-memory table in use, one pointer for the stub and the
// decompressor.
extern efi_unaccepted_memory *unaccepted_table;
void accept_memory_range(unsigned long long start, unsigned long long end);
void init_default_io_ops(void);
void init_serial_console(void);
[[noreturn]] void boot_error(const char *m);
}
