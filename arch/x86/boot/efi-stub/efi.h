// UEFI firmware interface as the boot image's EFI stub uses it: status codes,
// GUIDs, the system table, boot and runtime services and the protocols the
// stub calls. Every firmware call goes through these tables with the
// Microsoft x64 calling convention.
#pragma once

#include <cstddef>
#include <cstdint>

#define __efiapi __attribute__((ms_abi))

typedef uint64_t efi_status_t;
typedef void *efi_handle_t;
typedef void *efi_event_t;
typedef char16_t efi_char16_t;
typedef uint64_t efi_physical_addr_t;
typedef uint8_t efi_bool_t;

constexpr efi_status_t EFI_ERROR_BIT = 1ull << 63;
constexpr efi_status_t efi_error(uint64_t n) { return EFI_ERROR_BIT | n; }
constexpr bool EFI_ERROR(efi_status_t s) { return (s & EFI_ERROR_BIT) != 0; }

constexpr efi_status_t EFI_SUCCESS = 0;
constexpr efi_status_t EFI_LOAD_ERROR = efi_error(1);
constexpr efi_status_t EFI_INVALID_PARAMETER = efi_error(2);
constexpr efi_status_t EFI_UNSUPPORTED = efi_error(3);
constexpr efi_status_t EFI_BAD_BUFFER_SIZE = efi_error(4);
constexpr efi_status_t EFI_BUFFER_TOO_SMALL = efi_error(5);
constexpr efi_status_t EFI_NOT_READY = efi_error(6);
constexpr efi_status_t EFI_DEVICE_ERROR = efi_error(7);
constexpr efi_status_t EFI_WRITE_PROTECTED = efi_error(8);
constexpr efi_status_t EFI_OUT_OF_RESOURCES = efi_error(9);
constexpr efi_status_t EFI_NOT_FOUND = efi_error(14);
constexpr efi_status_t EFI_TIMEOUT = efi_error(18);
constexpr efi_status_t EFI_ABORTED = efi_error(21);
constexpr efi_status_t EFI_SECURITY_VIOLATION = efi_error(26);

struct efi_guid_t {
	uint8_t b[16];
};
static_assert(sizeof(efi_guid_t) == 16);

// A GUID from its textual groups: a-b-c-d0d1-d2..d7, stored little-endian
// for the first three groups as the firmware does.
constexpr efi_guid_t EFI_GUID(uint32_t a, uint16_t b, uint16_t c, uint8_t d0, uint8_t d1,
			      uint8_t d2, uint8_t d3, uint8_t d4, uint8_t d5, uint8_t d6, uint8_t d7)
{
	return efi_guid_t{{uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24),
			   uint8_t(b), uint8_t(b >> 8), uint8_t(c), uint8_t(c >> 8),
			   d0, d1, d2, d3, d4, d5, d6, d7}};
}

inline bool efi_guidcmp(const efi_guid_t &x, const efi_guid_t &y)
{
	for (int i = 0; i < 16; i++)
		if (x.b[i] != y.b[i])
			return true;
	return false;
}

