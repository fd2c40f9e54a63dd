/* Shared between CPU identification, the vendor descriptions and topology. */
#pragma once

#include <asm/processor.h>
#include <vorex/compiler.h>
#include <vorex/printk.h>

#ifndef pr_info_once
#define pr_info_once(fmt, ...) printk_once(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#endif

/* A vendor description: chosen by the CPUID leaf 0 vendor string. */
struct cpu_dev {
	const char *c_vendor;
	const char *c_ident[2];
	void (*c_early_init)(struct cpuinfo_x86 *c);
	void (*c_bsp_init)(struct cpuinfo_x86 *c);
	void (*c_init)(struct cpuinfo_x86 *c);
	void (*c_identify)(struct cpuinfo_x86 *c);
	void (*c_detect_tlb)(struct cpuinfo_x86 *c);
	int c_x86_vendor;
};

/*
 * Descriptions go to their own table section, sorted by the order given, so
 * identification walks them in a fixed order.
 */
#ifdef VOREX_HOST_TEST
#define cpu_dev_register(cpu_devX, order) \
	static const struct cpu_dev *const __cpu_dev_##cpu_devX __used __section("x86_cpu_dev") = &cpu_devX
#else
#define cpu_dev_register(cpu_devX, order) \
	static const struct cpu_dev *const __cpu_dev_##cpu_devX __used __section(".x86_cpu_dev." #order) = &cpu_devX
#endif

#define X86_VENDOR_TABLE_SIZE 12
extern const struct cpu_dev *cpu_vendor_table[X86_VENDOR_TABLE_SIZE];
extern const struct cpu_dev *current_cpu_dev;

/* Last-level TLB entry counts, filled by the vendors' TLB hooks. */
extern u16 tlb_lli_4k, tlb_lli_2m, tlb_lli_4m;
extern u16 tlb_lld_4k, tlb_lld_2m, tlb_lld_4m, tlb_lld_1g;

/* Vendor hooks. */
void early_init_intel(struct cpuinfo_x86 *c);
void bsp_init_intel(struct cpuinfo_x86 *c);
void init_intel(struct cpuinfo_x86 *c);
void intel_detect_tlb(struct cpuinfo_x86 *c);
void intel_unlock_cpuid_leafs(struct cpuinfo_x86 *c);
void early_init_amd(struct cpuinfo_x86 *c);
void bsp_init_amd(struct cpuinfo_x86 *c);
void init_amd(struct cpuinfo_x86 *c);
void cpu_detect_tlb_amd(struct cpuinfo_x86 *c);
void early_init_hygon(struct cpuinfo_x86 *c);
void bsp_init_hygon(struct cpuinfo_x86 *c);
void init_hygon(struct cpuinfo_x86 *c);
void cpu_detect_tlb_hygon(struct cpuinfo_x86 *c);
void early_init_centaur(struct cpuinfo_x86 *c);
void init_centaur(struct cpuinfo_x86 *c);
void early_init_zhaoxin(struct cpuinfo_x86 *c);
void init_zhaoxin(struct cpuinfo_x86 *c);

/* Topology. */
void cpu_init_topology(struct cpuinfo_x86 *c);
void cpu_parse_topology(struct cpuinfo_x86 *c);

/* Steps of other CPU services run from identification. */
void cpu_set_bug_bits(struct cpuinfo_x86 *c);
void sld_setup(struct cpuinfo_x86 *c);
void bus_lock_init(void);
void mca_bsp_init(struct cpuinfo_x86 *c);
void mcheck_cpu_init(struct cpuinfo_x86 *c);
void tsx_init(void);
void tsx_ap_init(void);
void select_idle_routine(void);
void cpu_select_mitigations(void);
void cpu_bugs_smt_update(void);
void apic_smt_update(void);
void fpu__init_system(void);
void fpu__init_cpu(void);
void x86_spec_ctrl_setup_ap(void);
void update_srbds_msr(void);
void update_gds_msr(void);
void alternative_instructions(void);
void mem_encrypt_init(void);
void efi_enter_virtual_mode(void);
bool efi_runtime_services_enabled(void);
void runtime_const_init_user_address(unsigned long top);
void init_direct_map_first_page(void);
void cpu_smt_set_num_threads(unsigned int num_threads, unsigned int max_threads);
bool pgtable_l5_in_use(void);
void perf_check_microcode(void);
void amd_check_microcode(void);
