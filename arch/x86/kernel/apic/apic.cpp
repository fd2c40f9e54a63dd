// The local APIC: bringing each CPU's APIC into a known state, the boot-time
// interrupt mode, xAPIC/x2APIC switching, the APIC timer's clock-event
// operations and the spurious, error and timer interrupts.
#include <asm/fixmap.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/idtentry.h>
#include <asm/irq_regs.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/x86_init.h>
#include <vorex/bitmap.h>
#include <vorex/bug.h>
#include <vorex/clockchips.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/cmdline.h>
#include <vorex/kstrtox.h>
#include <vorex/panic.h>
#include <vorex/printk.h>
#include <vorex/string.h>

#include "local.h"

enum apic_intr_mode_id apic_intr_mode;

int x2apic_state;
int x2apic_mode;
int apic_print_level;
unsigned int apic_extnmi = APIC_EXTNMI_BSP;

int disable_apic;
bool disable_apic_timer;
bool local_apic_timer_c2_ok;
u32 lapic_cal_period;

unsigned long mp_lapic_addr;
bool apic_mmio_mapped;
u32 boot_cpu_apic_id;
u32 boot_cpu_apic_version;
atomic_t apic_err_count;

// "show_lapic=": how many CPUs' APICs the debug dump shows.
static unsigned int show_lapic = 1;

// Bits 21 of the architecture-capabilities MSR and bit 0 of the xAPIC
// disable-status MSR: firmware locked the APIC in x2APIC mode.
#define ARCH_CAP_XAPIC_DISABLE		(1ULL << 21)
#define LEGACY_XAPIC_DISABLED		(1ULL << 0)
u64 x86_read_arch_cap_msr(void);

/* ---- Memory-mapped register access ---- */

#define APIC_BASE (fix_to_virt(FIX_APIC_BASE))

u32 native_apic_mem_read(u32 reg)
{
	return *reinterpret_cast<volatile u32 *>(APIC_BASE + reg);
}

void native_apic_mem_write(u32 reg, u32 v)
{
	*reinterpret_cast<volatile u32 *>(APIC_BASE + reg) = v;
}

void native_apic_icr_write(u32 low, u32 id)
{
	unsigned long flags;

	local_irq_save(flags);
	native_apic_mem_write(APIC_ICR2, SET_XAPIC_DEST_FIELD(id));
	native_apic_mem_write(APIC_ICR, low);
	local_irq_restore(flags);
}

u64 native_apic_icr_read(void)
{
	u32 icr1 = native_apic_mem_read(APIC_ICR);
	u32 icr2 = native_apic_mem_read(APIC_ICR2);

	return icr1 | (static_cast<u64>(icr2) << 32);
}

bool apic_is_usable(void)
{
	return boot_cpu_has(X86_FEATURE_APIC) && !disable_apic;
}

int lapic_get_maxlvt(void)
{
	return static_cast<int>(GET_APIC_MAXLVT(apic_read(APIC_LVR)));
}

/* ---- Boot parameters ---- */

static int __init parse_lapic(char *arg)
{
	if (arg && !strncmp(arg, "notscdeadline", 13))
		setup_clear_cpu_cap(X86_FEATURE_TSC_DEADLINE_TIMER);
	return 0;
}
early_param("lapic", parse_lapic);

static int __init parse_nolapic(char *arg)
{
	disable_apic = 1;
	setup_clear_cpu_cap(X86_FEATURE_APIC);
	return 0;
}
early_param("nolapic", parse_nolapic);

static int __init parse_disable_apic_timer(char *arg)
{
	disable_apic_timer = true;
	return 0;
}
__setup_param("noapictimer", noapictimer, parse_disable_apic_timer, 1);
__setup_param("nolapic_timer", nolapic_timer, parse_disable_apic_timer, 1);

static int __init parse_lapic_timer_c2_ok(char *arg)
{
	local_apic_timer_c2_ok = true;
	return 0;
}
early_param("lapic_timer_c2_ok", parse_lapic_timer_c2_ok);

static int __init apic_set_verbosity(char *arg)
{
	if (!arg) {
		skip_ioapic_setup = 0;
		return 0;
	}

	if (strcmp("debug", arg) == 0)
		apic_print_level = APIC_DEBUG;
	else if (strcmp("verbose", arg) == 0)
		apic_print_level = APIC_VERBOSE;
	else {
		pr_warn("APIC Verbosity level %s not recognised use apic=verbose or apic=debug\n", arg);
		return -EINVAL;
	}
	return 0;
}
early_param("apic", apic_set_verbosity);

static int __init apic_set_extnmi(char *arg)
{
	if (!arg)
		return -EINVAL;

	if (!strncmp("all", arg, 3))
		apic_extnmi = APIC_EXTNMI_ALL;
	else if (!strncmp("none", arg, 4))
		apic_extnmi = APIC_EXTNMI_NONE;
	else if (!strncmp("bsp", arg, 3))
		apic_extnmi = APIC_EXTNMI_BSP;
	else {
		pr_warn("Unknown external NMI delivery mode `%s' ignored\n", arg);
		return -EINVAL;
	}
	return 0;
}
early_param("apic_extnmi", apic_set_extnmi);

