/*
 * I/O APICs: registration, the interrupt-source table firmware reports,
 * GSI-to-interrupt mapping and the redirection entries.
 */
#pragma once

#include <vorex/atomic.h>
#include <vorex/bitmap.h>
#include <vorex/types.h>

struct irq_alloc_info;
struct irq_domain;
struct irq_domain_ops;
struct device_node;
struct fwnode_handle;

#define MAX_IO_APICS		128
#define MAX_IRQ_SOURCES		1024
#define MAX_MP_BUSSES		256

/* Register offsets in an I/O APIC's 4 KiB window. */
#define IO_APIC_SLOT_SIZE	1024

/* Version and redirection-entry count (register 1). */
union IO_APIC_reg_00 {
	u32 raw;
	struct {
		u32 __reserved_2 : 14, LTS : 1, delivery_type : 1, __reserved_1 : 8, ID : 8;
	} bits;
};

union IO_APIC_reg_01 {
	u32 raw;
	struct {
		u32 version : 8, __reserved_2 : 7, PRQ : 1, entries : 8, __reserved_1 : 8;
	} bits;
};

union IO_APIC_reg_02 {
	u32 raw;
	struct {
		u32 __reserved_2 : 24, arbitration : 4, __reserved_1 : 4;
	} bits;
};

union IO_APIC_reg_03 {
	u32 raw;
	struct {
		u32 boot_DT : 1, __reserved_1 : 31;
	} bits;
};

/* One pin's redirection entry: the hardware format, normal or remapped. */
struct IO_APIC_route_entry {
	union {
		struct {
			u64 vector : 8, delivery_mode : 3, dest_mode_logical : 1, delivery_status : 1,
				active_low : 1, irr : 1, is_level : 1, masked : 1, reserved_0 : 15,
				reserved_1 : 17, virt_destid_8_14 : 7, destid_0_7 : 8;
		};
		struct {
			u64 ir_shared_0 : 8, ir_zero : 3, ir_index_15 : 1, ir_shared_1 : 5,
				ir_reserved_0 : 31, ir_format : 1, ir_index_0_14 : 15;
		};
		struct {
			u64 w1 : 32, w2 : 32;
		};
	};
} __attribute__((packed));
static_assert(sizeof(struct IO_APIC_route_entry) == 8);

/* Delivery modes of an entry. */
enum ioapic_delivery_mode : unsigned int {
	APIC_DELIVERY_MODE_FIXED = 0,
	APIC_DELIVERY_MODE_LOWESTPRIO = 1,
	APIC_DELIVERY_MODE_SMI = 2,
	APIC_DELIVERY_MODE_NMI = 4,
	APIC_DELIVERY_MODE_INIT = 5,
	APIC_DELIVERY_MODE_EXTINT = 7,
};

/* Interrupt-source entry, MP-table layout (also built from ACPI data). */
struct mpc_intsrc {
	u8 type;
	u8 irqtype;
	u16 irqflag;
	u8 srcbus;
	u8 srcbusirq;
	u8 dstapic;
	u8 dstirq;
} __attribute__((packed));
static_assert(sizeof(struct mpc_intsrc) == 8);

#define MP_INTSRC		3

enum mp_irq_source_types {
	mp_INT = 0,
	mp_NMI = 1,
	mp_SMI = 2,
	mp_ExtINT = 3,
};

#define MP_IRQPOL_DEFAULT	0x0
#define MP_IRQPOL_ACTIVE_HIGH	0x1
#define MP_IRQPOL_RESERVED	0x2
#define MP_IRQPOL_ACTIVE_LOW	0x3
#define MP_IRQPOL_MASK		0x3

#define MP_IRQTRIG_DEFAULT	0x0
#define MP_IRQTRIG_EDGE		0x4
#define MP_IRQTRIG_RESERVED	0x8
#define MP_IRQTRIG_LEVEL	0xc
#define MP_IRQTRIG_MASK		0xc

#define MP_APIC_ALL		0xff

/* An I/O APIC as the MP table describes it. */
#define MP_IOAPIC		2
#define MPC_APIC_USABLE		0x01