#define EFI_LOADED_IMAGE_PROTOCOL_GUID EFI_GUID(0x5b1b31a1, 0x9562, 0x11d2, 0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b)
#define EFI_DXE_SERVICES_TABLE_GUID EFI_GUID(0x05ad34ba, 0x6f02, 0x4214, 0x95, 0x2e, 0x4d, 0xa0, 0x39, 0x8e, 0x2b, 0xb9)
#define EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID EFI_GUID(0xf4560cf6, 0x40ec, 0x4b4a, 0xa1, 0x92, 0xbf, 0x1d, 0x57, 0xd0, 0xb1, 0x89)
#define EFI_MEMORY_ACCEPTANCE_PROTOCOL_GUID EFI_GUID(0xc5a010fe, 0x38a7, 0x4531, 0x8a, 0x4a, 0x05, 0x00, 0xd2, 0xfd, 0x16, 0x49)
#define VOREX_EFI_MEMMAP_TABLE_GUID EFI_GUID(0x800f683f, 0xd08b, 0x423a, 0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4)
#define VOREX_EFI_INITRD_MEDIA_GUID EFI_GUID(0x5568e427, 0x68fc, 0x4f3d, 0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68)
#define EFI_LOAD_FILE2_PROTOCOL_GUID EFI_GUID(0x4006c0c1, 0xfcb3, 0x403e, 0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d)
#define EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID EFI_GUID(0x05c99a21, 0xc70f, 0x4ad2, 0x8a, 0x5f, 0x35, 0xdf, 0x33, 0x43, 0xf5, 0x1e)
#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID EFI_GUID(0x964e5b22, 0x6459, 0x11d2, 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b)
#define EFI_FILE_INFO_ID EFI_GUID(0x09576e92, 0x6d3f, 0x11d2, 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b)
#define EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID EFI_GUID(0x9042a9de, 0x23dc, 0x4a38, 0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a)
#define EFI_CONSOLE_OUT_DEVICE_GUID EFI_GUID(0xd3b36f2c, 0xd551, 0x11d4, 0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d)
#define EFI_RNG_PROTOCOL_GUID EFI_GUID(0x3152bca5, 0xeade, 0x433d, 0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44)
#define EFI_RNG_ALGORITHM_RAW EFI_GUID(0xe43176d7, 0xb6e8, 0x4827, 0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61)
#define VOREX_EFI_RANDOM_SEED_GUID EFI_GUID(0x1ce1e5bc, 0x7ceb, 0x42f2, 0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b)
#define VOREX_EFI_TPM_LOG_GUID EFI_GUID(0xb7799cb0, 0xeca2, 0x4943, 0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa)
#define EFI_TCG2_PROTOCOL_GUID EFI_GUID(0x607f766c, 0x7455, 0x42be, 0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f)
#define EFI_TCG2_FINAL_EVENTS_TABLE_GUID EFI_GUID(0x1e2ed096, 0x30e2, 0x4254, 0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25)
#define EFI_CC_MEASUREMENT_PROTOCOL_GUID EFI_GUID(0x96751a3d, 0x72f4, 0x41a6, 0xa7, 0x94, 0xed, 0x5d, 0x0e, 0x67, 0xae, 0x6b)
#define EFI_CC_FINAL_EVENTS_TABLE_GUID EFI_GUID(0xdd4a4648, 0x2de7, 0x4665, 0x96, 0x4d, 0x21, 0xd9, 0xef, 0x5f, 0xb4, 0x46)
#define EFI_GLOBAL_VARIABLE_GUID EFI_GUID(0x8be4df61, 0x93ca, 0x11d2, 0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c)
#define EFI_SHIM_LOCK_GUID EFI_GUID(0x605dab50, 0xe046, 0x4300, 0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23)
#define MEMORY_ONLY_RESET_CONTROL_GUID EFI_GUID(0xe20939be, 0x32d4, 0x41be, 0xa1, 0x50, 0x89, 0x7f, 0x85, 0xd4, 0x98, 0x29)
#define EFI_PCI_IO_PROTOCOL_GUID EFI_GUID(0x4cf5b200, 0x68b8, 0x4ca5, 0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a)
#define APPLE_PROPERTIES_PROTOCOL_GUID EFI_GUID(0x91bd12fe, 0xf6c3, 0x44fb, 0xa5, 0xb7, 0x51, 0x22, 0xab, 0x30, 0x3a, 0xe0)
#define APPLE_SET_OS_PROTOCOL_GUID EFI_GUID(0xc5c5da95, 0x7d5c, 0x45e6, 0xb2, 0xf1, 0x3f, 0xd5, 0x2b, 0xb1, 0x00, 0x77)
#define EFI_SMBIOS_PROTOCOL_GUID EFI_GUID(0x03583ff6, 0xcb36, 0x4940, 0x94, 0x7e, 0xb9, 0xb3, 0x9f, 0x4a, 0xfa, 0xf7)
#define VOREX_EFI_UNACCEPTED_TABLE_GUID EFI_GUID(0xd5d1de3c, 0x105c, 0x44f9, 0x9e, 0xa9, 0xbc, 0xef, 0x98, 0x12, 0x00, 0x31)

constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull; // "IBI SYST"
constexpr uint64_t EFI_DXE_SERVICES_TABLE_SIGNATURE = 0x565245535f455844ull; // "DXE_SERV"

// Memory types.
enum : uint32_t {
	EfiReservedMemoryType = 0,
	EfiLoaderCode = 1,
	EfiLoaderData = 2,
	EfiBootServicesCode = 3,
	EfiBootServicesData = 4,
	EfiRuntimeServicesCode = 5,
	EfiRuntimeServicesData = 6,
	EfiConventionalMemory = 7,
	EfiUnusableMemory = 8,
	EfiACPIReclaimMemory = 9,
	EfiACPIMemoryNVS = 10,
	EfiMemoryMappedIO = 11,
	EfiMemoryMappedIOPortSpace = 12,
	EfiPalCode = 13,
	EfiPersistentMemory = 14,
	EfiUnacceptedMemoryType = 15,
};

