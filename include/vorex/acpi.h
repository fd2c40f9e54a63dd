/*
 * ACPI as the rest of the kernel sees it: the switches, the interrupt
 * model, table access and the boot steps.
 */
#pragma once

#include <acpi/acpi.h>
#include <vorex/compiler.h>
#include <vorex/types.h>

struct device;

/* ACPI off ("acpi=off", no tables, or a rejected MADT). */
extern int acpi_disabled;
/* ACPI's PCI support off ("acpi=off", "pci=noacpi"). */
extern int acpi_pci_disabled;
/* ACPI interrupt routing off ("acpi=noirq"). */
extern int acpi_noirq;
/* "acpi=force": ACPI stays on for firmware on the deny list. */
extern int acpi_force;
/* "acpi=strict". */
extern int acpi_strict;
/* "acpi=copy_dsdt". */
extern bool acpi_gbl_copy_dsdt_locally;
/* "acpi=nocmcff": corrected machine checks are not firmware-first. */
extern int acpi_disable_cmcff;
/* The "acpi_rsdp" boot word: the root pointer's physical address. */
extern u64 acpi_rsdp;

enum acpi_irq_model_id {
	ACPI_IRQ_MODEL_PIC = 0,
	ACPI_IRQ_MODEL_IOAPIC,
	ACPI_IRQ_MODEL_IOSAPIC,
	ACPI_IRQ_MODEL_PLATFORM,
	ACPI_IRQ_MODEL_GIC,
	ACPI_IRQ_MODEL_LPIC,
	ACPI_IRQ_MODEL_RINTC,
	ACPI_IRQ_MODEL_COUNT
};
extern enum acpi_irq_model_id acpi_irq_model;

/* Trigger and polarity as GSI registration takes them. */
#define ACPI_LEVEL_SENSITIVE 0
#define ACPI_EDGE_SENSITIVE 1
#define ACPI_ACTIVE_HIGH 0
#define ACPI_ACTIVE_LOW 1

static inline void disable_acpi(void)
{
	acpi_disabled = 1;
	acpi_pci_disabled = 1;
	acpi_noirq = 1;
}

static inline void acpi_noirq_set(void)
{
	acpi_noirq = 1;
}

static inline void acpi_disable_pci(void)
{
	acpi_pci_disabled = 1;
	acpi_noirq_set();
}

/* Table access. */
typedef int (*acpi_tbl_table_handler)(struct acpi_table_header *table);
typedef int (*acpi_tbl_entry_handler)(union acpi_subtable_headers *header, const unsigned long end);
typedef int (*acpi_tbl_entry_handler_arg)(union acpi_subtable_headers *header, void *arg,
					  const unsigned long end);

/* One kind of entry to look for: its type, the handler, and how many were
 * handled. */
struct acpi_subtable_proc {
	int id;
	acpi_tbl_entry_handler handler;
	acpi_tbl_entry_handler_arg handler_arg;
	void *arg;
	int count;
};

/* An entry of type e does not hold a whole *e inside the table. */
#define BAD_MADT_ENTRY(entry, end)                                                          \
	(!(entry) || reinterpret_cast<unsigned long>(entry) + sizeof(*(entry)) > (end) ||   \
	 (entry)->header.length < sizeof(*(entry)))

int acpi_locate_initial_tables(void);
void acpi_reserve_initial_tables(void);
void acpi_table_init_complete(void);
int acpi_table_parse(const char *id, acpi_tbl_table_handler handler);
int acpi_table_parse_entries(const char *id, unsigned long table_size, int entry_id,
			     acpi_tbl_entry_handler handler, unsigned int max_entries);
int acpi_table_parse_entries_array(const char *id, unsigned long table_size,
				   struct acpi_subtable_proc *proc, int proc_num, unsigned int max_entries);
int acpi_parse_entries_array(const char *id, unsigned long table_size, struct acpi_table_header *table_header,
			     struct acpi_subtable_proc *proc, int proc_num, unsigned int max_entries);
int acpi_table_parse_madt(enum acpi_madt_type id, acpi_tbl_entry_handler handler, unsigned int max_entries);
void acpi_table_print_madt_entry(struct acpi_subtable_header *header);
int acpi_blacklisted(void);
int acpi_parse_spcr(bool enable_earlycon, bool enable_console);
void acpi_penalize_sci_irq(int irq, int trigger, int polarity);

/* Boot steps of the architecture set-up. */
void acpi_boot_table_init(void);
int early_acpi_boot_init(void);
int acpi_boot_init(void);
int acpi_mps_check(void);

/* Interrupt numbers of global system interrupts. */
int acpi_register_gsi(struct device *dev, u32 gsi, int trigger, int polarity);
void acpi_unregister_gsi(u32 gsi);
int acpi_gsi_to_irq(u32 gsi, unsigned int *irqp);
int acpi_isa_irq_to_gsi(unsigned int isa_irq, u32 *gsi);
void acpi_pic_sci_set_trigger(unsigned int irq, u16 trigger);

/* Boot-time table mappings (before the permanent ones are allowed). */
void *__acpi_map_table(unsigned long phys, unsigned long size);
void __acpi_unmap_table(void *map, unsigned long size);