struct mpc_ioapic {
	u8 type;
	u8 apicid;
	u8 apicver;
	u8 flags;
	u32 apicaddr;
} __attribute__((packed));
static_assert(sizeof(struct mpc_ioapic) == 8);

struct mp_ioapic_gsi {
	u32 gsi_base;
	u32 gsi_end;
};

enum ioapic_domain_type {
	IOAPIC_DOMAIN_INVALID,
	IOAPIC_DOMAIN_LEGACY,
	IOAPIC_DOMAIN_STRICT,
	IOAPIC_DOMAIN_DYNAMIC,
};

struct ioapic_domain_cfg {
	enum ioapic_domain_type type;
	const struct irq_domain_ops *ops;
	struct device_node *dev;
};

/* Mapping flags. */
#define IOAPIC_MAP_ALLOC	0x1
#define IOAPIC_MAP_CHECK	0x2

/* The interrupt-source table. */
extern int mp_irq_entries;
extern struct mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];

/* MP bus numbers that are not PCI buses. */
extern DECLARE_BITMAP(mp_bus_not_pci, MAX_MP_BUSSES);

/* Number of I/O APIC slots in use; the highest GSI + 1. */
extern int nr_ioapics;
extern u32 gsi_top;
/* Legacy interrupts routed through an I/O APIC (one bit per IRQ). */
extern unsigned long io_apic_irqs;
/* "noapic": no I/O APIC set-up. */
extern int skip_ioapic_setup;
/* Level interrupts seen as edge (the MIS statistics row). */
extern atomic_t irq_mis_count;
/* Domain operations of I/O APIC domains. */
extern const struct irq_domain_ops mp_ioapic_irqdomain_ops;

#define IO_APIC_IRQ(x)		(((x) >= NR_IRQS_LEGACY) || ((1UL << (x)) & io_apic_irqs))

int mp_register_ioapic(int id, u32 address, u32 gsi_base, struct ioapic_domain_cfg *cfg);
int mp_unregister_ioapic(u32 gsi_base);
int mp_ioapic_registered(u32 gsi_base);
int mp_find_ioapic(u32 gsi);
int mp_find_ioapic_pin(int ioapic, u32 gsi);
int mpc_ioapic_id(int ioapic_idx);
unsigned int mpc_ioapic_addr(int ioapic_idx);
int mp_irqdomain_ioapic_idx(struct irq_domain *domain);
void mp_save_irq(struct mpc_intsrc *m);
void disable_ioapic_support(void);

int mp_map_gsi_to_irq(u32 gsi, unsigned int flags, struct irq_alloc_info *info);
void mp_unmap_irq(int irq);
int IO_APIC_get_PCI_irq_vector(int bus, int devfn, int pin);
int acpi_get_override_irq(u32 gsi, int *trigger, int *polarity);
void ioapic_set_alloc_attr(struct irq_alloc_info *info, int node, int trigger, int polarity);

unsigned int native_io_apic_read(unsigned int apic, unsigned int reg);
struct IO_APIC_route_entry ioapic_read_entry(int apic, int pin);
void ioapic_write_entry(int apic, int pin, struct IO_APIC_route_entry e);
void ioapic_mask_entry(int apic, int pin);
void clear_IO_APIC_pin(unsigned int apic, unsigned int pin);
void alloc_ioapic_saved_registers(int idx);
void clear_IO_APIC(void);
int save_ioapic_entries(void);
void mask_ioapic_entries(void);
int restore_ioapic_entries(void);
void restore_boot_irq_mode(void);
void native_restore_boot_irq_mode(void);
void ioapic_zap_locks(void);
void ioapic_suspend(void);
void ioapic_resume(void);

int arch_early_ioapic_init(void);
void io_apic_init_mappings(void);
void enable_IO_APIC(void);
void setup_IO_APIC(void);
int ioapic_insert_resources(void);
void print_IO_APICs(void);

/* Boot-time probe of the system timer through the I/O APIC (below). */
extern int no_timer_check;