static int __init setup_show_lapic(char *arg)
{
	int num = -1;

	if (arg && strcmp(arg, "all") == 0) {
		show_lapic = 512;
	} else {
		get_option(&arg, &num);
		if (num > 0)
			show_lapic = static_cast<unsigned int>(num);
	}
	return 1;
}
__setup("show_lapic=", setup_show_lapic);

/* ---- x2APIC ---- */

static bool read_apicbase(u64 *val)
{
	// A CPU without an APIC-base MSR would fault: only CPUs with the
	// feature are asked.
	*val = native_read_msr(MSR_IA32_APICBASE);
	return true;
}

bool x2apic_enabled(void)
{
	u64 msr;

	if (!boot_cpu_has(X86_FEATURE_X2APIC))
		return false;
	if (!read_apicbase(&msr))
		return false;
	return msr & X2APIC_ENABLE;
}

bool x2apic_hw_locked(void)
{
	u64 x86_arch_cap_msr = x86_read_arch_cap_msr();

	if (x86_arch_cap_msr & ARCH_CAP_XAPIC_DISABLE)
		return native_read_msr(MSR_IA32_XAPIC_DISABLE_STATUS) & LEGACY_XAPIC_DISABLED;
	return false;
}

void __x2apic_disable(void)
{
	static bool printed;
	u64 msr;

	if (!boot_cpu_has(X86_FEATURE_APIC))
		return;

	msr = native_read_msr(MSR_IA32_APICBASE);
	if (!(msr & X2APIC_ENABLE))
		return;
	// The APIC must pass through the disabled state on its way back to
	// xAPIC mode.
	native_write_msr(MSR_IA32_APICBASE, msr & ~(X2APIC_ENABLE | APIC_BASE_ENABLE));
	native_write_msr(MSR_IA32_APICBASE, msr & ~X2APIC_ENABLE);
	if (!printed) {
		printed = true;
		pr_info("x2apic disabled\n");
	}
}

void __x2apic_enable(void)
{
	static bool printed;
	u64 msr = native_read_msr(MSR_IA32_APICBASE);

	if (msr & X2APIC_ENABLE)
		return;
	native_write_msr(MSR_IA32_APICBASE, msr | X2APIC_ENABLE);
	if (!printed) {
		printed = true;
		pr_info("x2apic enabled\n");
	}
}

static int __init setup_nox2apic(char *str)
{
	if (x2apic_enabled()) {
		u32 apicid = static_cast<u32>(native_read_msr(X2APIC_MSR_ID));

		if (apicid >= 255) {
			pr_warn("Apicid: %08x, cannot enforce nox2apic\n", apicid);
			return 0;
		}
		if (x2apic_hw_locked()) {
			pr_warn("APIC locked in x2apic mode, can't disable\n");
			return 0;
		}
		pr_warn("x2apic already enabled.\n");
		__x2apic_disable();
	}
	setup_clear_cpu_cap(X86_FEATURE_X2APIC);
	x2apic_state = X2APIC_DISABLED;
	x2apic_mode = 0;
	return 0;
}
early_param("nox2apic", setup_nox2apic);

void x2apic_setup(void)
{
	// Firmware locked x2APIC on: nothing may turn it off.
	if (x2apic_state == X2APIC_ON_LOCKED) {
		__x2apic_enable();
		return;
	}
	if (x2apic_hw_locked())
		pr_warn("x2apic lock mismatch between BSP and AP.\n");
	if (x2apic_state != X2APIC_ON) {
		__x2apic_disable();
		return;
	}
	__x2apic_enable();
}

static void __init x2apic_disable(void)
{
	u32 x2apic_id;

	if (x2apic_state < X2APIC_ON)
		return;

	x2apic_id = static_cast<u32>(native_read_msr(X2APIC_MSR_ID));
	if (x2apic_id >= 255)
		panic("Cannot disable x2apic, id: %08x\n", x2apic_id);

	if (x2apic_state == X2APIC_ON_LOCKED) {
		pr_warn("Cannot disable locked x2apic, id: %08x\n", x2apic_id);
		return;
	}

	__x2apic_disable();

	x2apic_mode = 0;
	x2apic_state = X2APIC_DISABLED;

	// Back to memory-mapped access, without re-reading the boot APIC ID.
	if (!apic_mmio_mapped)
		apic_set_fixmap(false);
}

static void __init x2apic_enable(void)
{
	if (x2apic_state != X2APIC_OFF)
		return;

	x2apic_mode = 1;
	x2apic_state = X2APIC_ON;
	__x2apic_enable();
}

static void __init try_to_enable_x2apic(int remap_mode)
{
	if (x2apic_state == X2APIC_DISABLED)
		return;

	if (remap_mode != 1 /* x2APIC-capable remapping */) {
		u32 apic_limit = 255;

		// Without remapping, x2APIC works only where the hypervisor
		// says so; otherwise APIC IDs above 255 are out of reach.
		if (!x86_init.hyper.x2apic_available()) {
			pr_info("x2apic: IRQ remapping doesn't support X2APIC mode\n");
			x2apic_disable();
			return;
		}

		// The hypervisor's extended destination ID reaches 32,768 APICs.
		if (x86_init.hyper.msi_ext_dest_id()) {
			x86_msi_msg_ext_dest_id = true;
			apic_limit = 32767;
		}
		x2apic_set_max_apicid(apic_limit);
		x2apic_phys = 1;
	}
	x2apic_enable();
}