// AllocatePages kinds.
enum : uint32_t { EFI_ALLOCATE_ANY_PAGES = 0, EFI_ALLOCATE_MAX_ADDRESS = 1, EFI_ALLOCATE_ADDRESS = 2 };

constexpr uint64_t EFI_MEMORY_WB = 0x8;
constexpr uint64_t EFI_MEMORY_XP = 0x4000;
constexpr uint64_t EFI_MEMORY_MORE_RELIABLE = 0x10000;
constexpr uint64_t EFI_MEMORY_RO = 0x20000;
constexpr uint64_t EFI_MEMORY_HOT_PLUGGABLE = 0x100000;

constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x1;
constexpr uint32_t EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
constexpr uint32_t EFI_VARIABLE_RUNTIME_ACCESS = 0x4;

constexpr uint32_t EFI_PAGE_SHIFT = 12;
constexpr uint64_t EFI_PAGE_SIZE = 1ull << EFI_PAGE_SHIFT;

struct efi_memory_desc_t {
	uint32_t type;
	uint32_t pad;
	uint64_t phys_addr;
	uint64_t virt_addr;
	uint64_t num_pages;
	uint64_t attribute;
};
static_assert(sizeof(efi_memory_desc_t) == 40);

struct efi_table_hdr_t {
	uint64_t signature;
	uint32_t revision;
	uint32_t headersize;
	uint32_t crc32;
	uint32_t reserved;
};

struct efi_config_table_t {
	efi_guid_t guid;
	void *table;
};
static_assert(sizeof(efi_config_table_t) == 24);

struct efi_input_key_t {
	uint16_t scan_code;
	efi_char16_t unicode_char;
};

struct efi_simple_text_input_protocol_t {
	efi_status_t(__efiapi *reset)(efi_simple_text_input_protocol_t *, efi_bool_t);
	efi_status_t(__efiapi *read_keystroke)(efi_simple_text_input_protocol_t *, efi_input_key_t *);
	efi_event_t wait_for_key;
};

struct efi_simple_text_output_protocol_t {
	void *reset;
	efi_status_t(__efiapi *output_string)(efi_simple_text_output_protocol_t *, const efi_char16_t *);
	void *test_string;
};

struct efi_device_path_protocol_t {
	uint8_t type;
	uint8_t sub_type;
	uint16_t length;
} __attribute__((packed));

constexpr uint8_t EFI_DEV_MEDIA = 4;
constexpr uint8_t EFI_DEV_MEDIA_VENDOR = 3;
constexpr uint8_t EFI_DEV_MEDIA_FILE_PATH = 4;
constexpr uint8_t EFI_DEV_END_PATH = 0x7f;
constexpr uint8_t EFI_DEV_END_ENTIRE = 0xff;

struct efi_system_table_t;

struct efi_loaded_image_t {
	uint32_t revision;
	efi_handle_t parent_handle;
	efi_system_table_t *system_table;
	efi_handle_t device_handle;
	efi_device_path_protocol_t *file_path;
	void *reserved;
	uint32_t load_options_size;
	void *load_options;
	void *image_base;
	uint64_t image_size;
	uint32_t image_code_type;
	uint32_t image_data_type;
	void *unload;
};

