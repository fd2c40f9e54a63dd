/*
 * The local APIC driver model. Every APIC access and every IPI goes through
 * the current driver `apic`; the hot operations are reached through
 * `apic_calls`, a table of plain pointers re-targeted whenever a driver is
 * installed.
 */
#pragma once

#include <asm/apicdef.h>
#include <asm/msr-index.h>
#include <vorex/cpumask.h>
#include <vorex/jump_label.h>
#include <vorex/percpu.h>
#include <vorex/printk.h>
#include <vorex/types.h>

struct apic {
	/* Hot operations. */
	void (*eoi)(void);
	void (*native_eoi)(void);
	void (*write)(u32 reg, u32 v);
	u32 (*read)(u32 reg);

	void (*wait_icr_idle)(void);
	u32 (*safe_wait_icr_idle)(void);

	void (*send_IPI)(int cpu, int vector);
	void (*send_IPI_mask)(const struct cpumask *mask, int vector);
	void (*send_IPI_mask_allbutself)(const struct cpumask *mask, int vector);
	void (*send_IPI_allbutself)(int vector);
	void (*send_IPI_all)(int vector);
	void (*send_IPI_self)(int vector);

	u32 disable_esr : 1, dest_mode_logical : 1, x2apic_set_max_apicid : 1, nmi_to_offline_cpu : 1;

	u32 (*calc_dest_apicid)(unsigned int cpu);

	u64 (*icr_read)(void);
	void (*icr_write)(u32 low, u32 high);

	u32 max_apic_id;

	int (*probe)(void);
	void (*setup)(void);
	void (*teardown)(void);
	int (*acpi_madt_oem_check)(char *oem_id, char *oem_table_id);

	void (*init_apic_ldr)(void);
	u32 (*cpu_present_to_apicid)(int mps_cpu);

	u32 (*get_apic_id)(u32 id);

	int (*wakeup_secondary_cpu)(u32 apicid, unsigned long start_eip, unsigned int cpu);
	int (*wakeup_secondary_cpu_64)(u32 apicid, unsigned long start_eip, unsigned int cpu);

	void (*update_vector)(unsigned int cpu, unsigned int vector, bool set);

	const char *name;
};

/* Operations a hypervisor may replace before the driver is installed. */
struct apic_override {
	void (*eoi)(void);
	void (*native_eoi)(void);
	void (*write)(u32 reg, u32 v);
	u32 (*read)(u32 reg);
	void (*send_IPI)(int cpu, int vector);
	void (*send_IPI_mask)(const struct cpumask *mask, int vector);
	void (*send_IPI_mask_allbutself)(const struct cpumask *mask, int vector);
	void (*send_IPI_allbutself)(int vector);
	void (*send_IPI_all)(int vector);
	void (*send_IPI_self)(int vector);
	u64 (*icr_read)(void);
	void (*icr_write)(u32 low, u32 high);
	int (*wakeup_secondary_cpu)(u32 apicid, unsigned long start_eip, unsigned int cpu);
	int (*wakeup_secondary_cpu_64)(u32 apicid, unsigned long start_eip, unsigned int cpu);
};
extern struct apic_override __x86_apic_override;

/* The call sites of the hot operations, re-targeted at every install. */
struct apic_call_table {
	void (*eoi)(void);
	void (*native_eoi)(void);
	void (*write)(u32 reg, u32 v);
	u32 (*read)(u32 reg);
	void (*send_IPI)(int cpu, int vector);
	void (*send_IPI_mask)(const struct cpumask *mask, int vector);
	void (*send_IPI_mask_allbutself)(const struct cpumask *mask, int vector);
	void (*send_IPI_allbutself)(int vector);
	void (*send_IPI_all)(int vector);
	void (*send_IPI_self)(int vector);
	u64 (*icr_read)(void);
	void (*icr_write)(u32 low, u32 high);
	void (*wait_icr_idle)(void);
	int (*wakeup_secondary_cpu)(u32 apicid, unsigned long start_eip, unsigned int cpu);
	int (*wakeup_secondary_cpu_64)(u32 apicid, unsigned long start_eip, unsigned int cpu);
};
extern struct apic_call_table apic_calls;

