/*
 * Firmware description tables as they lie in memory: the root pointer, the
 * common table header, the root tables, the fixed-hardware table (FADT), the
 * interrupt-controller table (MADT) with its entries, the HPET and PCI
 * configuration-space (MCFG) tables and the simple-boot-flag table. All
 * little-endian and packed; firmware gives no alignment guarantee.
 */
#pragma once

#include <cstddef>
#include <vorex/compiler.h>
#include <vorex/types.h>

#define ACPI_NAMESEG_SIZE 4
#define ACPI_OEM_ID_SIZE 6
#define ACPI_OEM_TABLE_ID_SIZE 8

#define ACPI_SIG_RSDP "RSD PTR "
#define ACPI_SIG_RSDT "RSDT"
#define ACPI_SIG_XSDT "XSDT"
#define ACPI_SIG_FADT "FACP"
#define ACPI_SIG_MADT "APIC"
#define ACPI_SIG_HPET "HPET"
#define ACPI_SIG_MCFG "MCFG"
#define ACPI_SIG_BOOT "BOOT"
#define ACPI_SIG_SPCR "SPCR"
#define ACPI_SIG_DSDT "DSDT"
#define ACPI_SIG_FACS "FACS"

/* Root pointer: 20 bytes in revision 0, 36 from revision 2 on. */
struct acpi_table_rsdp {
	char signature[8];
	u8 checksum; /* bytes 0-19 */
	char oem_id[ACPI_OEM_ID_SIZE];
	u8 revision;
	u32 rsdt_physical_address;
	u32 length; /* revision 2+ */
	u64 xsdt_physical_address;
	u8 extended_checksum; /* the whole structure */
	u8 reserved[3];
} __packed;

#define ACPI_RSDP_CHECKSUM_LENGTH 20
#define ACPI_RSDP_XCHECKSUM_LENGTH 36

struct acpi_table_header {
	char signature[ACPI_NAMESEG_SIZE];
	u32 length; /* header included */
	u8 revision;
	u8 checksum; /* all bytes of the table sum to 0 */
	char oem_id[ACPI_OEM_ID_SIZE];
	char oem_table_id[ACPI_OEM_TABLE_ID_SIZE];
	u32 oem_revision;
	char asl_compiler_id[ACPI_NAMESEG_SIZE];
	u32 asl_compiler_revision;
} __packed;

/* Root tables: the header followed by 32-bit (RSDT) or 64-bit (XSDT)
 * physical addresses; XSDT entries need not be 8-byte aligned. */
struct acpi_table_rsdt {
	struct acpi_table_header header;
	u32 table_offset_entry[];
} __packed;

struct acpi_table_xsdt {
	struct acpi_table_header header;
	u64 table_offset_entry[];
} __packed;

/* Generic address of a register block. */
struct acpi_generic_address {
	u8 space_id;
	u8 bit_width;
	u8 bit_offset;
	u8 access_size;
	u64 address;
} __packed;

#define ACPI_ADR_SPACE_SYSTEM_MEMORY 0
#define ACPI_ADR_SPACE_SYSTEM_IO 1
#define ACPI_ADR_SPACE_PCI_CONFIG 2
#define ACPI_ADR_SPACE_FIXED_HARDWARE 0x7f

/* Fixed ACPI description table, at its longest; older and shorter ones are
 * copied into this layout with the missing tail zeroed. */
