/*
 * The firmware-table layer: status codes, the root table list and table
 * access, and the operating-system services it calls back into.
 */
#pragma once

#include <acpi/actbl.h>
#include <vorex/types.h>

typedef u32 acpi_status;
typedef u64 acpi_physical_address;
typedef u64 acpi_size;

#define AE_OK 0x0000u
#define AE_ERROR 0x0001u
#define AE_NO_ACPI_TABLES 0x0002u
#define AE_NO_MEMORY 0x0004u
#define AE_NOT_FOUND 0x0005u
#define AE_SUPPORT 0x0008u
#define AE_LIMIT 0x0009u
#define AE_TIME 0x000Au
#define AE_BAD_PARAMETER 0x1001u
#define AE_BAD_SIGNATURE 0x2001u
#define AE_BAD_HEADER 0x2002u
#define AE_BAD_CHECKSUM 0x2003u
#define AE_BAD_ADDRESS 0x1006u
#define AE_INVALID_TABLE_LENGTH 0x2007u
#define AE_NOT_ACQUIRED 0x0013u
#define AE_ALREADY_ACQUIRED 0x0014u
#define AE_CTRL_TERMINATE 0x4004u

#define ACPI_SUCCESS(s) ((s) == AE_OK)
#define ACPI_FAILURE(s) ((s) != AE_OK)

/* Most tables the root table may list. */
#define ACPI_MAX_TABLES 128

/* The kit's copy of the FADT, zero-extended to its longest layout. */
extern struct acpi_table_fadt acpi_gbl_FADT;
/* The firmware is hardware-reduced ACPI (FADT revision 5+, flag bit 20). */
extern bool acpi_gbl_reduced_hardware;
/* Use the RSDT even when the root pointer names an XSDT ("acpi=rsdt"). */
extern bool acpi_gbl_do_not_use_xsdt;

/* Build the list of tables from the root pointer; each listed table is
 * checked once (checksum, length, mapping) and a refused one is never
 * found. AE_NO_ACPI_TABLES without a usable root pointer or root table. */
acpi_status acpi_initialize_tables(void);
/* Map the instance-th (from 1) valid table with this signature; the caller
 * gives it back with acpi_put_table. AE_NOT_FOUND when there is none. */
acpi_status acpi_get_table(const char *signature, u32 instance, struct acpi_table_header **out_table);
void acpi_put_table(struct acpi_table_header *table);
/* Physical address and length of the index-th listed table (0 and false
 * past the end or for a refused table): for reserving them in memory. */
bool acpi_get_table_location(u32 index, acpi_physical_address *address, u32 *length);
u32 acpi_table_count(void);

/* Low-memory search for the root pointer: the first 1 KiB of the EBDA,
 * then 0xE0000-0xFFFFF, on 16-byte boundaries. */
acpi_status acpi_find_root_pointer(acpi_physical_address *rsdp_address);
/* A valid root pointer lies at this address (signature, checksums). */
bool acpi_rsdp_valid_at(acpi_physical_address address);

u8 acpi_checksum(const void *buffer, u32 length);

/* Operating-system services the layer calls. */
acpi_physical_address acpi_os_get_root_pointer(void);
void *acpi_os_map_memory(acpi_physical_address phys, acpi_size size);
void acpi_os_unmap_memory(void *virt, acpi_size size);

/* Byte arrays of firmware names, printable. */
void acpi_copy_name(char *dst, const char *src, unsigned int n);