/* The current driver. */
extern struct apic *apic;
extern struct apic apic_noop;
extern struct apic apic_flat;
extern struct apic apic_x2apic_phys;
extern struct apic apic_x2apic_cluster;

/* The probe list, in order. */
extern struct apic *const __apicdrivers[];
extern const unsigned int nr_apicdrivers;

void apic_install_driver(struct apic *driver);
void apic_setup_apic_calls(void);
void x2apic_set_max_apicid(u32 apicid);
int default_acpi_madt_oem_check(char *oem_id, char *oem_table_id);
void x86_64_probe_apic(void);
void apic_smt_update(void);

/* Register access through the current driver. */
static inline u32 apic_read(u32 reg) { return apic_calls.read(reg); }
static inline void apic_write(u32 reg, u32 val) { apic_calls.write(reg, val); }
static inline void apic_eoi(void) { apic_calls.eoi(); }
static inline void apic_native_eoi(void) { apic_calls.native_eoi(); }
static inline u64 apic_icr_read(void) { return apic_calls.icr_read(); }
static inline void apic_icr_write(u32 low, u32 high) { apic_calls.icr_write(low, high); }
static inline void apic_wait_icr_idle(void) { apic_calls.wait_icr_idle(); }
static inline u32 safe_apic_wait_icr_idle(void) { return apic->safe_wait_icr_idle ? apic->safe_wait_icr_idle() : 0; }

static inline void __apic_send_IPI(int cpu, int vector) { apic_calls.send_IPI(cpu, vector); }
static inline void __apic_send_IPI_mask(const struct cpumask *mask, int vector) { apic_calls.send_IPI_mask(mask, vector); }
static inline void __apic_send_IPI_mask_allbutself(const struct cpumask *mask, int vector)
{
	apic_calls.send_IPI_mask_allbutself(mask, vector);
}
static inline void __apic_send_IPI_allbutself(int vector) { apic_calls.send_IPI_allbutself(vector); }
static inline void __apic_send_IPI_all(int vector) { apic_calls.send_IPI_all(vector); }
static inline void __apic_send_IPI_self(int vector) { apic_calls.send_IPI_self(vector); }

static inline u32 read_apic_id(void)
{
	u32 reg = apic_read(APIC_ID);
	return apic->get_apic_id(reg);
}

/* Native register access: memory-mapped and x2APIC MSR forms. */
u32 native_apic_mem_read(u32 reg);
void native_apic_mem_write(u32 reg, u32 v);
u64 native_apic_icr_read(void);
void native_apic_icr_write(u32 low, u32 id);
void apic_mem_wait_icr_idle(void);
u32 apic_mem_wait_icr_idle_timeout(void);
u32 native_apic_msr_read(u32 reg);
void native_apic_msr_write(u32 reg, u32 v);
u64 native_x2apic_icr_read(void);
void native_x2apic_icr_write(u32 low, u32 id);
void native_apic_msr_eoi(void);

/* IPI senders. */
void apic_send_IPI_allbutself(unsigned int vector);
void native_smp_send_reschedule(int cpu);
void native_send_call_func_single_ipi(int cpu);
void native_send_call_func_ipi(const struct cpumask *mask);
void apic_send_nmi_to_offline_cpu(unsigned int cpu);
void default_send_IPI_single(int cpu, int vector);
void default_send_IPI_single_phys(int cpu, int vector);
void default_send_IPI_mask_sequence_phys(const struct cpumask *mask, int vector);
void default_send_IPI_mask_allbutself_phys(const struct cpumask *mask, int vector);
void default_send_IPI_allbutself(int vector);
void default_send_IPI_all(int vector);
void default_send_IPI_self(int vector);
void __default_send_IPI_shortcut(unsigned int shortcut, int vector);
void __default_send_IPI_dest_field(unsigned int mask, int vector, unsigned int dest);
u32 default_cpu_present_to_apicid(int mps_cpu);
u32 apic_default_calc_apicid(unsigned int cpu);
u32 apic_flat_calc_apicid(unsigned int cpu);
u32 x2apic_get_apic_id(u32 id);
void __x2apic_send_IPI_dest(unsigned int apicid, int vector, unsigned int dest);
void __x2apic_send_IPI_shorthand(int vector, u32 which);
void x2apic_send_IPI_allbutself(int vector);
void x2apic_send_IPI_all(int vector);
void x2apic_send_IPI_self(int vector);
int x2apic_phys_pkg_id(int initial_apicid, int index_msb);