struct acpi_table_fadt {
	struct acpi_table_header header;
	u32 facs;
	u32 dsdt;
	u8 model;
	u8 preferred_profile;
	u16 sci_interrupt;
	u32 smi_command;
	u8 acpi_enable;
	u8 acpi_disable;
	u8 s4_bios_request;
	u8 pstate_control;
	u32 pm1a_event_block;
	u32 pm1b_event_block;
	u32 pm1a_control_block;
	u32 pm1b_control_block;
	u32 pm2_control_block;
	u32 pm_timer_block;
	u32 gpe0_block;
	u32 gpe1_block;
	u8 pm1_event_length;
	u8 pm1_control_length;
	u8 pm2_control_length;
	u8 pm_timer_length;
	u8 gpe0_block_length;
	u8 gpe1_block_length;
	u8 gpe1_base;
	u8 cst_control;
	u16 c2_latency;
	u16 c3_latency;
	u16 flush_size;
	u16 flush_stride;
	u8 duty_offset;
	u8 duty_width;
	u8 day_alarm;
	u8 month_alarm;
	u8 century;
	u16 boot_flags; /* IA-PC boot architecture flags (revision 3+) */
	u8 reserved;
	u32 flags;
	struct acpi_generic_address reset_register;
	u8 reset_value;
	u16 arm_boot_flags;
	u8 minor_revision; /* bits 0-3 */
	u64 Xfacs;
	u64 Xdsdt;
	struct acpi_generic_address xpm1a_event_block;
	struct acpi_generic_address xpm1b_event_block;
	struct acpi_generic_address xpm1a_control_block;
	struct acpi_generic_address xpm1b_control_block;
	struct acpi_generic_address xpm2_control_block;
	struct acpi_generic_address xpm_timer_block;
	struct acpi_generic_address xgpe0_block;
	struct acpi_generic_address xgpe1_block;
	struct acpi_generic_address sleep_control;
	struct acpi_generic_address sleep_status;
	u64 hypervisor_id;
} __packed;

/* boot_flags */
#define ACPI_FADT_LEGACY_DEVICES (1u << 0)
#define ACPI_FADT_8042 (1u << 1)
#define ACPI_FADT_NO_VGA (1u << 2)
#define ACPI_FADT_NO_MSI (1u << 3)
#define ACPI_FADT_NO_ASPM (1u << 4)
#define ACPI_FADT_NO_CMOS_RTC (1u << 5)

/* flags */
#define ACPI_FADT_RESET_REGISTER (1u << 10)
#define ACPI_FADT_HW_REDUCED (1u << 20)

/* Multiple APIC description table: the header, then the entries. */
struct acpi_table_madt {
	struct acpi_table_header header;
	u32 address; /* local APIC base */
	u32 flags;
} __packed;

#define ACPI_MADT_PCAT_COMPAT (1u << 0)

enum acpi_madt_type : u8 {
	ACPI_MADT_TYPE_LOCAL_APIC = 0,
	ACPI_MADT_TYPE_IO_APIC = 1,
	ACPI_MADT_TYPE_INTERRUPT_OVERRIDE = 2,
	ACPI_MADT_TYPE_NMI_SOURCE = 3,
	ACPI_MADT_TYPE_LOCAL_APIC_NMI = 4,
	ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE = 5,
	ACPI_MADT_TYPE_IO_SAPIC = 6,
	ACPI_MADT_TYPE_LOCAL_SAPIC = 7,
	ACPI_MADT_TYPE_INTERRUPT_SOURCE = 8,
	ACPI_MADT_TYPE_LOCAL_X2APIC = 9,
	ACPI_MADT_TYPE_LOCAL_X2APIC_NMI = 10,
	ACPI_MADT_TYPE_GENERIC_INTERRUPT = 11,
	ACPI_MADT_TYPE_GENERIC_DISTRIBUTOR = 12,
	ACPI_MADT_TYPE_MULTIPROC_WAKEUP = 16,
	ACPI_MADT_TYPE_CORE_PIC = 17,
	ACPI_MADT_TYPE_RINTC = 24,
};

struct acpi_subtable_header {
	u8 type;
	u8 length; /* this entry, header included */
} __packed;

/* Processor flags of local APIC and x2APIC entries. */
#define ACPI_MADT_ENABLED (1u << 0)
#define ACPI_MADT_ONLINE_CAPABLE (1u << 1)