struct efi_boot_services_t {
	efi_table_hdr_t hdr;
	void *raise_tpl;
	void *restore_tpl;
	efi_status_t(__efiapi *allocate_pages)(uint32_t, uint32_t, uint64_t, efi_physical_addr_t *);
	efi_status_t(__efiapi *free_pages)(efi_physical_addr_t, uint64_t);
	efi_status_t(__efiapi *get_memory_map)(uint64_t *, efi_memory_desc_t *, uint64_t *, uint64_t *, uint32_t *);
	efi_status_t(__efiapi *allocate_pool)(uint32_t, uint64_t, void **);
	efi_status_t(__efiapi *free_pool)(void *);
	efi_status_t(__efiapi *create_event)(uint32_t, uint64_t, void *, void *, efi_event_t *);
	efi_status_t(__efiapi *set_timer)(efi_event_t, uint32_t, uint64_t);
	efi_status_t(__efiapi *wait_for_event)(uint64_t, efi_event_t *, uint64_t *);
	void *signal_event;
	efi_status_t(__efiapi *close_event)(efi_event_t);
	void *check_event;
	void *install_protocol_interface;
	void *reinstall_protocol_interface;
	void *uninstall_protocol_interface;
	efi_status_t(__efiapi *handle_protocol)(efi_handle_t, const efi_guid_t *, void **);
	void *reserved;
	void *register_protocol_notify;
	void *locate_handle;
	efi_status_t(__efiapi *locate_device_path)(const efi_guid_t *, efi_device_path_protocol_t **, efi_handle_t *);
	efi_status_t(__efiapi *install_configuration_table)(const efi_guid_t *, void *);
	void *load_image;
	void *start_image;
	efi_status_t(__efiapi *exit)(efi_handle_t, efi_status_t, uint64_t, efi_char16_t *);
	void *unload_image;
	efi_status_t(__efiapi *exit_boot_services)(efi_handle_t, uint64_t);
	void *get_next_monotonic_count;
	efi_status_t(__efiapi *stall)(uint64_t);
	void *set_watchdog_timer;
	void *connect_controller;
	efi_status_t(__efiapi *disconnect_controller)(efi_handle_t, efi_handle_t, efi_handle_t);
	void *open_protocol;
	void *close_protocol;
	void *open_protocol_information;
	void *protocols_per_handle;
	efi_status_t(__efiapi *locate_handle_buffer)(uint32_t, const efi_guid_t *, void *, uint64_t *, efi_handle_t **);
	efi_status_t(__efiapi *locate_protocol)(const efi_guid_t *, void *, void **);
	void *install_multiple_protocol_interfaces;
	void *uninstall_multiple_protocol_interfaces;
	void *calculate_crc32;
	void *copy_mem;
	void *set_mem;
	void *create_event_ex;
};
static_assert(offsetof(efi_boot_services_t, exit_boot_services) == 0xe8);
static_assert(offsetof(efi_boot_services_t, locate_protocol) == 0x140);

constexpr uint32_t EFI_LOCATE_BY_PROTOCOL = 2;
constexpr uint32_t EFI_EVT_TIMER = 0x80000000;
constexpr uint32_t EFI_TIMER_RELATIVE = 2;

struct efi_runtime_services_t {
	efi_table_hdr_t hdr;
	void *get_time;
	void *set_time;
	void *get_wakeup_time;
	void *set_wakeup_time;
	void *set_virtual_address_map;
	void *convert_pointer;
	efi_status_t(__efiapi *get_variable)(const efi_char16_t *, const efi_guid_t *, uint32_t *, uint64_t *, void *);
	void *get_next_variable;
	efi_status_t(__efiapi *set_variable)(const efi_char16_t *, const efi_guid_t *, uint32_t, uint64_t, void *);
	void *get_next_high_mono_count;
	void *reset_system;
	void *update_capsule;
	void *query_capsule_caps;
	void *query_variable_info;
};

struct efi_system_table_t {
	efi_table_hdr_t hdr;
	efi_char16_t *fw_vendor;
	uint32_t fw_revision;
	efi_handle_t con_in_handle;
	efi_simple_text_input_protocol_t *con_in;
	efi_handle_t con_out_handle;
	efi_simple_text_output_protocol_t *con_out;
	efi_handle_t stderr_handle;
	void *stderr_proto;
	efi_runtime_services_t *runtime;
	efi_boot_services_t *boottime;
	uint64_t nr_tables;
	efi_config_table_t *tables;
};
static_assert(offsetof(efi_system_table_t, boottime) == 0x60);
static_assert(offsetof(efi_system_table_t, tables) == 0x70);

// DXE services: only the global coherency domain calls are used.
struct efi_gcd_memory_space_desc_t {
	uint64_t base_address;
	uint64_t length;
	uint64_t capabilities;
	uint64_t attributes;
	uint32_t gcd_memory_type;
	efi_handle_t image_handle;
	efi_handle_t device_handle;
};
constexpr uint32_t EfiGcdMemoryTypeSystemMemory = 2;
constexpr uint32_t EfiGcdMemoryTypeMoreReliable = 5;