void __init check_x2apic(void)
{
	if (x2apic_enabled()) {
		pr_info("x2apic: enabled by BIOS, switching to x2apic ops\n");
		x2apic_mode = 1;
		if (x2apic_hw_locked())
			x2apic_state = X2APIC_ON_LOCKED;
		else
			x2apic_state = X2APIC_ON;
		apic_read_boot_cpu_id(true);
	} else if (!boot_cpu_has(X86_FEATURE_X2APIC)) {
		x2apic_state = X2APIC_DISABLED;
	}
}

void __init enable_IR_x2apic(void)
{
	unsigned long flags;
	int ret, ir_stat;

	if (skip_ioapic_setup) {
		pr_info("Not enabling interrupt remapping due to skipped IO-APIC setup\n");
		return;
	}

	ir_stat = irq_remapping_prepare();
	if (ir_stat < 0 && !boot_cpu_has(X86_FEATURE_X2APIC))
		return;

	ret = save_ioapic_entries();
	if (ret) {
		pr_info("Saving IO-APIC state failed: %d\n", ret);
		return;
	}

	local_irq_save(flags);
	legacy_pic_mask_all();
	mask_ioapic_entries();

	// With remapping prepared, enable it: 1 means x2APIC-capable.
	if (ir_stat >= 0)
		ir_stat = irq_remapping_enable();
	try_to_enable_x2apic(ir_stat);

	if (ir_stat < 0)
		restore_ioapic_entries();
	legacy_pic_restore_mask();
	local_irq_restore(flags);
}

/* ---- Base address and mapping ---- */

void __init apic_read_boot_cpu_id(bool x2apic)
{
	u32 apic_id, apic_version;

	if (x2apic) {
		apic_id = static_cast<u32>(native_read_msr(X2APIC_MSR_ID));
		apic_version = static_cast<u32>(native_read_msr(X2APIC_MSR_LVR));
	} else {
		apic_id = (native_apic_mem_read(APIC_ID) >> 24) & 0xFF;
		apic_version = GET_APIC_VERSION(native_apic_mem_read(APIC_LVR));
	}
	boot_cpu_apic_id = apic_id;
	boot_cpu_apic_version = apic_version;
	topology_register_boot_apic(apic_id);
}

void __init apic_set_fixmap(bool read_apic)
{
	native_set_fixmap(FIX_APIC_BASE, mp_lapic_addr, PAGE_KERNEL_NOCACHE);
	apic_mmio_mapped = true;
	apic_printk(APIC_VERBOSE, KERN_DEBUG "Mapped APIC to %16lx (%16lx)\n", APIC_BASE, mp_lapic_addr);
	if (read_apic)
		apic_read_boot_cpu_id(false);
}

void __init register_lapic_address(unsigned long address)
{
	// A second registration keeps the first address.
	if (WARN_ON_ONCE(mp_lapic_addr))
		return;
	mp_lapic_addr = address;

	if (!x2apic_mode)
		apic_set_fixmap(true);
}

struct deadline_quirk {
	u8 model;
	u8 first_stepping, last_stepping;	// 0..15 = any stepping
	u32 min_rev;				// 0: no revision needed
};

// Intel family 6 models whose TSC-deadline timer needs at least this
// microcode revision.
static const struct deadline_quirk deadline_match[] = {
	{ 0x3F, 2, 2, 0x3a },
	{ 0x3F, 4, 4, 0x0f },
	{ 0x4F, 0, 15, 0x0b000020 },
	{ 0x56, 2, 2, 0x00000011 },
	{ 0x56, 3, 3, 0x0700000e },
	{ 0x56, 4, 4, 0x0f00000c },
	{ 0x56, 5, 5, 0x0e000003 },
	{ 0x55, 3, 3, 0x01000136 },
	{ 0x55, 4, 4, 0x02000014 },
	{ 0x55, 5, 15, 0 },
	{ 0x3C, 0, 15, 0x22 },
	{ 0x45, 0, 15, 0x20 },
	{ 0x46, 0, 15, 0x17 },
	{ 0x3D, 0, 15, 0x25 },
	{ 0x47, 0, 15, 0x17 },
	{ 0x4E, 0, 15, 0xb2 },
	{ 0x5E, 0, 15, 0xb2 },
	{ 0x8E, 0, 15, 0x52 },
	{ 0x9E, 0, 15, 0x52 },
};