/* Shorthand broadcasts allowed. */
extern struct static_key_false apic_use_ipi_shorthand;
extern unsigned int apic_ipi_shorthand_off;

/* Physical APIC ID of each CPU, written by the topology code. */
DECLARE_PER_CPU(u32, x86_cpu_to_apicid);

/* ---- Local APIC set-up, interrupt mode, timer ---- */

enum apic_intr_mode_id {
	APIC_PIC = 0,
	APIC_VIRTUAL_WIRE = 1,
	APIC_VIRTUAL_WIRE_NO_CONFIG = 2,
	APIC_SYMMETRIC_IO = 3,
	APIC_SYMMETRIC_IO_NO_ROUTING = 4,
};
extern enum apic_intr_mode_id apic_intr_mode;

enum {
	X2APIC_OFF = 0,
	X2APIC_DISABLED = 1,
	X2APIC_ON = 2,
	X2APIC_ON_LOCKED = 3,
};
extern int x2apic_state;
extern int x2apic_mode;
extern int x2apic_phys;

#define APIC_QUIET   0
#define APIC_VERBOSE 1
#define APIC_DEBUG   2
extern int apic_print_level;
#define apic_printk(level, ...)                                   \
	do {                                                          \
		if (apic_print_level >= (level))                      \
			printk(__VA_ARGS__);                          \
	} while (0)

#define APIC_EXTNMI_BSP  0
#define APIC_EXTNMI_ALL  1
#define APIC_EXTNMI_NONE 2
extern unsigned int apic_extnmi;

extern int disable_apic;
extern bool disable_apic_timer;
extern bool local_apic_timer_c2_ok;
extern u32 lapic_cal_period;
extern unsigned long mp_lapic_addr;
extern bool apic_mmio_mapped;
extern u32 boot_cpu_apic_id;
extern u32 boot_cpu_apic_version;
extern atomic_t apic_err_count;
/* An MP table or MADT was found (the ACPI / MP parsers set it). */
extern int smp_found_config;
/* ACPI listed local APICs. */
extern bool acpi_lapic;
/* The 8259 is in PIC mode (IMCR routes interrupts through it). */
extern int pic_mode;

bool x2apic_enabled(void);
bool x2apic_hw_locked(void);
void check_x2apic(void);
void x2apic_setup(void);
void __x2apic_enable(void);
void __x2apic_disable(void);
void enable_IR_x2apic(void);

void register_lapic_address(unsigned long address);
void init_apic_mappings(void);
void apic_set_fixmap(bool read_apic);
void apic_read_boot_cpu_id(bool x2apic);
int lapic_get_maxlvt(void);
void setup_local_APIC(void);
void apic_ap_setup(void);
void lapic_setup_esr(void);
void clear_local_APIC(void);
void disable_local_APIC(void);
void apic_soft_disable(void);
void lapic_shutdown(void);
void disconnect_bsp_APIC(int virt_wire_setup);
int setup_APIC_eilvt(u8 offset, u8 vector, u8 msg_type, u8 mask);
void apic_intr_mode_select(void);
void apic_intr_mode_init(void);
bool apic_needs_pit(void);
int apic_is_clustered_box(void);
void setup_boot_APIC_clock(void);
void setup_secondary_APIC_clock(void);
void lapic_update_tsc_freq(void);

/* The boot CPU has a local APIC that is in use. */
bool apic_is_usable(void);

/* The local APIC timer's clock-event device of each CPU. */
struct clock_event_device;
DECLARE_PER_CPU(struct clock_event_device, lapic_events);