struct efi_dxe_services_table_t {
	efi_table_hdr_t hdr;
	void *add_memory_space;
	void *allocate_memory_space;
	void *free_memory_space;
	void *remove_memory_space;
	efi_status_t(__efiapi *get_memory_space_descriptor)(efi_physical_addr_t, efi_gcd_memory_space_desc_t *);
	efi_status_t(__efiapi *set_memory_space_attributes)(efi_physical_addr_t, uint64_t, uint64_t);
};

struct efi_memory_attribute_protocol_t {
	efi_status_t(__efiapi *get_memory_attributes)(efi_memory_attribute_protocol_t *, efi_physical_addr_t, uint64_t, uint64_t *);
	efi_status_t(__efiapi *set_memory_attributes)(efi_memory_attribute_protocol_t *, efi_physical_addr_t, uint64_t, uint64_t);
	efi_status_t(__efiapi *clear_memory_attributes)(efi_memory_attribute_protocol_t *, efi_physical_addr_t, uint64_t, uint64_t);
};

struct efi_memory_acceptance_protocol_t {
	efi_status_t(__efiapi *allow_unaccepted_memory)(efi_memory_acceptance_protocol_t *);
};

struct efi_load_file2_protocol_t {
	efi_status_t(__efiapi *load_file)(efi_load_file2_protocol_t *, efi_device_path_protocol_t *, efi_bool_t,
					  uint64_t *, void *);
};

struct efi_file_protocol_t {
	uint64_t revision;
	efi_status_t(__efiapi *open)(efi_file_protocol_t *, efi_file_protocol_t **, const efi_char16_t *, uint64_t, uint64_t);
	efi_status_t(__efiapi *close)(efi_file_protocol_t *);
	void *delete_file;
	efi_status_t(__efiapi *read)(efi_file_protocol_t *, uint64_t *, void *);
	void *write;
	void *get_position;
	void *set_position;
	efi_status_t(__efiapi *get_info)(efi_file_protocol_t *, const efi_guid_t *, uint64_t *, void *);
	void *set_info;
	void *flush;
};
constexpr uint64_t EFI_FILE_MODE_READ = 1;

struct efi_time_t {
	uint8_t raw[16];
};

struct efi_file_info_t {
	uint64_t size;
	uint64_t file_size;
	uint64_t phys_size;
	efi_time_t create_time;
	efi_time_t last_access_time;
	efi_time_t modification_time;
	uint64_t attribute;
	efi_char16_t filename[];
};

struct efi_simple_file_system_protocol_t {
	uint64_t revision;
	efi_status_t(__efiapi *open_volume)(efi_simple_file_system_protocol_t *, efi_file_protocol_t **);
};

struct efi_device_path_from_text_protocol_t {
	void *convert_text_to_device_node;
	efi_device_path_protocol_t *(__efiapi *convert_text_to_device_path)(const efi_char16_t *);
};

// Graphics output.
enum : uint32_t {
	PIXEL_RGB_RESERVED_8BIT_PER_COLOR = 0,
	PIXEL_BGR_RESERVED_8BIT_PER_COLOR = 1,
	PIXEL_BIT_MASK = 2,
	PIXEL_BLT_ONLY = 3,
	PIXEL_FORMAT_MAX = 4,
};

struct efi_pixel_bitmask_t {
	uint32_t red_mask;
	uint32_t green_mask;
	uint32_t blue_mask;
	uint32_t reserved_mask;
};

struct efi_graphics_output_mode_info_t {
	uint32_t version;
	uint32_t horizontal_resolution;
	uint32_t vertical_resolution;
	uint32_t pixel_format;
	efi_pixel_bitmask_t pixel_information;
	uint32_t pixels_per_scan_line;
};

struct efi_graphics_output_protocol_mode_t {
	uint32_t max_mode;
	uint32_t mode;
	efi_graphics_output_mode_info_t *info;
	uint64_t size_of_info;
	efi_physical_addr_t frame_buffer_base;
	uint64_t frame_buffer_size;
};

struct efi_graphics_output_protocol_t {
	efi_status_t(__efiapi *query_mode)(efi_graphics_output_protocol_t *, uint32_t, uint64_t *,
					   efi_graphics_output_mode_info_t **);
	efi_status_t(__efiapi *set_mode)(efi_graphics_output_protocol_t *, uint32_t);
	void *blt;
	efi_graphics_output_protocol_mode_t *mode;
};

struct efi_rng_protocol_t {
	void *get_info;
	efi_status_t(__efiapi *get_rng)(efi_rng_protocol_t *, const efi_guid_t *, uint64_t, uint8_t *);
};