static void __init apic_validate_deadline_timer(void)
{
	u32 rev = 0;

	if (!boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		return;

	// Hypervisors emulate the deadline timer whatever the microcode.
	if (boot_cpu_has(X86_FEATURE_HYPERVISOR))
		return;

	if (boot_cpu_data.x86_vendor == X86_VENDOR_INTEL && boot_cpu_data.x86 == 6) {
		for (const auto &q : deadline_match) {
			if (q.model == boot_cpu_data.x86_model && boot_cpu_data.x86_stepping >= q.first_stepping &&
			    boot_cpu_data.x86_stepping <= q.last_stepping) {
				rev = q.min_rev;
				break;
			}
		}
	}

	if (boot_cpu_data.microcode >= rev) {
		pr_info("TSC deadline timer available\n");
		return;
	}

	setup_clear_cpu_cap(X86_FEATURE_TSC_DEADLINE_TIMER);
	pr_err("[Firmware Bug]: TSC_DEADLINE disabled due to Errata; please update microcode to version: 0x%x (or later)\n",
	       rev);
}

void __init init_apic_mappings(void)
{
	apic_validate_deadline_timer();

	if (x2apic_mode)
		return;

	if (!smp_found_config) {
		if (!boot_cpu_has(X86_FEATURE_APIC)) {
			pr_info("No local APIC present\n");
			disable_apic = 1;
			pr_info("APIC: disable apic facility\n");
			apic_install_driver(&apic_noop);
			return;
		}
		register_lapic_address(APIC_DEFAULT_PHYS_BASE);
	}
}

/* ---- Per-CPU set-up ---- */

void lapic_setup_esr(void)
{
	unsigned int oldvalue, value, maxlvt;

	if (!apic_is_usable())
		return;

	if (apic->disable_esr) {
		pr_info("Leaving ESR disabled.\n");
		return;
	}

	maxlvt = static_cast<unsigned int>(lapic_get_maxlvt());
	if (maxlvt > 3)		// the write latches the error status
		apic_write(APIC_ESR, 0);
	oldvalue = apic_read(APIC_ESR);

	apic_write(APIC_LVTERR, ERROR_APIC_VECTOR);

	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	value = apic_read(APIC_ESR);
	if (value != oldvalue)
		apic_printk(APIC_VERBOSE, KERN_INFO "ESR value before enabling vector: 0x%08x  after: 0x%08x\n",
			    oldvalue, value);
}

// Reads the eight 32-bit words of an ISR/IRR/TMR bank into a 256-bit map.
static void apic_read_bank(u32 base, unsigned long *map)
{
	u32 *words = reinterpret_cast<u32 *>(map);

	for (int i = 0; i < 8; i++)
		words[i] = apic_read(base + static_cast<u32>(i) * 0x10);
}

static bool bank_empty(const unsigned long *map)
{
	for (int i = 0; i < 256 / BITS_PER_LONG; i++)
		if (map[i])
			return false;
	return true;
}

static void apic_pending_intr_clear(void)
{
	unsigned long isr[256 / BITS_PER_LONG], irr[256 / BITS_PER_LONG];

	// One EOI per in-service bit clears the highest one each time; a bit
	// that stays is reported, not looped on.
	apic_read_bank(APIC_ISR, isr);
	for (int v = 0; v < 256; v++)
		if (test_bit(v, isr))
			apic_eoi();

	apic_read_bank(APIC_ISR, isr);
	if (!bank_empty(isr))
		pr_warn("APIC: Stale ISR: %256pb\n", isr);

	apic_read_bank(APIC_IRR, irr);
	if (!bank_empty(irr))
		pr_warn("APIC: Stale IRR: %256pb\n", irr);
}

void setup_local_APIC(void)
{
	int cpu = smp_processor_id();
	unsigned int value;

	if (disable_apic) {
		disable_ioapic_support();
		return;
	}

	if (apic->setup)
		apic->setup();

	// Software-disabled while it is programmed.
	value = apic_read(APIC_SPIV);
	value &= ~APIC_SPIV_APIC_ENABLED;
	apic_write(APIC_SPIV, value);

	if (apic->init_apic_ldr)
		apic->init_apic_ldr();

	// Task priority 0x10: vectors 0x00-0x1f (exceptions) are never accepted.
	value = apic_read(APIC_TASKPRI);
	value &= ~APIC_TPRI_MASK;
	value |= 0x10;
	apic_write(APIC_TASKPRI, value);

	apic_pending_intr_clear();

	value = apic_read(APIC_SPIV);
	value &= ~APIC_VECTOR_MASK;
	value |= APIC_SPIV_APIC_ENABLED;
	value |= SPURIOUS_APIC_VECTOR;
	apic_write(APIC_SPIV, value);

	perf_events_lapic_init();

	// LINT0 carries the 8259's ExtINT to the boot CPU only while the PIC
	// or virtual wire is in use.
	value = apic_read(APIC_LVT0) & APIC_LVT_MASKED;
	if (!cpu && (pic_mode || !value || skip_ioapic_setup)) {
		value = APIC_DM_EXTINT;
		apic_printk(APIC_VERBOSE, KERN_INFO "Enabled ExtINT on CPU#%d\n", cpu);
	} else {
		value = APIC_DM_EXTINT | APIC_LVT_MASKED;
		apic_printk(APIC_VERBOSE, KERN_INFO "Masked ExtINT on CPU#%d\n", cpu);
	}
	apic_write(APIC_LVT0, value);

	// LINT1 carries external NMIs: to the boot CPU, to all, or to none.
	if ((!cpu && apic_extnmi != APIC_EXTNMI_NONE) || apic_extnmi == APIC_EXTNMI_ALL)
		value = APIC_DM_NMI;
	else
		value = APIC_DM_NMI | APIC_LVT_MASKED;
	apic_write(APIC_LVT1, value);

	if (!cpu)
		cmci_recheck();
}

// The suspend record: active once the boot CPU's APIC is set up.
static struct {
	int active;
	u32 apic_id;
	u32 apic_taskpri;
	u32 apic_ldr;
	u32 apic_dfr;
	u32 apic_spiv;
	u32 apic_lvtt;
	u32 apic_lvtpc;
	u32 apic_lvt0;
	u32 apic_lvt1;
	u32 apic_lvterr;
	u32 apic_tmict;
	u32 apic_tdcr;
	u32 apic_thmr;
	u32 apic_cmci;
} apic_pm_state;

static void apic_pm_activate(void)
{
	apic_pm_state.active = 1;
}

void apic_ap_setup(void)
{
	setup_local_APIC();
	lapic_setup_esr();
	apic_pm_activate();
}

void clear_local_APIC(void)
{
	int maxlvt;
	u32 v;

	if (!x2apic_mode && !apic_mmio_mapped)
		return;

	maxlvt = lapic_get_maxlvt();
	// Error interrupts go first: masking the others could raise one.
	if (maxlvt >= 3) {
		v = ERROR_APIC_VECTOR;
		apic_write(APIC_LVTERR, v | APIC_LVT_MASKED);
	}
	v = apic_read(APIC_LVTT);
	apic_write(APIC_LVTT, v | APIC_LVT_MASKED);
	v = apic_read(APIC_LVT0);
	apic_write(APIC_LVT0, v | APIC_LVT_MASKED);
	v = apic_read(APIC_LVT1);
	apic_write(APIC_LVT1, v | APIC_LVT_MASKED);
	if (maxlvt >= 4) {
		v = apic_read(APIC_LVTPC);
		apic_write(APIC_LVTPC, v | APIC_LVT_MASKED);
	}
	if (maxlvt >= 5) {
		v = apic_read(APIC_LVTTHMR);
		apic_write(APIC_LVTTHMR, v | APIC_LVT_MASKED);
	}
	if (maxlvt >= 6) {
		v = apic_read(APIC_LVTCMCI);
		if (!(v & APIC_LVT_MASKED))
			apic_write(APIC_LVTCMCI, v | APIC_LVT_MASKED);
	}

	apic_write(APIC_LVTT, APIC_LVT_MASKED);
	apic_write(APIC_LVT0, APIC_LVT_MASKED);
	apic_write(APIC_LVT1, APIC_LVT_MASKED);
	if (maxlvt >= 3)
		apic_write(APIC_LVTERR, APIC_LVT_MASKED);
	if (maxlvt >= 4)
		apic_write(APIC_LVTPC, APIC_LVT_MASKED);

	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	apic_read(APIC_ESR);
}

void apic_soft_disable(void)
{
	u32 value;

	clear_local_APIC();
	value = apic_read(APIC_SPIV);
	value &= ~APIC_SPIV_APIC_ENABLED;
	apic_write(APIC_SPIV, value);
}

void disable_local_APIC(void)
{
	if (!x2apic_mode && !apic_mmio_mapped)
		return;

	if (apic->teardown)
		apic->teardown();

	apic_soft_disable();
}

void lapic_shutdown(void)
{
	unsigned long flags;

	if (!boot_cpu_has(X86_FEATURE_APIC) && !smp_found_config)
		return;
	if (disable_apic)
		return;

	local_irq_save(flags);
	disable_local_APIC();
	local_irq_restore(flags);
}

void disconnect_bsp_APIC(int virt_wire_setup)
{
	unsigned int value;

	// Enabled, with spurious vector 0x0f.
	value = apic_read(APIC_SPIV);
	value &= ~APIC_VECTOR_MASK;
	value |= APIC_SPIV_APIC_ENABLED;
	value |= 0xf;
	apic_write(APIC_SPIV, value);

	if (!virt_wire_setup) {
		// LINT0 as ExtINT: the virtual wire from the 8259.
		value = apic_read(APIC_LVT0);
		value &= ~(APIC_MODE_MASK | APIC_SEND_PENDING | APIC_INPUT_POLARITY | APIC_LVT_REMOTE_IRR |
			   APIC_LVT_LEVEL_TRIGGER | APIC_LVT_MASKED);
		value |= APIC_LVT_REMOTE_IRR | APIC_SEND_PENDING;
		value = SET_APIC_DELIVERY_MODE(value, APIC_MODE_EXTINT);
		apic_write(APIC_LVT0, value);
	} else {
		apic_write(APIC_LVT0, APIC_LVT_MASKED);
	}

	// LINT1 as NMI.
	value = apic_read(APIC_LVT1);
	value &= ~(APIC_MODE_MASK | APIC_SEND_PENDING | APIC_INPUT_POLARITY | APIC_LVT_REMOTE_IRR |
		   APIC_LVT_LEVEL_TRIGGER | APIC_LVT_MASKED);
	value |= APIC_LVT_REMOTE_IRR | APIC_SEND_PENDING;
	value = SET_APIC_DELIVERY_MODE(value, APIC_MODE_NMI);
	apic_write(APIC_LVT1, value);
}

/* ---- Extended LVT ---- */

// System-wide claims of the extended LVT offsets.
static atomic_t eilvt_offsets[APIC_EILVT_NR_MAX];

static inline bool eilvt_entry_is_changeable(unsigned int old, unsigned int neww)
{
	return (old & APIC_EILVT_MASKED) || (neww == APIC_EILVT_MASKED) || ((neww & ~APIC_EILVT_MASKED) == old);
}

static unsigned int reserve_eilvt_offset(int offset, unsigned int neww)
{
	unsigned int rsvd, vector;

	if (offset >= APIC_EILVT_NR_MAX)
		return ~0U;

	rsvd = static_cast<unsigned int>(atomic_read(&eilvt_offsets[offset]));
	do {
		vector = rsvd & ~APIC_EILVT_MASKED;
		if (vector && !eilvt_entry_is_changeable(rsvd, neww))
			return rsvd;
	} while (!atomic_try_cmpxchg(&eilvt_offsets[offset], reinterpret_cast<int *>(&rsvd), static_cast<int>(neww)));

	rsvd = neww & ~APIC_EILVT_MASKED;
	if (rsvd && rsvd != vector)
		pr_info("LVT offset %d assigned for vector 0x%02x\n", offset, rsvd);

	return neww;
}

int setup_APIC_eilvt(u8 offset, u8 vector, u8 msg_type, u8 mask)
{
	unsigned long reg = APIC_EILVTn(offset);
	unsigned int neww, old, reserved;

	neww = (static_cast<unsigned int>(mask) << 16) | (static_cast<unsigned int>(msg_type) << 8) | vector;
	reserved = reserve_eilvt_offset(offset, neww);

	// An offset past the extended LVT is refused before its (absent)
	// register is touched.
	if (reserved != neww) {
		pr_err("[Firmware Bug]: cpu %d, try to use APIC%lX (LVT offset %d) for vector 0x%x, but the register is already in use for vector 0x%x on another cpu\n",
		       smp_processor_id(), reg, offset, neww, reserved);
		return -EINVAL;
	}

	// A register never written (0) holds no entry.
	old = apic_read(static_cast<u32>(reg));
	if (old && !eilvt_entry_is_changeable(old, neww)) {
		pr_err("[Firmware Bug]: cpu %d, try to use APIC%lX (LVT offset %d) for vector 0x%x, but the register is already in use for vector 0x%x on this cpu\n",
		       smp_processor_id(), reg, offset, neww, old);
		return -EBUSY;
	}

	apic_write(static_cast<u32>(reg), neww);
	return 0;
}

/* ---- Interrupt mode ---- */

static int __init apic_intr_mode_select_mode(void)
{
	if (disable_apic) {
		pr_info("APIC disabled via kernel command line\n");
		return APIC_PIC;
	}

	if (!boot_cpu_has(X86_FEATURE_APIC)) {
		disable_apic = 1;
		pr_info("APIC disabled by BIOS\n");
		return APIC_PIC;
	}

	if (!smp_found_config) {
		disable_ioapic_support();
		if (!acpi_lapic) {
			pr_info("APIC: ACPI MADT or MP tables are not detected\n");
			return APIC_VIRTUAL_WIRE_NO_CONFIG;
		}
		return APIC_VIRTUAL_WIRE;
	}

	if (!setup_max_cpus) {
		pr_info("APIC: SMP mode deactivated\n");
		return APIC_SYMMETRIC_IO_NO_ROUTING;
	}

	return APIC_SYMMETRIC_IO;
}

void __init apic_intr_mode_select(void)
{
	apic_intr_mode = static_cast<enum apic_intr_mode_id>(apic_intr_mode_select_mode());
}

void __init apic_intr_mode_init(void)
{
	bool upmode = false;

	switch (apic_intr_mode) {
	case APIC_PIC:
		pr_info("APIC: Keep in PIC mode(8259)\n");
		return;
	case APIC_VIRTUAL_WIRE:
		pr_info("APIC: Switch to virtual wire mode setup\n");
		break;
	case APIC_VIRTUAL_WIRE_NO_CONFIG:
		pr_info("APIC: Switch to virtual wire mode setup with no configuration\n");
		upmode = true;
		break;
	case APIC_SYMMETRIC_IO:
		pr_info("APIC: Switch to symmetric I/O mode setup\n");
		break;
	case APIC_SYMMETRIC_IO_NO_ROUTING:
		pr_info("APIC: Switch to symmetric I/O mode setup in no SMP routine\n");
		break;
	}

	x86_64_probe_apic();

	if (x86_platform.apic_post_init)
		x86_platform.apic_post_init();

	// Without any configuration only the boot CPU's APIC is known.
	if (upmode)
		topology_reset_apic_map(boot_cpu_apic_id);

	setup_local_APIC();
	enable_IO_APIC();
	lapic_setup_esr();
	apic_pm_activate();
	irq_remap_enable_fault_handling();
	setup_IO_APIC();
	lapic_update_legacy_vectors();
}

bool __init apic_needs_pit(void)
{
	if (!tsc_khz || !cpu_khz)
		return true;

	if (!boot_cpu_has(X86_FEATURE_APIC) || disable_apic)
		return true;

	if (apic_intr_mode == APIC_PIC || apic_intr_mode == APIC_VIRTUAL_WIRE_NO_CONFIG)
		return true;

	// A timer that stops in deep idle needs the PIT as broadcast.
	if (!boot_cpu_has(X86_FEATURE_ARAT))
		return true;

	if (boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		return false;

	if (disable_apic_timer)
		return true;

	return lapic_cal_period == 0;
}

int apic_is_clustered_box(void)
{
	static int cached = -1;

	if (cached < 0) {
		cached = 0;
		if (dmi_is_ibm_summit2()) {
			pr_info("APIC: %s detected, Multi Chassis\n", "IBM System Summit2");
			cached = 1;
		}
	}
	return cached;
}

/* ---- APIC timer ---- */

static int lapic_next_event(unsigned long delta, struct clock_event_device *evt)
{
	apic_write(APIC_TMICT, static_cast<u32>(delta));
	return 0;
}

static inline u64 apic_rdtsc(void)
{
#ifdef VOREX_HOST_TEST
	return 0;
#else
	u32 lo, hi;
	asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
	return lo | (static_cast<u64>(hi) << 32);
#endif
}

static inline void apic_fence(void)
{
#ifndef VOREX_HOST_TEST
	asm volatile("mfence; lfence" : : : "memory");
#endif
}

static int lapic_next_deadline(unsigned long delta, struct clock_event_device *evt)
{
	// The deadline MSR write is not ordered against earlier memory
	// accesses.
	apic_fence();
	u64 tsc = apic_rdtsc();
	native_write_msr(MSR_IA32_TSC_DEADLINE, tsc + ((static_cast<u64>(delta)) * 8));
	return 0;
}

static void __setup_APIC_LVTT(unsigned int clocks, int oneshot, int irqen)
{
	unsigned int lvtt_value, tmp_value;

	lvtt_value = LOCAL_TIMER_VECTOR;
	if (!oneshot)
		lvtt_value |= APIC_LVT_TIMER_PERIODIC;
	else if (boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		lvtt_value |= APIC_LVT_TIMER_TSCDEADLINE;
	if (!irqen)
		lvtt_value |= APIC_LVT_MASKED;

	apic_write(APIC_LVTT, lvtt_value);

	if (lvtt_value & APIC_LVT_TIMER_TSCDEADLINE) {
		// The switch to deadline mode must be complete before the
		// deadline MSR is written.
		apic_fence();
		return;
	}

	tmp_value = apic_read(APIC_TDCR);
	apic_write(APIC_TDCR, (tmp_value & ~(APIC_TDR_DIV_1 | APIC_TDR_DIV_TMBASE)) | APIC_TDR_DIV_16);

	if (!oneshot)
		apic_write(APIC_TMICT, clocks / 16);
}

static int lapic_timer_shutdown(struct clock_event_device *evt)
{
	unsigned int v;

	if (evt->features & CLOCK_EVT_FEAT_DUMMY)
		return 0;

	v = apic_read(APIC_LVTT);
	v |= (APIC_LVT_MASKED | LOCAL_TIMER_VECTOR);
	apic_write(APIC_LVTT, v);

	if (v & APIC_LVT_TIMER_TSCDEADLINE)
		native_write_msr(MSR_IA32_TSC_DEADLINE, 0);
	else
		apic_write(APIC_TMICT, 0);
	return 0;
}

static inline int lapic_timer_set_periodic_oneshot(struct clock_event_device *evt, bool oneshot)
{
	if (evt->features & CLOCK_EVT_FEAT_DUMMY)
		return 0;

	__setup_APIC_LVTT(lapic_cal_period, oneshot, 1);
	return 0;
}

static int lapic_timer_set_periodic(struct clock_event_device *evt)
{
	return lapic_timer_set_periodic_oneshot(evt, false);
}

static int lapic_timer_set_oneshot(struct clock_event_device *evt)
{
	return lapic_timer_set_periodic_oneshot(evt, true);
}

static void lapic_timer_broadcast(const struct cpumask *mask)
{
	__apic_send_IPI_mask(mask, LOCAL_TIMER_VECTOR);
}

static struct clock_event_device lapic_clockevent = {
	.event_handler = nullptr,
	.set_next_event = lapic_next_event,
	.set_next_ktime = nullptr,
	.next_event = 0,
	.max_delta_ns = 0,
	.min_delta_ns = 0,
	.mult = 1,
	.shift = 32,
	.state_use_accessors = CLOCK_EVT_STATE_DETACHED,
	.features = CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_C3STOP | CLOCK_EVT_FEAT_DUMMY,
	.retries = 0,
	.set_state_periodic = lapic_timer_set_periodic,
	.set_state_oneshot = lapic_timer_set_oneshot,
	.set_state_oneshot_stopped = lapic_timer_shutdown,
	.set_state_shutdown = lapic_timer_shutdown,
	.tick_resume = nullptr,
	.broadcast = lapic_timer_broadcast,
	.suspend = nullptr,
	.resume = nullptr,
	.min_delta_ticks = 0,
	.max_delta_ticks = 0,
	.name = "lapic",
	.rating = 100,
	.irq = -1,
	.bound_on = 0,
	.cpumask = nullptr,
	.list = {},
	.owner = nullptr,
};
DEFINE_PER_CPU(struct clock_event_device, lapic_events);

// The mask a per-CPU device serves.
static DEFINE_PER_CPU(struct cpumask, lapic_event_mask);

static void setup_APIC_timer(void)
{
	struct clock_event_device *levt = this_cpu_ptr(&lapic_events);
	struct cpumask *mask = this_cpu_ptr(&lapic_event_mask);

	if (boot_cpu_has(X86_FEATURE_ARAT)) {
		lapic_clockevent.features &= ~CLOCK_EVT_FEAT_C3STOP;
		// Always running: better than the HPET.
		lapic_clockevent.rating = 150;
	}

	*levt = lapic_clockevent;
	cpumask_clear(mask);
	cpumask_set_cpu(smp_processor_id(), mask);
	levt->cpumask = mask;

	if (boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER)) {
		levt->name = "lapic-deadline";
		levt->features &= ~(CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_DUMMY);
		levt->set_next_event = lapic_next_deadline;
		clockevents_config_and_register(levt, tsc_khz * (1000 / 8), 0xF, ~0UL);
	} else {
		clockevents_register_device(levt);
	}

	if (apic->update_vector)
		apic->update_vector(smp_processor_id(), LOCAL_TIMER_VECTOR, true);
}

void lapic_update_tsc_freq(void)
{
	// Only deadline-mode timers count TSC cycles.
	if (!boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		return;
	for (unsigned int cpu = cpumask_first(cpu_online_mask); cpu < nr_cpu_ids;
	     cpu = cpumask_next(cpu, cpu_online_mask)) {
		struct clock_event_device *levt = &per_cpu(lapic_events, cpu);

		if (levt->set_next_event == lapic_next_deadline)
			clockevents_update_freq(levt, tsc_khz * (1000 / 8));
	}
}

// One tick is 10 ms (HZ = 100): the period fixes the conversion.
int lapic_init_clockevent(void)
{
	if (!lapic_cal_period)
		return -1;

	lapic_clockevent.mult = static_cast<u32>(((static_cast<u64>(lapic_cal_period) / 16) << 32) / 10000000ULL);
	lapic_clockevent.max_delta_ns = clockevent_delta2ns(0x7FFFFFFF, &lapic_clockevent);
	lapic_clockevent.max_delta_ticks = 0x7FFFFFFF;
	lapic_clockevent.min_delta_ns = clockevent_delta2ns(0xF, &lapic_clockevent);
	lapic_clockevent.min_delta_ticks = 0xF;
	return 0;
}

void setup_secondary_APIC_clock(void)
{
	setup_APIC_timer();
}

/* ---- Interrupts ---- */

static void local_apic_timer_interrupt(void)
{
	struct clock_event_device *evt = this_cpu_ptr(&lapic_events);

	apic_eoi();

	// A timer that was never given a handler (switched off before its
	// device was taken up) fires once and is shut down.
	if (!evt->event_handler) {
		pr_warn("Spurious LAPIC timer interrupt on cpu %d\n", smp_processor_id());
		lapic_timer_shutdown(evt);
		return;
	}

	inc_irq_stat(apic_timer_irqs);
	evt->event_handler(evt);
}

DEFINE_IDTENTRY_SYSVEC(sysvec_apic_timer_interrupt)
{
	struct pt_regs *old_regs = set_irq_regs(regs);

	local_apic_timer_interrupt();
	set_irq_regs(old_regs);
}

static void handle_spurious_interrupt(u8 vector)
{
	u32 v;

	inc_irq_stat(irq_spurious_count);

	if (vector == SPURIOUS_APIC_VECTOR) {
		pr_info("Spurious APIC interrupt (vector 0xFF) on CPU#%d, should never happen.\n", smp_processor_id());
		return;
	}

	// An external vector nobody expected: acknowledge it only when the
	// APIC has it in service.
	v = apic_read(APIC_ISR + ((vector & ~0x1fU) >> 1));
	if (v & (1U << (vector & 0x1f))) {
		pr_info("Spurious interrupt (vector 0x%02x) on CPU#%d. Acked\n", vector, smp_processor_id());
		apic_eoi();
	} else {
		pr_info("Spurious interrupt (vector 0x%02x) on CPU#%d. Not pending!\n", vector, smp_processor_id());
	}
}

// An external vector that reached a slot without handler.
DEFINE_IDTENTRY_IRQ(spurious_interrupt)
{
	handle_spurious_interrupt(static_cast<u8>(vector));
}

DEFINE_IDTENTRY_SYSVEC(sysvec_spurious_apic_interrupt)
{
	handle_spurious_interrupt(SPURIOUS_APIC_VECTOR);
}

DEFINE_IDTENTRY_SYSVEC(sysvec_error_interrupt)
{
	static const char *const error_interrupt_reason[] = {
		"Send CS error",		/* APIC Error Bit 0 */
		"Receive CS error",		/* APIC Error Bit 1 */
		"Send accept error",		/* APIC Error Bit 2 */
		"Receive accept error",		/* APIC Error Bit 3 */
		"Redirectable IPI",		/* APIC Error Bit 4 */
		"Send illegal vector",		/* APIC Error Bit 5 */
		"Received illegal vector",	/* APIC Error Bit 6 */
		"Illegal register address",	/* APIC Error Bit 7 */
	};
	u32 v, i = 0;

	// The write latches the error status for the read.
	if (lapic_get_maxlvt() > 3)
		apic_write(APIC_ESR, 0);
	v = apic_read(APIC_ESR);
	apic_eoi();
	atomic_inc(&apic_err_count);

	apic_printk(APIC_DEBUG, KERN_DEBUG "APIC error on CPU%d: %02x", smp_processor_id(), v);

	v &= 0xff;
	while (v) {
		if (v & 0x1)
			apic_printk(APIC_DEBUG, KERN_CONT " : %s", error_interrupt_reason[i]);
		i++;
		v >>= 1;
	}

	apic_printk(APIC_DEBUG, KERN_CONT "\n");
}