/* inti_flags: MP-table polarity (bits 0-1) and trigger (bits 2-3). */
#define ACPI_MADT_POLARITY_MASK 3u
#define ACPI_MADT_TRIGGER_MASK (3u << 2)
#define ACPI_MADT_POLARITY_CONFORMS 0
#define ACPI_MADT_POLARITY_ACTIVE_HIGH 1
#define ACPI_MADT_POLARITY_RESERVED 2
#define ACPI_MADT_POLARITY_ACTIVE_LOW 3
#define ACPI_MADT_TRIGGER_CONFORMS (0u << 2)
#define ACPI_MADT_TRIGGER_EDGE (1u << 2)
#define ACPI_MADT_TRIGGER_RESERVED (2u << 2)
#define ACPI_MADT_TRIGGER_LEVEL (3u << 2)

struct acpi_madt_local_apic {
	struct acpi_subtable_header header;
	u8 processor_id;
	u8 id;
	u32 lapic_flags;
} __packed;

struct acpi_madt_io_apic {
	struct acpi_subtable_header header;
	u8 id;
	u8 reserved;
	u32 address;
	u32 global_irq_base;
} __packed;

struct acpi_madt_interrupt_override {
	struct acpi_subtable_header header;
	u8 bus;
	u8 source_irq;
	u32 global_irq;
	u16 inti_flags;
} __packed;

struct acpi_madt_nmi_source {
	struct acpi_subtable_header header;
	u16 inti_flags;
	u32 global_irq;
} __packed;

struct acpi_madt_local_apic_nmi {
	struct acpi_subtable_header header;
	u8 processor_id;
	u16 inti_flags;
	u8 lint;
} __packed;

struct acpi_madt_local_apic_override {
	struct acpi_subtable_header header;
	u16 reserved;
	u64 address;
} __packed;

struct acpi_madt_local_sapic {
	struct acpi_subtable_header header;
	u8 processor_id;
	u8 id;
	u8 eid;
	u8 reserved[3];
	u32 lapic_flags;
	u32 uid;
	char uid_string[]; /* NUL-terminated, fills the entry */
} __packed;

struct acpi_madt_interrupt_source {
	struct acpi_subtable_header header;
	u16 inti_flags;
	u8 type;
	u8 id;
	u8 eid;
	u8 io_sapic_vector;
	u32 global_irq;
	u32 flags;
} __packed;

struct acpi_madt_local_x2apic {
	struct acpi_subtable_header header;
	u16 reserved;
	u32 local_apic_id;
	u32 lapic_flags;
	u32 uid;
} __packed;

struct acpi_madt_local_x2apic_nmi {
	struct acpi_subtable_header header;
	u16 inti_flags;
	u32 uid;
	u8 lint;
	u8 reserved[3];
} __packed;

struct acpi_madt_multiproc_wakeup {
	struct acpi_subtable_header header;
	u16 version;
	u32 reserved;
	u64 mailbox_address;
	u64 reset_vector; /* version 1+ */
} __packed;

#define ACPI_MADT_MP_WAKEUP_SIZE_V0 16
#define ACPI_MADT_MP_WAKEUP_SIZE_V1 24

/* The firmware-owned page of the multiprocessor-wakeup protocol. */
struct acpi_madt_multiproc_wakeup_mailbox {
	u16 command;
	u16 reserved;
	u32 apic_id;
	u64 wakeup_vector;
	u8 reserved_os[2032];
	u8 reserved_firmware[2048];
} __packed;

#define ACPI_MP_WAKE_COMMAND_WAKEUP 1
#define ACPI_MP_WAKE_COMMAND_TEST 2

/* Entries of any type, seen through their common header. */
union acpi_subtable_headers {
	struct acpi_subtable_header common;
};

/* High-precision event timer description. */
struct acpi_table_hpet {
	struct acpi_table_header header;
	u32 id; /* hardware block ID */
	struct acpi_generic_address address;
	u8 sequence; /* block number */
	u16 minimum_tick;
	u8 flags;
} __packed;