// TPM 2 and confidential-computing measurement.
constexpr uint32_t EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
constexpr uint32_t EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;

struct efi_tcg2_protocol_t {
	void *get_capability;
	efi_status_t(__efiapi *get_event_log)(efi_tcg2_protocol_t *, uint32_t, efi_physical_addr_t *,
					      efi_physical_addr_t *, efi_bool_t *);
	efi_status_t(__efiapi *hash_log_extend_event)(efi_tcg2_protocol_t *, uint64_t, efi_physical_addr_t,
						      uint64_t, void *);
	void *submit_command;
	void *get_active_pcr_banks;
	void *set_active_pcr_banks;
	void *get_result_of_set_active_pcr_banks;
};

struct efi_cc_protocol_t {
	void *get_capability;
	efi_status_t(__efiapi *get_event_log)(efi_cc_protocol_t *, uint32_t, efi_physical_addr_t *,
					      efi_physical_addr_t *, efi_bool_t *);
	efi_status_t(__efiapi *hash_log_extend_event)(efi_cc_protocol_t *, uint64_t, efi_physical_addr_t,
						      uint64_t, void *);
	efi_status_t(__efiapi *map_pcr_to_mr_index)(efi_cc_protocol_t *, uint32_t, uint32_t *);
};

// Final-events table published by the TCG2 / CC protocols.
struct efi_tcg2_final_events_table_t {
	uint64_t version;
	uint64_t nr_events;
	uint8_t events[];
};

// PCI I/O.
struct efi_pci_io_protocol_access_t {
	void *read;
	void *write;
};

enum : uint32_t { EfiPciIoWidthUint8 = 0, EfiPciIoWidthUint16 = 1, EfiPciIoWidthUint32 = 2 };

struct efi_pci_io_protocol_t {
	void *poll_mem;
	void *poll_io;
	efi_pci_io_protocol_access_t mem;
	efi_pci_io_protocol_access_t io;
	struct {
		efi_status_t(__efiapi *read)(efi_pci_io_protocol_t *, uint32_t, uint32_t, uint64_t, void *);
		efi_status_t(__efiapi *write)(efi_pci_io_protocol_t *, uint32_t, uint32_t, uint64_t, void *);
	} pci;
	void *copy_mem;
	void *map;
	void *unmap;
	void *allocate_buffer;
	void *free_buffer;
	void *flush;
	efi_status_t(__efiapi *get_location)(efi_pci_io_protocol_t *, uint64_t *, uint64_t *, uint64_t *, uint64_t *);
	void *attributes;
	void *get_bar_attributes;
	void *set_bar_attributes;
	uint64_t romsize;
	void *romimage;
};

struct apple_properties_protocol_t {
	uint64_t version;
	void *get;
	void *set;
	void *del;
	efi_status_t(__efiapi *get_all)(apple_properties_protocol_t *, void *, uint32_t *);
};

struct apple_set_os_protocol_t {
	uint64_t version;
	efi_status_t(__efiapi *set_os_version)(const char *);
	efi_status_t(__efiapi *set_os_vendor)(const char *);
};

struct efi_smbios_record_t {
	uint8_t type;
	uint8_t length;
	uint16_t handle;
};

struct efi_smbios_protocol_t {
	void *add;
	void *update_string;
	void *remove;
	efi_status_t(__efiapi *get_next)(efi_smbios_protocol_t *, uint16_t *, uint8_t *, efi_smbios_record_t **,
					 efi_handle_t *);
	uint8_t major_version;
	uint8_t minor_version;
};

// Configuration tables this system installs for the kernel image.
struct vorex_efi_initrd {
	uint64_t base;
	uint64_t size;
};

struct vorex_efi_random_seed {
	uint32_t size;
	uint8_t bits[];
};

struct vorex_efi_tpm_eventlog {
	uint32_t size;
	uint32_t final_events_preboot_size;
	uint8_t version;
	uint8_t log[];
};
static_assert(offsetof(vorex_efi_tpm_eventlog, log) == 9 && sizeof(vorex_efi_tpm_eventlog) == 12);

struct efi_unaccepted_memory {
	uint32_t version;
	uint32_t unit_size;
	uint64_t phys_base;
	uint64_t size;
	uint8_t bitmap[];
};
static_assert(sizeof(efi_unaccepted_memory) == 24);
