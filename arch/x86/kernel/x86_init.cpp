// The platform hook tables with the defaults of bare hardware, and the
// small default functions platforms share.
#include <asm/x86_init.h>
#include <vorex/compiler.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/time.h>

#include "x86_init_hooks.h"

void x86_init_noop(void) {}
void x86_op_int_noop(int cpu) {}
void iommu_shutdown_noop(void) {}
void default_nmi_init(void) {}
bool x86_init_false(void) { return false; }
int iommu_init_noop(void) { return 0; }

static void enc_kexec_begin_noop(void) {}
static void enc_kexec_finish_noop(void) {}
static int enc_status_change_prepare_noop(unsigned long vaddr, int npages, bool enc) { return 0; }
static int enc_status_change_finish_noop(unsigned long vaddr, int npages, bool enc) { return 0; }
static bool enc_tlb_flush_required_noop(bool enc) { return false; }
static bool enc_cache_flush_required_noop(void) { return false; }
static bool is_private_mmio_noop(u64 addr) { return false; }

// For platforms without a real-time clock.
void get_rtc_noop(struct timespec64 *now)
{
	now->tv_sec = 0;
	now->tv_nsec = 0;
}

int set_rtc_noop(const struct timespec64 *now)
{
	return -EINVAL;
}

struct x86_init_ops x86_init __initdata = {
	.resources = {
		.probe_roms = probe_roms,
		.reserve_resources = reserve_standard_io_resources,
		.memory_setup = e820__memory_setup_default,
		.dmi_setup = dmi_setup,
	},
	.mpparse = {
		.setup_ioapic_ids = x86_init_noop,
		.find_mptable = mpparse_find_mptable,
		.early_parse_smp_cfg = mpparse_parse_early_smp_config,
		.parse_smp_cfg = mpparse_parse_smp_config,
	},
	.irqs = {
		.pre_vector_init = init_ISA_irqs,
		.intr_init = native_init_IRQ,
		.intr_mode_select = apic_intr_mode_select,
		.intr_mode_init = apic_intr_mode_init,
		.create_pci_msi_domain = native_create_pci_msi_domain,
	},
	.oem = {
		.arch_setup = x86_init_noop,
		.banner = default_banner,
	},
	.paging = {
		.pagetable_init = paging_init,
	},
	.timers = {
		.setup_percpu_clockev = setup_boot_APIC_clock,
		.timer_init = hpet_time_init,
		.wallclock_init = x86_wallclock_init,
	},
	.iommu = {
		.iommu_init = iommu_init_noop,
	},
	.pci = {
		.arch_init = nullptr,
		.init = pci_acpi_init,
		.init_irq = pcibios_irq_init,
		.fixup_irqs = pcibios_fixup_irqs,
	},
	.hyper = {
		.init_platform = x86_init_noop,
		.guest_late_init = x86_init_noop,
		.x2apic_available = x86_init_false,
		.msi_ext_dest_id = x86_init_false,
		.init_mem_mapping = x86_init_noop,
		.init_after_bootmem = x86_init_noop,
	},
	.acpi = {
		.set_root_pointer = x86_default_set_root_pointer,
		.get_root_pointer = x86_default_get_root_pointer,
		.reduced_hw_early_init = acpi_generic_reduced_hw_init,
	},
};

struct x86_platform_ops x86_platform __ro_after_init = {
	.calibrate_cpu = native_calibrate_cpu_early,
	.calibrate_tsc = native_calibrate_tsc,
	.get_wallclock = mach_get_cmos_time,
	.set_wallclock = mach_set_cmos_time,
	.iommu_shutdown = iommu_shutdown_noop,
	.is_untracked_pat_range = is_ISA_range,
	.nmi_init = default_nmi_init,
	.get_nmi_reason = default_get_nmi_reason,
	.save_sched_clock_state = tsc_save_sched_clock_state,
	.restore_sched_clock_state = tsc_restore_sched_clock_state,
	.apic_post_init = nullptr,
	.legacy = {},
	.set_legacy_features = nullptr,
	.realmode_reserve = reserve_real_mode,
	.realmode_init = init_real_mode,
	.hyper = {
		.pin_vcpu = x86_op_int_noop,
		.sev_es_hcall_prepare = nullptr,
		.sev_es_hcall_finish = nullptr,
		.is_private_mmio = is_private_mmio_noop,
	},
	.guest = {
		.enc_status_change_prepare = enc_status_change_prepare_noop,
		.enc_status_change_finish = enc_status_change_finish_noop,
		.enc_tlb_flush_required = enc_tlb_flush_required_noop,
		.enc_cache_flush_required = enc_cache_flush_required_noop,
		.enc_kexec_begin = enc_kexec_begin_noop,
		.enc_kexec_finish = enc_kexec_finish_noop,
	},
};

struct x86_apic_ops x86_apic_ops __ro_after_init = {
	.io_apic_read = native_io_apic_read,
	.restore = native_restore_boot_irq_mode,
};

bool arch_cpu_is_hotpluggable(int cpu)
{
	return cpu > 0;
}

// The hooks as the local APIC code calls them.
void x86_apic_post_init(void)
{
	if (x86_platform.apic_post_init)
		x86_platform.apic_post_init();
}

bool hypervisor_x2apic_available(void)
{
	return x86_init.hyper.x2apic_available();
}

bool hypervisor_msi_ext_dest_id(void)
{
	return x86_init.hyper.msi_ext_dest_id();
}