/* PCI memory-mapped configuration space: the header, 8 reserved bytes, then
 * one allocation per segment and bus range. */
struct acpi_table_mcfg {
	struct acpi_table_header header;
	u8 reserved[8];
} __packed;

struct acpi_mcfg_allocation {
	u64 address;
	u16 pci_segment;
	u8 start_bus_number;
	u8 end_bus_number;
	u32 reserved;
} __packed;

/* Simple boot flag: the CMOS index of the flag byte. */
struct acpi_table_boot {
	struct acpi_table_header header;
	u8 cmos_index;
	u8 reserved[3];
} __packed;

static_assert(sizeof(struct acpi_table_rsdp) == 36);
static_assert(offsetof(struct acpi_table_rsdp, rsdt_physical_address) == 16);
static_assert(offsetof(struct acpi_table_rsdp, xsdt_physical_address) == 24);
static_assert(sizeof(struct acpi_table_header) == 36);
static_assert(offsetof(struct acpi_table_header, oem_table_id) == 16);
static_assert(sizeof(struct acpi_generic_address) == 12);
static_assert(offsetof(struct acpi_table_fadt, sci_interrupt) == 46);
static_assert(offsetof(struct acpi_table_fadt, pm_timer_block) == 76);
static_assert(offsetof(struct acpi_table_fadt, pm_timer_length) == 91);
static_assert(offsetof(struct acpi_table_fadt, boot_flags) == 109);
static_assert(offsetof(struct acpi_table_fadt, flags) == 112);
static_assert(offsetof(struct acpi_table_fadt, reset_register) == 116);
static_assert(offsetof(struct acpi_table_fadt, minor_revision) == 131);
static_assert(offsetof(struct acpi_table_fadt, xpm1a_event_block) == 148);
static_assert(offsetof(struct acpi_table_fadt, xpm_timer_block) == 208);
static_assert(offsetof(struct acpi_table_fadt, sleep_control) == 244);
static_assert(sizeof(struct acpi_table_fadt) == 276);
static_assert(sizeof(struct acpi_table_madt) == 44);
static_assert(sizeof(struct acpi_subtable_header) == 2);
static_assert(sizeof(struct acpi_madt_local_apic) == 8);
static_assert(sizeof(struct acpi_madt_io_apic) == 12);
static_assert(sizeof(struct acpi_madt_interrupt_override) == 10);
static_assert(sizeof(struct acpi_madt_nmi_source) == 8);
static_assert(sizeof(struct acpi_madt_local_apic_nmi) == 6);
static_assert(sizeof(struct acpi_madt_local_apic_override) == 12);
static_assert(sizeof(struct acpi_madt_local_sapic) == 16);
static_assert(sizeof(struct acpi_madt_interrupt_source) == 16);
static_assert(sizeof(struct acpi_madt_local_x2apic) == 16);
static_assert(sizeof(struct acpi_madt_local_x2apic_nmi) == 12);
static_assert(sizeof(struct acpi_madt_multiproc_wakeup) == 24);
static_assert(offsetof(struct acpi_madt_multiproc_wakeup, mailbox_address) == 8);
static_assert(sizeof(struct acpi_madt_multiproc_wakeup_mailbox) == 4096);
static_assert(offsetof(struct acpi_madt_multiproc_wakeup_mailbox, apic_id) == 4);
static_assert(offsetof(struct acpi_madt_multiproc_wakeup_mailbox, wakeup_vector) == 8);
static_assert(offsetof(struct acpi_madt_multiproc_wakeup_mailbox, reserved_firmware) == 2048);
static_assert(sizeof(struct acpi_table_hpet) == 56);
static_assert(sizeof(struct acpi_table_mcfg) == 44);
static_assert(sizeof(struct acpi_mcfg_allocation) == 16);
static_assert(sizeof(struct acpi_table_boot) == 40);
